/*
 * Runs a firmware upgrade against a device bootloader over the serial link and answers two queries
 * asked outside an upgrade: whether the device is in its bootloader, and which version it reports.
 * loadFirmware or loadFirmwareData stores the image and its sector count. startUpgrade then walks
 * m_state through the device ID, identity and version handshake, the start command, the sectors
 * and the end command. Replies reach the same steps two ways: handleRawData buffers chunks for
 * bootcodec::findRawReply, and handleLine classifies framed messages and acts only when
 * m_rawBuffer still holds them. Each step sends its command and re-arms the one single-shot
 * m_timer, and finish ends every exchange.
 */
#include "firmware/bootprotocol.h"

#include "app/debugflags.h"
#include "firmware/firmwareimage.h"
#include "serial/serialmanager.h"

#include <QDebug>
#include <QFile>
#include <QThread>
#include <QTimer>

using bootcodec::LineReply;
using bootcodec::RawReply;

namespace {

// Each step arms m_timer for exactly one reply. The raw path waits 15 s for the ready reply after
// the start command, and the line path waits 10 s.
constexpr int kHandshakeTimeoutMs = 5000;
constexpr int kReadyRawTimeoutMs = 15000;
constexpr int kReadyLineTimeoutMs = 10000;
constexpr int kSectorTimeoutMs = 15000;
constexpr int kFinishTimeoutMs = 5000;
// The bootloader writes each sector to flash before it reads on; give it a
// moment before the next one arrives.
constexpr unsigned long kSectorPauseMs = 10;

// sendCommand writes these strings as UTF-8 bytes with no terminator appended.
const QString kDevIdCommand = QStringLiteral("VK_Dev_ID");
const QString kIdentityCommand = QStringLiteral("VK_identity");
const QString kVersionCommand = QStringLiteral("VK_version");
const QString kRebootCommand = QStringLiteral("VK_reboot");
const QString kEndCommand = QStringLiteral("VK_end");

// Only the three transfer states have names, and every other state prints "?". The result is used
// only in the warning for an unexpected raw reply.
const char *stateName(BootState state)
{
    switch (state) {
    case BootState::BootReadyForTransfer:
        return "BootReadyForTransfer";
    case BootState::BootTransferring:
        return "BootTransferring";
    case BootState::BootFinishing:
        return "BootFinishing";
    default:
        return "?";
    }
}

} // namespace

BootProtocol::BootProtocol(SerialManager *serial, QObject *parent)
    : QObject(parent)
    , m_serial(serial)
    , m_timer(new QTimer(this))
{
    // Registered so FirmwareInfo can be carried by queued signal connections such as
    // bootFirmwareLoaded.
    qRegisterMetaType<FirmwareInfo>("FirmwareInfo");
    // Single-shot because every step re-arms the timer for its own reply. A timer that repeated
    // would fire again during a step that is waiting normally.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &BootProtocol::onBootTimeout);
}

// --- Images ------------------------------------------------------------------

bool BootProtocol::parseFirmwareHeader(const QByteArray &header, FirmwareInfo &info)
{
    // Returns false without logging if the bytes cannot be read. Each header fault is logged and
    // refused, and only HeaderFault::None passes.
    if (!firmware::readHeader(header, info))
        return false;
    diagnostic(QStringLiteral("[Firmware Header] logo: %1, type: %2, version: %3, binsize: %4, crc: %5")
                   .arg(info.logo, info.type, info.version)
                   .arg(info.binSize)
                   .arg(info.crc));
    switch (firmware::checkHeader(info)) {
    case firmware::HeaderFault::Logo:
        qWarning().noquote() << "[Firmware Header] Invalid logo:" << info.logo;
        return false;
    case firmware::HeaderFault::Type:
        qWarning().noquote() << "[Firmware Header] Invalid type:" << info.type;
        return false;
    case firmware::HeaderFault::VersionPrefix:
        qWarning().noquote() << "[Firmware Header] Invalid version prefix:" << info.version;
        return false;
    case firmware::HeaderFault::None:
        break;
    }
    return true;
}

