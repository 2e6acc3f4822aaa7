/*
 * Routes every read from the serial link, and every result from the firmware catalogue, through
 * one object. Raw reads go to the boot protocol while its state is not Idle. Otherwise they go
 * into m_linkReader, whose pieces are dispatched to the serial manager, the WiFi manager, the boot
 * protocol and the identity logic. m_readerGeneration lets a dispatch loop notice that a receiver
 * restarted the stream partway through. The identity word sets the boot protocol's expected and
 * device types and, through deviceIdentityChanged, completes a pending automatic firmware check. A
 * downloaded image is saved and loaded into the boot protocol, or held back while m_upgrading is
 * set until setUpgrading(false).
 */
#include "core/device/deviceservice.h"

#include "core/boot/bootprotocol.h"
#include "core/common/debugflags.h"
#include "core/device/firmwarecatalogue.h"
#include "core/device/jsonprotocol.h"
#include "core/device/uartprotocol.h"
#include "core/esp32/wifimanager.h"
#include "core/serial/serialmanager.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

namespace {

// How long autoCheckFirmware waits for an identity before onAutoCheckTimeout drops the pending
// check.
constexpr int kAutoCheckTimeoutMs = 3000;

// Only the prefix counts: "RQ_User" and "RQ_boot" both give "RQ", and any other word gives an
// empty type.
QString typeOfIdentity(const QString &identity)
{
    if (identity.startsWith(QLatin1String("RQ")))
        return QStringLiteral("RQ");
    if (identity.startsWith(QLatin1String("VK")))
        return QStringLiteral("VK");
    return {};
}

} // namespace

DeviceService::DeviceService(SerialManager *serial, QObject *parent)
    : QObject(parent)
    , m_serial(serial)
    , m_jsonProtocol(new JsonProtocol(serial, this))
    , m_uartProtocol(new UartProtocol(serial, this))
    , m_bootProtocol(new BootProtocol(serial, this))
    , m_wifiManager(new WifiManager(serial, this))
    , m_catalogue(new FirmwareCatalogue(this))
    , m_autoCheckTimer(new QTimer(this))
    , m_cpuIdTimer(new QTimer(this))
{
    // Two feeds come from the serial manager: framed messages go to onDataReceived, and raw chunks
    // go to onRawDataReceived, which alone feeds the link reader.
    connect(m_serial, &SerialManager::dataReceived, this, &DeviceService::onDataReceived);
    connect(m_serial, &SerialManager::rawDataReceived, this, &DeviceService::onRawDataReceived);
    connectProtocolSignals();
    connect(m_uartProtocol, &UartProtocol::cameraTestResponse, this,
            &DeviceService::onCameraTestResponse);
    connect(m_bootProtocol, &BootProtocol::bootMainLogSignal, this, &DeviceService::onBootMainLog);
    connect(m_serial, &SerialManager::disconnected, this, &DeviceService::onDisconnected);

    // A new port, or a request that wants a clean start, begins a new stream.
    connect(m_serial, &SerialManager::receiveBufferCleared, this, &DeviceService::restartReading);
    m_cpuIdTimer->setObjectName(QStringLiteral("cpuIdTimer"));
    m_cpuIdTimer->setSingleShot(true);
    // If no CPU identifier arrives within CpuIdTimeoutMs, the expectation set in requestCpuId is
    // withdrawn here. A CpuId piece or restartReading stops the timer first.
    connect(m_cpuIdTimer, &QTimer::timeout, this, [this] { m_linkReader.cancelCpuId(); });

    connect(m_catalogue, &FirmwareCatalogue::firmwareCheckResult, this,
            &DeviceService::firmwareCheckResult);
    connect(m_catalogue, &FirmwareCatalogue::firmwareDownloadProgress, this,
            &DeviceService::firmwareDownloadProgress);
    connect(m_catalogue, &FirmwareCatalogue::firmwareDownloadError, this,
            &DeviceService::firmwareDownloadError);
    connect(m_catalogue, &FirmwareCatalogue::firmwareImageReceived, this,
            &DeviceService::onFirmwareImageReceived);
}

