/*
 * Talks HTTP to the firmware catalogue. A JSON POST looks up a file name, a GET fetches the image
 * the answer points to, and saveImage writes an accepted image to one fixed temporary file. Each
 * reply is bounded by guard with a timeout and a size cap, read once in its finished handler, and
 * deleted later. A successful query stores the record, version and description, and that version
 * is attached to every image received afterwards. Results reach callers only as signals, or as the
 * path returned by saveImage.
 */
#include "core/device/firmwarecatalogue.h"

#include "core/common/replyguard.h"
#include "core/device/cataloguecodec.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using replyguard::failureOf;
using replyguard::guard;

namespace {

// A function-local static. The constructor copies it, so setDefaultCatalogueUrl affects only
// catalogues constructed afterwards.
QString &defaultCatalogueUrl()
{
    static QString url = QStringLiteral(K715_CATALOGUE_URL);
    return url;
}

} // namespace

FirmwareCatalogue::FirmwareCatalogue(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_catalogueQueryUrl(defaultCatalogueUrl())
{
}

void FirmwareCatalogue::setDefaultCatalogueUrl(const QString &url)
{
    defaultCatalogueUrl() = url;
}

QString FirmwareCatalogue::downloadedFilePath()
{
    // One fixed path, so each save overwrites the previous image.
    return QDir::tempPath() + QStringLiteral("/K715.tmp");
}

QString FirmwareCatalogue::firmwareDescription() const
{
    // With a stored record the notes are recomputed on each call, so a later setChinese takes
    // effect. With none stored, the last saved description, possibly empty, is returned.
    if (m_catalogueRecord.isEmpty())
        return m_catalogueDesc;
    return catalogue::description(m_catalogueRecord, m_chinese);
}

void FirmwareCatalogue::queryFirmwareCatalogue(const QString &fileName)
{
    if (fileName.isEmpty()) {
        // No request is sent for an empty name. The result is -1 with empty version, URL and
        // message.
        emit firmwareCheckResult(catalogue::LocalFailure, {}, {}, {});
        return;
    }
    QNetworkRequest request{QUrl(m_catalogueQueryUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = m_network->post(request, catalogue::requestBody(fileName));
    // guard limits both the wait and the answer size. Its messages come back through failureOf in
    // the finished handler.
    guard(reply, CatalogueTimeoutMs, MaxAnswerSize,
               QStringLiteral("Firmware catalogue did not answer within %1 s")
                   .arg(CatalogueTimeoutMs / 1000),
               QStringLiteral("Firmware catalogue answer is too large"));
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, fileName] { onCatalogueReply(reply, fileName); });
}

void FirmwareCatalogue::onCatalogueReply(QNetworkReply *reply, const QString &fileName)
{
    reply->deleteLater();
    const QString failure = failureOf(reply);
    if (!failure.isEmpty()) {
        emit firmwareCheckResult(catalogue::LocalFailure, {}, {}, failure);
        return;
    }
    const catalogue::Answer answer = catalogue::parseAnswer(reply->readAll(), fileName);
    if (!answer.found) {
        emit firmwareCheckResult(answer.code, {}, {}, answer.message);
        return;
    }
    const QString version = answer.record.value(QLatin1String("version")).toString();
    const QString url = answer.record.value(QLatin1String("url")).toString();
    m_catalogueRecord = answer.record;
    // The record is stored before firmwareDescription runs, so the notes come from the new record
    // in the current language.
    const QString desc = firmwareDescription();
    // The version is kept for onDownloadReply. Each image is tagged with the version of the last
    // successful query, whatever URL it was fetched from.
    m_catalogueVersion = version;
    m_catalogueDesc = desc;
    emit firmwareCheckResult(0, version, url, desc);
}

void FirmwareCatalogue::downloadFirmware(const QString &url)
{
    if (url.isEmpty()) {
        emit firmwareDownloadError(QStringLiteral("Download URL is empty"));
        return;
    }
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed except those to a less secure scheme, such as https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    guard(reply, DownloadStallTimeoutMs, MaxImageSize,
               QStringLiteral("Download stalled: no data for %1 s").arg(DownloadStallTimeoutMs / 1000),
               QStringLiteral("Firmware image is larger than %1 MiB").arg(MaxImageSize / (1024 * 1024)));
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // An unknown (-1) or zero total gives no progress. Example: 512 of 2048 bytes gives 25.
        if (total > 0)
            emit firmwareDownloadProgress(int(received * 100 / total));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onDownloadReply(reply); });
}

void FirmwareCatalogue::onDownloadReply(QNetworkReply *reply)
{
    reply->deleteLater();
    const QString failure = failureOf(reply);
    if (!failure.isEmpty()) {
        emit firmwareDownloadError(failure);
        return;
    }
    const QByteArray image = reply->readAll();
    const QString refusal =
        catalogue::imageRefusal(image, reply->header(QNetworkRequest::ContentTypeHeader).toString());
    if (!refusal.isEmpty()) {
        emit firmwareDownloadError(refusal);
        return;
    }
    emit firmwareImageReceived(image, m_catalogueVersion);
}

QString FirmwareCatalogue::saveImage(const QByteArray &image)
{
    const QString path = downloadedFilePath();
    QFile file(path);
    // A write shorter than the image counts as a failure, just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image) != image.size()) {
        emit firmwareDownloadError(QStringLiteral("Cannot write file: ") + path);
        return {};
    }
    return path;
}