// Nothing is stored until every check has passed, so a failed load leaves the earlier image,
// record and sector count as they were.
bool BootProtocol::loadFirmware(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit bootUpgradeStatus(tr("Failed to open firmware file: %1").arg(path));
        return false;
    }
    const QByteArray data = file.readAll();
    file.close();

    // A refused file changes nothing: the image loaded before stays whole,
    // with its own record and sector count, and nothing of the refused one
    // can be sent.
    if (data.size() < firmware::HeaderSize) {
        emit bootUpgradeStatus(tr("Firmware file too small (missing header)"));
        return false;
    }
    FirmwareInfo info;
    if (!parseFirmwareHeader(data.left(firmware::HeaderSize), info)) {
        emit bootUpgradeStatus(tr("Failed to parse firmware header"));
        return false;
    }
    // fileSize counts the whole file, header included.
    info.fileSize = qint32(data.size());

    m_firmwareData = data;
    m_firmwareInfo = info;
    // The sector count comes from the full data size, header included, and sendNextSector compares
    // against it.
    m_totalSectors = firmware::sectorCount(data.size());
    emit bootFirmwareLoaded(m_firmwareInfo);
    emit bootUpgradeStatus(tr("Firmware loaded: %1 bytes").arg(data.size()));
    return true;
}

// Unlike loadFirmware, this always replaces the image, even when the header is invalid or the data
// is shorter than the header; data.left then returns the whole array.
void BootProtocol::loadFirmwareData(const QByteArray &data, const QString &version)
{
    m_firmwareData = data;
    FirmwareInfo parsed;
    if (parseFirmwareHeader(data.left(firmware::HeaderSize), parsed)) {
        m_firmwareInfo = parsed;
    } else {
        // Downloads are taken whatever their header says; the catalogue
        // vouches for them.
        qWarning("[BOOT] Failed to parse firmware header, using defaults");
        // The default record is typed with commandTypeWord, so it prefers the expected type over
        // the device type.
        m_firmwareInfo = firmware::defaultRecord(data.size(), commandTypeWord(), version);
    }
    m_firmwareInfo.fileSize = qint32(data.size());
    m_totalSectors = firmware::sectorCount(data.size());
    emit bootFirmwareLoaded(m_firmwareInfo);
}

// --- Commands ----------------------------------------------------------------

void BootProtocol::sendCommand(const QString &command)
{
    diagnostic(QStringLiteral("[BOOT TX] %1").arg(command));
    m_serial->writeData(command.toUtf8());
}

void BootProtocol::requestIdentity()
{
    // The flag sends the next reply, raw or framed, to judgeBootModeReply before any state check,
    // and it is cleared by that first reply.
    m_identityQueryPending = true;
    sendCommand(kIdentityCommand);
}

void BootProtocol::requestVersion()
{
    // Stays set until a reply passes isVersionReply, so unrelated traffic in between does not
    // clear it.
    m_versionQueryPending = true;
    sendCommand(kVersionCommand);
}

void BootProtocol::requestReboot()
{
    sendCommand(kRebootCommand);
}

void BootProtocol::startUpgrade()
{
    // Refuses with a status message only: no bootUpgradeFinished is emitted and the state stays as
    // it was.
    if (m_firmwareData.isEmpty()) {
        emit bootUpgradeStatus(tr("No firmware loaded"));
        return;
    }
    // The first two characters of the header version name the target device. For example, a
    // version starting "VK" passes against an expected type "VK", and the check is skipped when
    // either side is empty.
    const QString fwIdentity = m_firmwareInfo.version.left(2);
    diagnostic(QStringLiteral("[BOOT] startUpgrade: firmwareVersion: %1\nfwIdentity: %2\n"
                              "expectedDeviceType: %3\ndeviceType: %4")
                   .arg(m_firmwareInfo.version, fwIdentity, m_expectedType, m_deviceType));
    if (!m_expectedType.isEmpty() && !fwIdentity.isEmpty() && m_expectedType != fwIdentity) {
        finish(BootState::Error, false, tr("Firmware identity mismatch"));
        return;
    }

    m_state = BootState::HandshakeDeviceId;
    m_currentSector = 0;
    // Stale bytes are dropped so they cannot match the device ID step. The identity flag is
    // cleared so the device ID reply reaches the state machine instead of judgeBootModeReply.
    m_rawBuffer.clear();
    m_identityQueryPending = false;
    sendCommand(kDevIdCommand);
    m_timer->start(kHandshakeTimeoutMs);
    emit bootUpgradeStatus(tr("Starting upgrade: requesting device ID..."));
}

void BootProtocol::cancelUpgrade()
{
    // Sends nothing to the device; only the local state, timer and sector index are reset.
    m_state = BootState::Idle;
    m_timer->stop();
    m_currentSector = 0;
    emit bootUpgradeFinished(false, tr("Upgrade cancelled by user"));
}

