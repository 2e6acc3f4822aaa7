#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// The client of the maker's firmware catalogue: asks which image is newest
// for a file name, keeps the last answer, and fetches an image. What becomes
// of a fetched image (whether the boot protocol may take it now) is for the
// owner to decide, so the image is handed out before it is saved.
class FirmwareCatalogue : public QObject
{
    Q_OBJECT

public:
    static constexpr int CatalogueTimeoutMs = 15000;
    static constexpr int DownloadStallTimeoutMs = 30000;
    static constexpr qint64 MaxImageSize = 16 * 1024 * 1024;
    static constexpr qint64 MaxAnswerSize = 1024 * 1024;

    explicit FirmwareCatalogue(QObject *parent = nullptr);

    void setCatalogueUrl(const QString &url) { m_catalogueQueryUrl = url; }
    // The address catalogues made later start with; the build's own by
    // default. Tests keep every window's catalogue on this machine with it.
    static void setDefaultCatalogueUrl(const QString &url);
    // Which release notes firmwareDescription() picks; English until told.
    void setChinese(bool chinese) { m_chinese = chinese; }
    static QString downloadedFilePath();

    void queryFirmwareCatalogue(const QString &fileName);
    void downloadFirmware(const QString &url);
    QString firmwareDescription() const;

    // Writes a handed-out image to downloadedFilePath(), replacing the last.
    // Reports firmwareDownloadError and returns an empty path when the image
    // is empty or cannot be written.
    QString saveImage(const QByteArray &image);

signals:
    void firmwareCheckResult(int code, QString version, QString url, QString desc);
    void firmwareDownloadProgress(int percent);
    void firmwareDownloadError(QString error);
    // A download arrived whole; version is the last catalogue answer's, the
    // fallback for an image without a header. Nothing is saved yet.
    void firmwareImageReceived(QByteArray image, QString version);

private:
    void onCatalogueReply(QNetworkReply *reply, const QString &fileName);
    void onDownloadReply(QNetworkReply *reply);

    QNetworkAccessManager *m_network;
    QString m_catalogueQueryUrl;
    QString m_catalogueVersion;
    QString m_catalogueDesc;
    QJsonObject m_catalogueRecord;
    bool m_chinese = false;
};