void DeviceService::connectProtocolSignals()
{
    connect(m_jsonProtocol, &JsonProtocol::deviceInfoReceived, this,
            &DeviceService::deviceInfoReceived);
    connect(m_jsonProtocol, &JsonProtocol::onlineStatusChanged, this,
            &DeviceService::onlineStatusChanged);
    connect(m_uartProtocol, &UartProtocol::cameraActResponse, this,
            &DeviceService::cameraActResponse);
    connect(m_uartProtocol, &UartProtocol::cameraConnectResponse, this,
            &DeviceService::cameraConnectResponse);
    connect(m_bootProtocol, &BootProtocol::bootHandshakeProgress, this,
            &DeviceService::bootHandshakeProgress);
    connect(m_bootProtocol, &BootProtocol::bootFirmwareLoaded, this,
            &DeviceService::bootFirmwareLoaded);
    connect(m_bootProtocol, &BootProtocol::bootTransferProgress, this,
            &DeviceService::bootTransferProgress);
    connect(m_bootProtocol, &BootProtocol::bootUpgradeStatus, this,
            &DeviceService::bootUpgradeStatus);
    connect(m_bootProtocol, &BootProtocol::bootUpgradeStep, this,
            &DeviceService::bootUpgradeStep);
    connect(m_bootProtocol, &BootProtocol::bootUpgradeFinished, this,
            &DeviceService::bootUpgradeFinished);
    connect(m_bootProtocol, &BootProtocol::bootModeDetected, this,
            &DeviceService::bootModeDetected);
    connect(m_bootProtocol, &BootProtocol::systemRebootReplyReceived, this,
            &DeviceService::systemRebootReplyReceived);
    connect(m_bootProtocol, &BootProtocol::deviceVersionReceived, this,
            &DeviceService::deviceVersionReceived);
    connect(m_bootProtocol, &BootProtocol::workflowVersionReceived, this,
            &DeviceService::workflowVersionReceived);
    connect(m_bootProtocol, &BootProtocol::identityReceived, this,
            &DeviceService::updateDeviceIdentity);

    m_autoCheckTimer->setSingleShot(true);
    connect(m_autoCheckTimer, &QTimer::timeout, this, &DeviceService::onAutoCheckTimeout);
    // The service listens to its own identity signal, so an identity from a link word or from the
    // boot protocol can complete a pending auto check. The empty identity emitted on disconnect is
    // ignored there.
    connect(this, &DeviceService::deviceIdentityChanged, this, &DeviceService::onAutoCheckIdentity);
}

QString DeviceService::deviceType() const
{
    return typeOfIdentity(m_identity);
}

void DeviceService::requestCpuId()
{
    // The reader is told to expect the identifier, and the timer is armed, before the query is
    // sent, so the reader is already waiting whenever the reply comes.
    m_linkReader.expectCpuId();
    m_cpuIdTimer->start(CpuIdTimeoutMs);
    m_uartProtocol->sendDevIdQuery();
}

// Framed messages come back here from the serial manager: the boot
// protocol's queries and the UART bridge read them.
void DeviceService::onDataReceived(QByteArray data)
{
    m_bootProtocol->handleLine(data);
    // The state is read after handleLine, so a line that moves the boot protocol out of Idle is
    // not also handed to the UART protocol.
    if (m_bootProtocol->state() == BootState::Idle)
        m_uartProtocol->handleMessage(data);
}

// While a bootloader exchange runs its replies are the only traffic that
// means anything, and the bootloader session reads them alone.
void DeviceService::onRawDataReceived(QByteArray data)
{
    if (m_bootProtocol->state() != BootState::Idle) {
        // What the application side held from before the exchange is stale
        // once it ends.
        if (!std::exchange(m_bootSessionReading, true))
            restartReading();
        m_bootProtocol->handleRawData(data);
        return;
    }
    m_bootSessionReading = false;
    readApplicationData(data);
}

// The application side forgets what it held and what it awaited.
void DeviceService::restartReading()
{
    m_linkReader.clear();
    m_cpuIdTimer->stop();
    // Bumping the generation makes any readApplicationData loop still running stop dispatching
    // pieces of the old stream.
    ++m_readerGeneration;
}

