#pragma once

#include "core/boot/firmwareinfo.h"
#include "core/firmware/firmwarecontroller.h"

#include <QObject>
#include <QString>

class DeviceService;
class QTimer;

// Where the image to upgrade with comes from: a file the operator picks, or
// the catalogue: it asks the device what it is, the catalogue what is newest
// for it, and fetches that image, one request at a time. It reports in the
// firmware controller's terms (statuses, buttons, notifications). Every step
// but idle has its own limit.
class ImageSource : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, AskingIdentity, Checking, Downloading };
    Q_ENUM(State)

    static constexpr int IdentityTimeoutMs = 3000;

    explicit ImageSource(DeviceService *service, QObject *parent = nullptr);

    // A local file, loaded into the boot protocol at once.
    bool load(const QString &path);
    // The dialog's Download button: the newest image, told about when it
    // arrives, started by the operator.
    void check(bool notifyOnDownload);
    // An image the operator accepted from the window's question: the upgrade
    // starts once it is here.
    void download(const QString &version, const QString &url);

    State state() const { return m_state; }
    bool isBusy() const { return m_state != State::Idle; }
    // The image's file; empty until one was picked or downloaded.
    QString path() const { return m_path; }

signals:
    void statusChanged(FirmwareController::Status status, QString param = QString());
    void buttonsStateChanged(FirmwareController::ButtonsState state);
    void notification(FirmwareController::NotificationType type, QString title, QString text);
    void firmwarePathChanged(QString text);
    void downloadProgress(int percent);
    void firmwareInfoLoaded(QString version, uint fileSizeKB);
    void readyForUpgrade();
    void downloadFailed(QString error);

private:
    enum class Purpose { Check, Upgrade };

    void ask(Purpose purpose, const QString &title);
    void enter(State state, int deadlineMs);
    void onIdentity(const QString &identity);
    void onCheckResult(int code, const QString &version, const QString &url);
    void onProgress(int percent);
    void onDownloaded(const QString &filePath);
    void onDownloadError(const QString &error);
    void onDeadline();
    void refuse(const QString &text);
    void startDownload(const QString &url);

    DeviceService *m_service;
    QTimer *m_deadline;
    State m_state = State::Idle;
    Purpose m_purpose = Purpose::Check;
    bool m_notify = false;
    QString m_title;   // of a refusal
    QString m_version; // being fetched for an upgrade
    QString m_url;
    QString m_path;
};
