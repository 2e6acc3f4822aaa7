// The firmware catalogue side of the device service: which image fits the
// connected device, asking the maker's catalogue for it, and fetching it.

#include "device/deviceservice.h"

#include "app/debugflags.h"
#include "device/cataloguecodec.h"
#include "device/uartprotocol.h"
#include "firmware/bootprotocol.h"
#include "serial/serialmanager.h"
#include "ui/languagemanager.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// How long an automatic check waits for the identity before giving up quietly.
constexpr int kAutoCheckTimeoutMs = 3000;
// Reply property that carries our own abort reason to the finished handler.
constexpr char kFailureProperty[] = "k715Failure";

// Aborts a reply that goes quiet for longer than timeoutMs, or whose body
// grows beyond maxBytes, and leaves the reason on the reply for its handler.
void guardReply(QNetworkReply *reply, int timeoutMs, qint64 maxBytes, const QString &stalled,
                const QString &tooLarge)
{
    // Parented to the reply, so the timer goes when the reply is deleted.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, stalled] {
        reply->setProperty(kFailureProperty, stalled);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, timer, timeoutMs, maxBytes, tooLarge](qint64 received, qint64 total) {
                         // The announced total is checked as well, so an oversized body is aborted
                         // as soon as its size is known rather than after it has arrived.
                         if (received > maxBytes || total > maxBytes) {
                             reply->setProperty(kFailureProperty, tooLarge);
                             reply->abort();
                             return;
                         }
                         // Each progress signal restarts the timer, so the timeout measures
                         // silence, not the length of the whole transfer.
                         timer->start(timeoutMs);
                     });
    timer->start(timeoutMs);
}

// The reason a reply failed, ours before the network layer's; empty when it did not.
QString failureOf(QNetworkReply *reply)
{
    // The reason is set before abort(), so it takes precedence over the network layer's
    // cancellation message.
    const QString ours = reply->property(kFailureProperty).toString();
    if (!ours.isEmpty())
        return ours;
    return reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
}

} // namespace

QString DeviceService::downloadedFilePath()
{
    // One fixed file: each download overwrites the previous image.
    return QDir::tempPath() + QStringLiteral("/K715.tmp");
}

QString DeviceService::firmwareFileName() const
{
    // Empty without an identity, which makes a catalogue query fail locally.
    return m_identity.isEmpty() ? QString() : deviceType() + QStringLiteral("_K715");
}

QString DeviceService::firmwareDescription() const
{
    if (m_catalogueRecord.isEmpty())
        return m_catalogueDesc;
    // The language is read at each call, so the text follows a language switch.
    return catalogue::description(m_catalogueRecord, LanguageManager::instance()->currentLanguage()
                                                         == LanguageManager::Chinese);
}