void DeviceService::readApplicationData(const QByteArray &chunk)
{
    // The chunk is split into pieces. Unframed bytes the reader had to drop because its buffer was
    // full are reported as a count, and a nonzero count is logged.
    const QList<LinkReader::Piece> pieces = m_linkReader.feed(chunk);
    if (const qsizetype dropped = m_linkReader.takeDroppedCount()) {
        qWarning("[RX] Receive buffer full: dropped %lld unframed bytes",
                 static_cast<long long>(dropped));
    }
    // A receiver may close the port or start an exchange; what is left of
    // this read then belongs to a stream that has ended.
    const int generation = m_readerGeneration;
    for (const LinkReader::Piece &piece : pieces) {
        // This is tested before every piece, not once. If a handler closes the port, clears the
        // receive buffer or starts a bootloader exchange, the remaining pieces are discarded.
        if (generation != m_readerGeneration || m_bootProtocol->state() != BootState::Idle)
            return;
        switch (piece.kind) {
        case LinkReader::Piece::Message:
            m_serial->processMessage(piece.bytes);
            break;
        case LinkReader::Piece::CpuId:
            m_cpuIdTimer->stop();
            // The identifier is reported as lowercase hex, e.g. bytes 0x1A 0x2B give "1a2b".
            emit cpuIdReceived(QString::fromLatin1(piece.bytes.toHex()));
            break;
        case LinkReader::Piece::Word:
            // Only words ending in "_User" or "_boot" change the identity, but every word still
            // reaches the boot protocol.
            if (piece.bytes.endsWith("_User") || piece.bytes.endsWith("_boot"))
                updateDeviceIdentity(QString::fromLatin1(piece.bytes));
            m_bootProtocol->handleWord(piece.bytes);
            break;
        case LinkReader::Piece::Esp32Frame:
            m_wifiManager->handleFrame(piece.bytes);
            break;
        }
    }
}

void DeviceService::updateDeviceIdentity(const QString &identity)
{
    // A repeated word emits nothing, so listeners and the auto check are not triggered again.
    if (identity == m_identity)
        return;
    m_identity = identity;
    if (debugLogEnabled) {
        emit deviceMainLog(QStringLiteral("[DeviceService] Device identity: %1, type: %2")
                               .arg(identity, deviceType()));
    }
    // The application firmware's word says what the device is; a boot word
    // must not unsettle that, but where nothing else was heard it says it too.
    if (identity.contains(QLatin1String("_User")) || m_bootProtocol->expectedType().isEmpty())
        m_bootProtocol->setExpectedType(deviceType());
    m_bootProtocol->setDeviceType(deviceType());
    emit deviceIdentityChanged(identity);
}

void DeviceService::onCameraTestResponse(QJsonObject testResult)
{
    // The "datas" field is decrypted through the WiFi manager. Text that parses as JSON is
    // attached under "decrypted" as an object, other text as a string. An empty field or empty
    // result leaves testResult as it came.
    const QString cipherText = testResult.value(QLatin1String("datas")).toString();
    if (!cipherText.isEmpty()) {
        const QByteArray plain = m_wifiManager->decryptText(cipherText);
        if (!plain.isEmpty()) {
            const QJsonDocument document = QJsonDocument::fromJson(plain);
            if (document.isNull())
                testResult.insert(QStringLiteral("decrypted"), QString::fromUtf8(plain));
            else
                testResult.insert(QStringLiteral("decrypted"), document.object());
        }
    }
    emit cameraTestResponse(testResult);
}

void DeviceService::onBootMainLog(QString text, QColor color, bool bold, bool newLine,
                                  bool timestamp)
{
    emit deviceMainLog(text, color, bold, newLine, timestamp);
}

void DeviceService::onDisconnected()
{
    // The WiFi manager is abandoned on every disconnect, even during an upgrade.
    m_wifiManager->abandon();
    // Within an upgrade the device only reboots; it keeps its identity.
    if (m_upgrading)
        return;
    // The emitted empty identity is ignored by onAutoCheckIdentity, so a pending auto check waits
    // for its timer.
    m_identity.clear();
    m_recordedFirmwareType.clear();
    m_bootProtocol->setExpectedType(QString());
    emit deviceIdentityChanged(QString());
}

// ---------------------------------------------------------------- firmware catalogue

void DeviceService::setCatalogueUrl(const QString &url)
{
    m_catalogue->setCatalogueUrl(url);
}

void DeviceService::setChineseInterface(bool chinese)
{
    m_catalogue->setChinese(chinese);
}

