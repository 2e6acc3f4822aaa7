#pragma once

#include "core/update/updateprovider.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

// What the main window drives the application's self-update through: the
// check, one package download at a time (whose reports it can stop
// forwarding), and the replacement of the installation.
class UpdateController : public QObject
{
    Q_OBJECT

public:
    explicit UpdateController(QObject *parent = nullptr);

    void checkForUpdate();
    void startDownload(const QString &url, const QString &version);
    // Stops forwarding the download's reports; the transfer itself runs on.
    void cancelDownload();
    UpdateProvider::Applied applyUpdate();
    GitHubUpdateProvider *provider() const { return m_provider; }

signals:
    void updateAvailable(QString version, QString desc, QString downloadUrl);
    void noUpdateAvailable(QString currentVersion);
    // The check itself failed: nothing is known about the latest release.
    void checkFailed(QString error);
    void downloadProgress(int percent);
    void downloadFinished(QString zipPath);
    void downloadError(QString error);

public slots:
    void onCheckFinished(bool hasUpdate, QString version, QString url, QString desc);

private:
    GitHubUpdateProvider *m_provider;
    QMetaObject::Connection m_progressConnection;
    QMetaObject::Connection m_finishedConnection;
    QMetaObject::Connection m_errorConnection;
};
