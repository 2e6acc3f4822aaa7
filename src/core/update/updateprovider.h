#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// The network side of the application's self-update: the latest release,
// its package and the changelog, each reported by signal.
class UpdateProvider : public QObject
{
    Q_OBJECT

public:
    // How far applyUpdate() got.
    enum class ApplyResult {
        Started,     // the updater runs; the application is quitting
        WrittenOnly, // the updater script is written, but it could not be started
        Failed,      // updateApplyFailed says why
    };
    struct Applied {
        ApplyResult result;
        QString startError; // WrittenOnly: what stopped the updater, in the system's words
    };

    explicit UpdateProvider(QObject *parent = nullptr);

    virtual void checkForUpdate() = 0;
    virtual void downloadUpdate(const QString &url) = 0;
    virtual void fetchChangelog() = 0;
    virtual void setAccessToken(const QString &token);

    // Replaces the installation with the downloaded package: writes the
    // updater script, starts it and quits, so that it can overwrite us.
    Applied applyUpdate();
    static QString updaterScriptPath();

    QString zipPath() const { return m_zipPath; }
    QString appDir() const { return m_appDir; }

signals:
    void checkFinished(bool hasUpdate, QString version, QString url, QString desc);
    void downloadProgress(int percent);
    void downloadFinished(QString zipPath);
    void downloadError(QString error);
    void updateApplyFailed(QString error);
    void changelogFetched(QString content, QString error);

protected:
    QString m_zipPath;
    QString m_appDir;
};

// The release repository on GitHub, through its REST API.
class GitHubUpdateProvider : public UpdateProvider
{
    Q_OBJECT

public:
    // Silence that ends a request: before the answer, and between two
    // pieces of a download.
    static constexpr int RequestTimeoutMs = 30000;
    static constexpr qint64 MaxPackageBytes = qint64(256) << 20;
    static constexpr qint64 MaxAnswerBytes = qint64(4) << 20;

    explicit GitHubUpdateProvider(QObject *parent = nullptr);

    void checkForUpdate() override;
    void downloadUpdate(const QString &url) override;
    void fetchChangelog() override;
    void setAccessToken(const QString &token) override;

    // Where the API is asked; GitHub's own by default. The default for
    // providers made later can be set too, for windows that build their own
    // (tests and the demo keep them on a stand-in).
    void setApiBase(const QString &base) { m_apiBase = base; }
    static void setDefaultApiBase(const QString &base);
    static QString packagePath();

private slots:
    void onCheckReplyFinished();
    void onDownloadFinished();
    void onChangelogReplyFinished();

private:
    QNetworkReply *get(const QString &url, const QByteArray &accept);

    QNetworkAccessManager *m_network;
    QString m_apiBase;
    QString m_accessToken;
    QString m_currentVersion;
    QString m_latestVersion;
    QString m_downloadUrl;
    QString m_downloadDigest; // "sha256:<hex>" of the package at m_downloadUrl, when published
    QString m_releaseNotes;
};