QString DeviceService::downloadedFilePath()
{
    return FirmwareCatalogue::downloadedFilePath();
}

QString DeviceService::firmwareFileName() const
{
    // Example: identity "VK_User" gives "VK_K715". With no identity the name is empty, and the
    // catalogue query then fails locally.
    return m_identity.isEmpty() ? QString() : deviceType() + QStringLiteral("_K715");
}

QString DeviceService::firmwareDescription() const
{
    return m_catalogue->firmwareDescription();
}

QString DeviceService::queryIdentity(int timeoutMs)
{
    if (!m_serial || !m_serial->isOpen())
        return {};
    // During a bootloader exchange the link's replies go to the boot protocol, so no query is sent
    // and the held identity is returned.
    if (m_bootProtocol->state() != BootState::Idle)
        return m_identity;

    // The nested loop blocks the caller but keeps processing events, serial reads included, until
    // an identity arrives or timeoutMs passes.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(this, &DeviceService::deviceIdentityChanged, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // requestIdentity clears m_identity without emitting, so a timeout returns an empty string
    // unless an answer arrived.
    requestIdentity();
    // A device lost during the write is reported from inside it, before the
    // loop runs to hear of it: nothing can answer now.
    if (!m_serial->isOpen())
        return m_identity;
    timer.start(timeoutMs);
    loop.exec();
    return m_identity;
}

void DeviceService::autoCheckFirmware()
{
    if (!m_serial->isOpen() || m_bootProtocol->state() != BootState::Idle)
        return;
    // The flag is set before the query goes out, so an answer that comes back at once still finds
    // the check pending.
    m_autoCheckPending = true;
    m_autoCheckTimer->start(kAutoCheckTimeoutMs);
    requestIdentity();
}

void DeviceService::requestIdentity()
{
    m_identity.clear();
    m_uartProtocol->sendIdentityQuery();
}

void DeviceService::onAutoCheckIdentity(const QString &identity)
{
    // An identity that arrives after the timeout, or with no check pending, starts no catalogue
    // query.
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
    // An empty fileName means the name derived from the current identity.
    m_catalogue->queryFirmwareCatalogue(fileName.isEmpty() ? firmwareFileName() : fileName);
}

void DeviceService::downloadFirmware(const QString &url)
{
    // An empty address fails at once: no download whose type to record.
    if (!url.isEmpty()) {
        // The type is fixed when the download starts, so an identity change while it runs does not
        // alter what the image is recorded as.
        m_recordedFirmwareType = deviceType();
        if (debugLogEnabled) {
            emit deviceMainLog(
                QStringLiteral("[FirmwareDownload] deviceIdentity: %1, deviceType: %2, recordedFirmwareType: %3")
                    .arg(m_identity, deviceType(), m_recordedFirmwareType));
        }
    }
    m_catalogue->downloadFirmware(url);
}

void DeviceService::setUpgrading(bool upgrading)
{
    m_upgrading = upgrading;
    // Ending an upgrade with a kept image loads it now. std::exchange empties the kept fields
    // before takeFirmwareImage runs. If saving fails there, the image is dropped.
    if (upgrading || m_keptImage.isEmpty())
        return;
    const QByteArray image = std::exchange(m_keptImage, QByteArray());
    takeFirmwareImage(image, std::exchange(m_keptImageVersion, QString()));
}

void DeviceService::onFirmwareImageReceived(QByteArray image, QString version)
{
    // The image an upgrade is working with must not change under it, not
    // even in the saved file: a download that ends meanwhile waits.
    if (m_upgrading) {
        // A second download finishing during the same upgrade replaces the first, so only the
        // latest is kept.
        m_keptImage = image;
        m_keptImageVersion = version;
        emit deviceMainLog(tr("A firmware download finished during the upgrade; it is kept "
                              "and loaded once the upgrade has ended."));
        return;
    }
    takeFirmwareImage(image, version);
}

void DeviceService::takeFirmwareImage(const QByteArray &image, const QString &version)
{
    // The image is saved before it is loaded. When saving fails, the catalogue has already emitted
    // firmwareDownloadError, and the boot protocol never sees the image.
    const QString path = m_catalogue->saveImage(image);
    if (path.isEmpty())
        return;
    m_bootProtocol->loadFirmwareData(image, version);
    emit firmwareDownloadFinished(path);
}