QString DeviceService::queryIdentity(int timeoutMs)
{
    if (!m_serial || !m_serial->isOpen())
        return {};
    // During a bootloader exchange no query is sent; the identity already held is returned.
    if (m_bootProtocol->state() != BootState::Idle)
        return m_identity;

    m_identity.clear();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Both quit paths are connected before the query is sent, so a reply arriving at once still
    // ends the nested loop. The caller is blocked while events keep being handled, and on timeout
    // the cleared identity comes back empty.
    connect(this, &DeviceService::deviceIdentityChanged, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    m_uartProtocol->sendIdentityQuery();
    timer.start(timeoutMs);
    loop.exec();
    return m_identity;
}

void DeviceService::autoCheckFirmware()
{
    if (!m_serial->isOpen() || m_bootProtocol->state() != BootState::Idle)
        return;
    m_identity.clear();
    // The pending flag lets exactly one of the identity handler and the timeout act; whichever
    // comes later returns early.
    m_autoCheckPending = true;
    m_autoCheckTimer->start(kAutoCheckTimeoutMs);
    m_uartProtocol->sendIdentityQuery();
}

void DeviceService::onAutoCheckIdentity(const QString &identity)
{
    // An empty identity leaves the check pending, so it still ends with a real identity or with
    // the timeout.
    if (!m_autoCheckPending || identity.isEmpty())
        return;
    m_autoCheckPending = false;
    m_autoCheckTimer->stop();
    queryFirmwareCatalogue();
}

void DeviceService::onAutoCheckTimeout()
{
    if (!m_autoCheckPending)
        return;
    m_autoCheckPending = false;
    if (debugLogEnabled) {
        emit deviceMainLog(
            QStringLiteral("[DeviceService] Auto firmware check: identity query timeout, skipping"));
    }
}

void DeviceService::queryFirmwareCatalogue(const QString &fileName)
{
    // Without an explicit name the connected device's name is used; with neither, the check fails
    // locally and no request is sent.
    const QString name = fileName.isEmpty() ? firmwareFileName() : fileName;
    if (name.isEmpty()) {
        emit firmwareCheckResult(catalogue::LocalFailure, {}, {}, {});
        return;
    }
    QNetworkRequest request{QUrl(m_catalogueQueryUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = m_network->post(request, catalogue::requestBody(name));
    guardReply(reply, CatalogueTimeoutMs, MaxAnswerSize,
               QStringLiteral("Firmware catalogue did not answer within %1 s")
                   .arg(CatalogueTimeoutMs / 1000),
               QStringLiteral("Firmware catalogue answer is too large"));
    // The name is captured by value, so the answer is parsed against the name that was asked for.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, name] { onCatalogueReply(reply, name); });
}

void DeviceService::onCatalogueReply(QNetworkReply *reply, const QString &fileName)
{
    // Deleted only after control returns to the event loop, so the reply can still be read below.
    reply->deleteLater();
    const QString failure = failureOf(reply);
    if (!failure.isEmpty()) {
        emit firmwareCheckResult(catalogue::LocalFailure, {}, {}, failure);
        return;
    }
    const catalogue::Answer answer = catalogue::parseAnswer(reply->readAll(), fileName);
    // A miss passes the catalogue's own code and message through to the result.
    if (!answer.found) {
        emit firmwareCheckResult(answer.code, {}, {}, answer.message);
        return;
    }
    const QString version = answer.record.value(QLatin1String("version")).toString();
    const QString url = answer.record.value(QLatin1String("url")).toString();
    // The record is stored before firmwareDescription() is called, because that method reads it.
    m_catalogueRecord = answer.record;
    const QString desc = firmwareDescription();
    m_catalogueUrl = url;
    m_catalogueVersion = version;
    m_catalogueDesc = desc;
    emit firmwareCheckResult(0, version, url, desc);
}

void DeviceService::downloadFirmware(const QString &url)
{
    if (url.isEmpty()) {
        emit firmwareDownloadError(QStringLiteral("Download URL is empty"));
        return;
    }
    m_recordedFirmwareType = deviceType();
    if (debugLogEnabled) {
        emit deviceMainLog(
            QStringLiteral("[FirmwareDownload] deviceIdentity: %1, deviceType: %2, recordedFirmwareType: %3")
                .arg(m_identity, deviceType(), m_recordedFirmwareType));
    }
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed, except from HTTPS to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    guardReply(reply, DownloadStallTimeoutMs, MaxImageSize,
               QStringLiteral("Download stalled: no data for %1 s").arg(DownloadStallTimeoutMs / 1000),
               QStringLiteral("Firmware image is larger than %1 MiB").arg(MaxImageSize / (1024 * 1024)));
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Skips an unknown total (-1) and so never divides by zero; 512 KiB of 2 MiB gives 25.
        if (total > 0)
            emit firmwareDownloadProgress(int(received * 100 / total));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onDownloadReply(reply); });
}

void DeviceService::onDownloadReply(QNetworkReply *reply)
{
    reply->deleteLater();
    const QString failure = failureOf(reply);
    if (!failure.isEmpty()) {
        emit firmwareDownloadError(failure);
        return;
    }
    // An image arriving while one is being transferred must not replace it.
    if (m_bootProtocol->state() != BootState::Idle) {
        emit firmwareDownloadError(QStringLiteral("Upgrade in progress: downloaded image not loaded"));
        return;
    }
    // Read only after the failure and state checks, so an aborted or unwanted body is never
    // written.
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty()) {
        emit firmwareDownloadError(QStringLiteral("Downloaded file is empty"));
        return;
    }
    const QString path = downloadedFilePath();
    QFile file(path);
    // A short write counts as a failure, so the image is not loaded.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        emit firmwareDownloadError(QStringLiteral("Cannot write file: ") + path);
        return;
    }
    file.close();
    m_downloadedFilePath = path;
    // The version passed is the one from the last successful catalogue answer.
    m_bootProtocol->loadFirmwareData(bytes, m_catalogueVersion);
    emit firmwareDownloadFinished(path);
}