QString BootProtocol::commandTypeWord() const
{
    // Prefers the expected type and falls back to m_deviceType, which starts as "VK".
    return m_expectedType.isEmpty() ? m_deviceType : m_expectedType;
}

void BootProtocol::sendStartCommand()
{
    const QString typeWord = commandTypeWord();
    // payloadSize can come out negative for an image shorter than its header, so it is clamped to
    // 0 before being announced.
    const qint64 payload = qMax<qint64>(0, firmware::payloadSize(m_firmwareData.size()));
    const QString command = QString::fromUtf8(bootcodec::startCommand(payload, typeWord));
    diagnostic(QStringLiteral("[BOOT] Firmware start command: %1, cmdType: %2, headerType: %3, size: %4")
                   .arg(command, typeWord, m_firmwareInfo.type)
                   .arg(payload));
    emit bootUpgradeStatus(tr("Sending firmware size: %1 bytes").arg(payload));
    sendCommand(command);
}

void BootProtocol::sendSector(int index)
{
    // Writes the sector's raw bytes with no diagnostic line, unlike sendCommand.
    m_serial->writeData(firmware::sector(m_firmwareData, index));
}

void BootProtocol::sendNextSector()
{
    // Called after the device acknowledges m_currentSector. With 4 sectors, the ack of sector 0
    // sends sector 1 at 25%. The ack of sector 3 makes the index 4, which is not below 4, so the
    // end command goes out instead.
    ++m_currentSector;
    if (m_currentSector < m_totalSectors) {
        // msleep blocks the thread running this object's event loop for the pause.
        QThread::msleep(kSectorPauseMs);
        sendSector(m_currentSector);
        m_timer->start(kSectorTimeoutMs);
        const int percent = m_currentSector * 100 / m_totalSectors;
        emit bootTransferProgress(m_currentSector, m_totalSectors, percent);
        emit bootUpgradeStatus(tr("Transferring... (%1%)").arg(percent));
        return;
    }
    // Here m_currentSector equals m_totalSectors, which is what onBootTimeout checks in
    // BootFinishing.
    m_state = BootState::BootFinishing;
    sendCommand(kEndCommand);
    m_timer->start(kFinishTimeoutMs);
    emit bootUpgradeStatus(tr("Sending finish command..."));
}

// --- Replies -----------------------------------------------------------------

void BootProtocol::handleRawData(const QByteArray &chunk)
{
    // A pending identity query takes precedence in every state. The chunk is judged whole, without
    // the reply buffer.
    if (m_identityQueryPending) {
        m_identityQueryPending = false;
        judgeBootModeReply(chunk);
        return;
    }
    // Version replies count only while idle. Any other chunk is dropped while the flag stays set.
    if (m_versionQueryPending && m_state == BootState::Idle) {
        const QString text = QString::fromUtf8(chunk).trimmed();
        if (bootcodec::isVersionReply(text)) {
            m_versionQueryPending = false;
            emit deviceVersionReceived(text);
        }
        return;
    }
    if (m_state == BootState::Idle)
        return;
    // The buffer accumulates across reads, so a reply split over several chunks is still found.
    m_rawBuffer.append(chunk);
    runRawStateMachine();
}

void BootProtocol::runRawStateMachine()
{
    if (m_state == BootState::HandshakeIdentity)
        diagnostic(QStringLiteral("[BOOT RAW] HandshakeIdentity, expectedType: %1").arg(m_expectedType));

    // findRawReply chooses the expected reply by state. Each branch consumes up to reply.end
    // before acting, so the same bytes cannot match twice.
    const RawReply reply = bootcodec::findRawReply(m_state, m_rawBuffer.bytes());
    switch (reply.kind) {
    case RawReply::None:
        return;
    case RawReply::DeviceId:
        m_rawBuffer.consume(reply.end);
        m_deviceId = bootcodec::deviceIdText(reply.payload);
        emit bootHandshakeProgress(tr("Device ID"), m_deviceId);
        m_state = BootState::HandshakeIdentity;
        sendCommand(kIdentityCommand);
        m_timer->start(kHandshakeTimeoutMs);
        return;
    case RawReply::Identity: {
        m_rawBuffer.consume(reply.end);
        const QString identity = QString::fromLatin1(reply.payload);
        // Only the first two characters of the identity are compared with the expected type.
        if (identityMismatch(identity)) {
            diagnostic(QStringLiteral("[BOOT RAW] *** IDENTITY MISMATCH *** expected: %1, got: %2")
                           .arg(m_expectedType, identity.left(2)),
                       Qt::red);
            finish(BootState::Error, false, tr("Firmware identity mismatch"));
            return;
        }
        emit identityReceived(identity);
        emit bootHandshakeProgress(tr("Identity"), identity);
        m_state = BootState::HandshakeVersion;
        sendCommand(kVersionCommand);
        m_timer->start(kHandshakeTimeoutMs);
        return;
    }
    case RawReply::Version: {
        m_rawBuffer.consume(reply.end);
        emit bootHandshakeProgress(tr("Version"), QString::fromUtf8(reply.payload).trimmed());
        m_state = BootState::BootReadyForTransfer;
        sendStartCommand();
        m_timer->start(kReadyRawTimeoutMs);
        return;
    }
    case RawReply::Ready:
        m_rawBuffer.consume(reply.end);
        emit bootUpgradeStatus(tr("Device ready for firmware transfer"));
        m_state = BootState::BootTransferring;
        sendSector(0);
        m_timer->start(kSectorTimeoutMs);
        return;
    case RawReply::Ack:
        m_rawBuffer.consume(reply.end);
        sendNextSector();
        return;
    case RawReply::Fail:
        m_rawBuffer.consume(reply.end);
        // A FAIL while transferring names the sector; a FAIL at any other step, such as finishing,
        // is reported as a CRC failure.
        if (m_state == BootState::BootTransferring) {
            diagnostic(QStringLiteral("[BOOT RX] FAIL received for sector %1").arg(m_currentSector),
                       Qt::red);
            finish(BootState::Error, false, tr("Transfer failed: %1").arg(m_currentSector));
        } else {
            finish(BootState::Error, false, tr("Upgrade failed: CRC verification error"));
        }
        return;
    case RawReply::End:
        m_rawBuffer.consume(reply.end);
        finish(BootState::Idle, true, tr("Upgrade completed successfully"));
        return;
    // The state and timer stay unchanged, so the current step's timeout still applies after the
    // junk is discarded.
    case RawReply::Unexpected:
        qWarning().noquote() << QStringLiteral("[BOOT] Unexpected response in %1:")
                                    .arg(QLatin1String(stateName(m_state)))
                             << QString::fromUtf8(m_rawBuffer.bytes()).trimmed();
        m_rawBuffer.consume(reply.end);
        return;
    }
}

void BootProtocol::handleLine(const QByteArray &message)
{
    // Unlike the raw path, version replies are accepted here in any state. A message that is not a
    // version reply falls through to the checks below.
    if (m_versionQueryPending) {
        const QString text = QString::fromUtf8(message).trimmed();
        if (bootcodec::isVersionReply(text)) {
            m_versionQueryPending = false;
            emit deviceVersionReceived(text);
            return;
        }
    }
    if (m_identityQueryPending) {
        m_identityQueryPending = false;
        judgeBootModeReply(message);
        return;
    }
    if (m_state == BootState::Idle)
        return;

    const QString text = QString::fromUtf8(message).trimmed();
    diagnostic(QStringLiteral("[BOOT RX] %1 (state: %2)").arg(text).arg(int(m_state)));
    const LineReply reply = bootcodec::classifyLine(m_state, message);
    // An ignored line leaves the timer running for the reply the step is still waiting for.
    if (reply == LineReply::Ignored)
        return;
    // The raw handler saw these bytes first; if it acted on them, this is the
    // same reply once more and must not act again.
    if (!m_rawBuffer.takeLine(message))
        return;

    // Stopped before any branch runs; the branches that continue re-arm it for their next reply.
    m_timer->stop();
    switch (reply) {
    case LineReply::Ignored:
        return;
    case LineReply::Identity:
    case LineReply::BadIdentity:
        diagnostic(QStringLiteral("[BOOT] HandshakeIdentity response: %1, expectedType: %2, "
                                  "currentDeviceType: %3")
                       .arg(text, m_expectedType, m_deviceType));
        if (reply == LineReply::BadIdentity) {
            finish(BootState::Error, false, tr("Invalid identity response: %1").arg(text));
        } else if (identityMismatch(text)) {
            finish(BootState::Error, false, tr("Firmware identity mismatch"));
        } else {
            emit identityReceived(text);
            emit bootHandshakeProgress(tr("Identity"), text);
            m_state = BootState::HandshakeVersion;
            sendCommand(kVersionCommand);
            m_timer->start(kHandshakeTimeoutMs);
        }
        return;
    case LineReply::Version:
        emit bootHandshakeProgress(tr("Version"), text);
        m_state = BootState::BootReadyForTransfer;
        sendStartCommand();
        m_timer->start(kReadyLineTimeoutMs);
        return;
    case LineReply::Ready:
        emit bootUpgradeStatus(tr("Device ready for firmware transfer"));
        m_state = BootState::BootTransferring;
        sendSector(0);
        m_timer->start(kSectorTimeoutMs);
        return;
    case LineReply::NotReady:
        finish(BootState::Error, false, tr("Device not ready: %1").arg(text));
        return;
    case LineReply::Ack:
        sendNextSector();
        return;
    case LineReply::Fail:
        if (m_state == BootState::BootTransferring)
            finish(BootState::Error, false, tr("Transfer failed") + QString::number(m_currentSector));
        else
            finish(BootState::Error, false, tr("Upgrade failed: CRC verification error"));
        return;
    case LineReply::End:
        finish(BootState::Idle, true, tr("Upgrade completed successfully"));
        return;
    case LineReply::UnexpectedFinish:
        finish(BootState::Error, false, tr("Unexpected finish response: %1").arg(text));
        return;
    }
}

// Each handshake or transfer step maps to its own message, and every case except a completed
// finish ends in Error.
void BootProtocol::onBootTimeout()
{
    QString text;
    switch (m_state) {
    case BootState::HandshakeDeviceId:
        text = tr("Timeout: Device ID request");
        break;
    case BootState::HandshakeIdentity:
        text = tr("Timeout: Identity confirmation");
        break;
    case BootState::HandshakeVersion:
        text = tr("Timeout: Version request");
        break;
    case BootState::BootReadyForTransfer:
        text = tr("Timeout: Waiting for transfer ready");
        break;
    case BootState::BootTransferring:
        text = tr("Timeout: %1 transfer").arg(m_currentSector);
        break;
    case BootState::BootFinishing:
        // Some bootloaders restart into the new firmware without a word.
        if (m_currentSector >= m_totalSectors) {
            finish(BootState::Idle, true, tr("Upgrade completed successfully (device rebooting)"));
            return;
        }
        text = tr("Timeout: Finish confirmation");
        break;
    case BootState::Idle:
    case BootState::Error:
        text = tr("Timeout: Unknown state");
        break;
    }
    finish(BootState::Error, false, text);
}

void BootProtocol::judgeBootModeReply(const QByteArray &bytes)
{
    // A boot reply whose identity matches, or any identity when no type is expected, reports boot
    // mode. A mismatch reports not-boot and a failed upgrade without changing m_state.
    const bootcodec::BootModeReply reply = bootcodec::judgeBootModeReply(bytes);
    switch (reply.kind) {
    case bootcodec::BootModeReply::Boot: {
        const QString prefix = reply.identity.left(2);
        diagnostic(QStringLiteral("[BOOT Detect] Mode detected: %1, expectedType: %2")
                       .arg(reply.identity, m_expectedType));
        if (!identityMismatch(reply.identity)) {
            emit identityReceived(reply.identity);
            emit bootModeDetected(true);
            return;
        }
        diagnostic(QStringLiteral("[BOOT Detect] *** MISMATCH *** expected: %1, got: %2")
                       .arg(m_expectedType, prefix),
                   Qt::red);
        emit bootModeDetected(false);
        emit bootUpgradeFinished(false, tr("Firmware identity mismatch"));
        return;
    }
    case bootcodec::BootModeReply::Reset:
        emit systemRebootReplyReceived();
        return;
    case bootcodec::BootModeReply::Other:
        emit bootModeDetected(false);
        return;
    }
}

bool BootProtocol::identityMismatch(const QString &identity) const
{
    // An empty expected type accepts any identity. Otherwise only the first two characters count,
    // so "VKA1" against "VK" is no mismatch.
    return !m_expectedType.isEmpty() && m_expectedType != identity.left(2);
}

void BootProtocol::finish(BootState state, bool success, const QString &message)
{
    // The timer is stopped first so no late timeout can fire. The state is set before the emit so
    // that slots already see the final state.
    m_timer->stop();
    m_state = state;
    emit bootUpgradeFinished(success, message);
}

void BootProtocol::diagnostic(const QString &text, const QColor &color)
{
    // Diagnostics are emitted only while the global debugLogEnabled flag is set.
    if (debugLogEnabled)
        emit bootMainLogSignal(text, color);
}
