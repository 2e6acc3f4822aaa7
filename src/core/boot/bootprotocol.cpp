/*
 * Drives a bootloader upgrade as a state machine over m_state. startUpgrade sends "VK_Dev_ID".
 * Each reply that handleRawData takes from the session reader goes to act, which sends the next
 * command or sector and restarts the single reply timer. This goes on until finish stores Idle or
 * Error and emits the verdict. The steps run device ID, identity, version, start command, sectors
 * acknowledged one by one, then "VK_end". A second timer closes a version reply that has no line
 * end, and outside an exchange handleLine and handleWord answer the pending-question flags set by
 * the request methods.
 */
#include "core/boot/bootprotocol.h"

#include "core/boot/firmwareimage.h"
#include "core/common/debugflags.h"
#include "core/serial/serialmanager.h"

#include <QDebug>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <utility>

using Reply = bootcodec::SessionReader::Reply;

namespace {

// Each write of the exchange restarts the one single-shot timer with the deadline for the reply it
// awaits; if it expires, onBootTimeout ends the upgrade.
constexpr int kHandshakeTimeoutMs = 5000;
constexpr int kReadyTimeoutMs = 15000;
constexpr int kSectorTimeoutMs = 15000;
constexpr int kFinishTimeoutMs = 5000;
// The bootloader writes each sector to flash before it reads on; give it a
// moment before the next one arrives.
constexpr unsigned long kSectorPauseMs = 10;

// Each command goes out as its bare UTF-8 bytes through sendCommand, with no line end added.
const QString kDevIdCommand = QStringLiteral("VK_Dev_ID");
const QString kIdentityCommand = QStringLiteral("VK_identity");
const QString kVersionCommand = QStringLiteral("VK_version");
const QString kRebootCommand = QStringLiteral("VK_reboot");
const QString kEndCommand = QStringLiteral("VK_end");

} // namespace

BootProtocol::BootProtocol(SerialManager *serial, QObject *parent)
    : QObject(parent)
    , m_serial(serial)
    , m_timer(new QTimer(this))
    , m_versionQuietTimer(new QTimer(this))
{
    // Registered so that signals carrying these types can cross queued connections.
    qRegisterMetaType<FirmwareInfo>("FirmwareInfo");
    qRegisterMetaType<BootStep>("BootStep");
    m_timer->setObjectName(QStringLiteral("replyTimer"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &BootProtocol::onBootTimeout);
    m_versionQuietTimer->setObjectName(QStringLiteral("versionQuietTimer"));
    m_versionQuietTimer->setSingleShot(true);
    // The interval is fixed here, so each start() in handleRawData restarts the countdown from the
    // latest read.
    m_versionQuietTimer->setInterval(VersionQuietMs);
    connect(m_versionQuietTimer, &QTimer::timeout, this, &BootProtocol::onVersionQuiet);
}

// --- Images ------------------------------------------------------------------

bool BootProtocol::parseFirmwareHeader(const QByteArray &header, FirmwareInfo &info)
{
    // With fewer than 256 bytes nothing is logged or checked.
    if (!firmware::readHeader(header, info))
        return false;
    // The fields are logged before the checks, so a refused header still shows what it held.
    diagnostic(QStringLiteral("[Firmware Header] logo: %1, type: %2, version: %3, binsize: %4, crc: %5")
                   .arg(info.logo, info.type, info.version)
                   .arg(info.binSize)
                   .arg(info.crc));
    // Only the first failing field is warned about, in the order logo, type, version prefix.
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

bool BootProtocol::loadFirmware(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report(tr("Failed to open firmware file: %1").arg(path));
        return false;
    }
    const QByteArray data = file.readAll();
    file.close();

    // A refused file changes nothing: the image loaded before stays whole,
    // with its own record and sector count, and nothing of the refused one
    // can be sent.
    if (data.size() < firmware::HeaderSize) {
        report(tr("Firmware file too small (missing header)"));
        return false;
    }
    FirmwareInfo info;
    if (!parseFirmwareHeader(data.left(firmware::HeaderSize), info)) {
        report(tr("Failed to parse firmware header"));
        return false;
    }
    // The sector count and the record's fileSize are derived from the whole file, header included,
    // when the image is built.
    m_image = FirmwareImage(data, info);
    emit bootFirmwareLoaded(m_image.info());
    report(tr("Firmware loaded: %1 bytes").arg(data.size()));
    return true;
}

void BootProtocol::loadFirmwareData(const QByteArray &data, const QString &version)
{
    FirmwareInfo info;
    // Bytes shorter than the header fail here too and get the default record.
    if (!parseFirmwareHeader(data.left(firmware::HeaderSize), info)) {
        // Downloads are taken whatever their header says; the catalogue
        // vouches for them.
        qWarning("[BOOT] Failed to parse firmware header, using defaults");
        // The default version is built from the command type word, so it starts with the expected
        // type or, without one, the device type.
        info = firmware::defaultRecord(data.size(), commandTypeWord(), version);
    }
    m_image = FirmwareImage(data, info);
    emit bootFirmwareLoaded(m_image.info());
}

// --- Commands ----------------------------------------------------------------

void BootProtocol::sendCommand(const QString &command)
{
    diagnostic(QStringLiteral("[BOOT TX] %1").arg(command));
    m_serial->writeData(command.toUtf8());
}

void BootProtocol::requestIdentity()
{
    // The flag is what lets handleLine or handleWord take the next application-side message as the
    // answer.
    m_identityQueryPending = true;
    sendCommand(kIdentityCommand);
}

void BootProtocol::requestVersion()
{
    m_versionQueryPending = true;
    sendCommand(kVersionCommand);
}

void BootProtocol::requestWorkflowVersion()
{
    // Same command as requestVersion; both flags may be pending at once, and one reply clears
    // each.
    m_workflowVersionPending = true;
    sendCommand(kVersionCommand);
}

void BootProtocol::requestReboot()
{
    m_rebootPending = true;
    sendCommand(kRebootCommand);
}

void BootProtocol::forgetQueries()
{
    // m_versionQueryPending is left set, so the window's version question survives an upgrade
    // start and a bootloader word.
    m_identityQueryPending = false;
    m_rebootPending = false;
    m_workflowVersionPending = false;
}

void BootProtocol::startUpgrade()
{
    if (m_image.isEmpty()) {
        report(tr("No firmware loaded"));
        return;
    }
    // The first two characters of the image's version are compared with the expected type before
    // anything is sent; if either side is empty, the check is skipped.
    const QString fwIdentity = m_image.info().version.left(2);
    diagnostic(QStringLiteral("[BOOT] startUpgrade: firmwareVersion: %1\nfwIdentity: %2\n"
                              "expectedDeviceType: %3\ndeviceType: %4")
                   .arg(m_image.info().version, fwIdentity, m_expectedType, m_deviceType));
    if (!m_expectedType.isEmpty() && !fwIdentity.isEmpty() && m_expectedType != fwIdentity) {
        finish(BootState::Error, false, tr("Firmware identity mismatch"));
        return;
    }

    // The state is set before the write so the first reply is read as the device ID, and the
    // reader is emptied of any earlier exchange's leftovers.
    m_state = BootState::HandshakeDeviceId;
    m_currentSector = 0;
    m_rawBuffer.clear();
    // Pending idle-time questions are dropped so that no message seen during or after the upgrade
    // is taken as their answer.
    forgetQueries();
    sendCommand(kDevIdCommand);
    // A false return means the write already ended the exchange; the progress report is then
    // skipped.
    if (!awaitReply(kHandshakeTimeoutMs))
        return;
    report(tr("Starting upgrade: requesting device ID..."));
}

void BootProtocol::cancelUpgrade()
{
    // The verdict is emitted directly rather than through finish; the reader keeps its bytes until
    // the next startUpgrade clears them.
    m_state = BootState::Idle;
    m_timer->stop();
    m_versionQuietTimer->stop();
    forgetQueries();
    m_currentSector = 0;
    emit bootUpgradeFinished(false, tr("Upgrade cancelled by user"));
}

QString BootProtocol::commandTypeWord() const
{
    // The expected type wins; without one, the device type, which is "VK" unless set otherwise.
    return m_expectedType.isEmpty() ? m_deviceType : m_expectedType;
}

void BootProtocol::sendStartCommand()
{
    const QString typeWord = commandTypeWord();
    const qint64 payload = m_image.payloadSize();
    // Example: a 5000-byte file has a 4744-byte payload, 0x00001288, so with type word "VK" the
    // command is "0x00001288VK_M_K715_version0.99".
    const QString command = QString::fromUtf8(bootcodec::startCommand(payload, typeWord));
    diagnostic(QStringLiteral("[BOOT] Firmware start command: %1, cmdType: %2, headerType: %3, size: %4")
                   .arg(command, typeWord, m_image.info().type)
                   .arg(payload));
    report(tr("Sending firmware size: %1 bytes").arg(payload));
    sendCommand(command);
}

void BootProtocol::sendSector(int index)
{
    // Sector 0 carries the header as well, so the first write is 256 bytes longer than a full
    // later sector.
    m_serial->writeData(m_image.sector(index));
}

// After a write of the exchange: waits for its reply, unless the write
// ended the exchange. A device lost during a write is reported from inside
// it, and whoever hears of the loss may end the upgrade there; a wait armed
// after that would end the next exchange with a stale time-out.
bool BootProtocol::awaitReply(int timeoutMs)
{
    // These are also the states handleRawData ignores, so no timer is left running for an exchange
    // that no longer reads.
    if (m_state == BootState::Idle || m_state == BootState::Error)
        return false;
    m_timer->start(timeoutMs);
    return true;
}

void BootProtocol::sendNextSector()
{
    // Called once per ack, which answers the sector at m_currentSector, so the index moves on
    // before anything is sent.
    ++m_currentSector;
    if (m_currentSector < m_image.sectorCount()) {
        QThread::msleep(kSectorPauseMs);
        sendSector(m_currentSector);
        if (!awaitReply(kSectorTimeoutMs))
            return;
        // Example: a 3-sector image reports 33% after sending sector 1 and 66% after sector 2;
        // 100% is never reported here, since the last sector's ack leads to "VK_end" instead.
        const int percent = m_currentSector * 100 / m_image.sectorCount();
        emit bootTransferProgress(m_currentSector, m_image.sectorCount(), percent);
        report(tr("Transferring... (%1%)").arg(percent));
        return;
    }
    // Reached once every sector has been acked, leaving m_currentSector equal to the sector count,
    // which onBootTimeout reads as a finished transfer.
    m_state = BootState::BootFinishing;
    sendCommand(kEndCommand);
    if (!awaitReply(kFinishTimeoutMs))
        return;
    report(tr("Sending finish command..."), BootStep::Finish);
}

// --- Replies ---------------------------------------------------------------

void BootProtocol::handleRawData(const QByteArray &chunk)
{
    // Reads outside an exchange are dropped, not buffered.
    if (m_state == BootState::Idle || m_state == BootState::Error)
        return;
    m_rawBuffer.append(chunk);
    if (m_state == BootState::HandshakeIdentity)
        diagnostic(QStringLiteral("[BOOT RAW] HandshakeIdentity, expectedType: %1").arg(m_expectedType));
    // Each reply is acted on before the next is looked for: the state it
    // leads to says what the following bytes can be.
    while (m_state != BootState::Idle && m_state != BootState::Error) {
        // The reader is given the state so it knows which words to look for and whether the binary
        // device ID is due.
        const Reply reply = m_rawBuffer.next(m_state);
        if (reply.kind == Reply::None)
            break;
        act(reply);
    }
    // A version reply without a line end is whole once the bootloader falls
    // quiet after it.
    if (m_state == BootState::HandshakeVersion && m_rawBuffer.size() > 0)
        m_versionQuietTimer->start();
}

void BootProtocol::act(const Reply &reply)
{
    // Decoded once for the kinds that carry text; the DeviceId bytes are binary and go through
    // deviceIdText instead.
    const QString text = QString::fromUtf8(reply.bytes);
    switch (reply.kind) {
    case Reply::None:
        return;
    case Reply::DeviceId:
        m_deviceId = bootcodec::deviceIdText(reply.bytes);
        emit bootHandshakeProgress(tr("Device ID"), m_deviceId);
        m_state = BootState::HandshakeIdentity;
        sendCommand(kIdentityCommand);
        // The return value is not needed here: the loop in handleRawData checks the state again
        // before taking the next reply.
        awaitReply(kHandshakeTimeoutMs);
        return;
    case Reply::Identity:
        acceptIdentity(text);
        return;
    case Reply::Ready:
        report(tr("Device ready for firmware transfer"), BootStep::Transfer);
        m_state = BootState::BootTransferring;
        // m_currentSector is still 0 from startUpgrade, so the first ack moves the transfer on to
        // sector 1.
        sendSector(0);
        awaitReply(kSectorTimeoutMs);
        return;
    case Reply::Ack:
        sendNextSector();
        return;
    case Reply::Fail:
        // During the transfer a fail names the index of the sector just sent; in any other state
        // it is reported as a CRC verification error.
        if (m_state == BootState::BootTransferring) {
            diagnostic(QStringLiteral("[BOOT RX] FAIL received for sector %1").arg(m_currentSector),
                       Qt::red);
            finish(BootState::Error, false, tr("Transfer failed: %1").arg(m_currentSector));
        } else {
            finish(BootState::Error, false, tr("Upgrade failed: CRC verification error"));
        }
        return;
    case Reply::End:
        finish(BootState::Idle, true, tr("Upgrade completed successfully"));
        return;
    case Reply::Noise:
        // Let-go bytes only raise a warning; the state stays and the reply timer keeps running
        // from its last start.
        qWarning().noquote() << QStringLiteral("[BOOT] Unexpected response in %1:")
                                    .arg(QLatin1String(bootcodec::stateName(m_state)))
                             << text.trimmed();
        return;
    case Reply::Line:
        break;
    }

    // A whole line that is none of the words the state waits for.
    diagnostic(QStringLiteral("[BOOT RX] %1 (state: %2)").arg(text).arg(int(m_state)));
    switch (m_state) {
    case BootState::HandshakeIdentity:
        diagnostic(QStringLiteral("[BOOT] HandshakeIdentity response: %1, expectedType: %2, "
                                  "currentDeviceType: %3")
                       .arg(text, m_expectedType, m_deviceType));
        // In the identity step, a whole line that is not a reply word ends the exchange.
        finish(BootState::Error, false, tr("Invalid identity response: %1").arg(text));
        return;
    case BootState::HandshakeVersion:
        // In the version step, a whole line is the version itself.
        acceptVersion(text);
        return;
    case BootState::BootReadyForTransfer:
        finish(BootState::Error, false, tr("Device not ready: %1").arg(text));
        return;
    case BootState::BootFinishing:
        finish(BootState::Error, false, tr("Unexpected finish response: %1").arg(text));
        return;
    case BootState::BootTransferring:
        // Whatever else the bootloader says while it takes sectors is no answer.
        return;
    case BootState::Idle:
    case BootState::HandshakeDeviceId:
    case BootState::Error:
        return;
    }
}

void BootProtocol::acceptIdentity(const QString &identity)
{
    // A prefix that disagrees with the expected type stops the exchange before the version is
    // asked.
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
    awaitReply(kHandshakeTimeoutMs);
}

void BootProtocol::acceptVersion(const QString &text)
{
    // Stopped so that a quiet timer armed by an earlier read cannot trigger a second acceptance.
    m_versionQuietTimer->stop();
    emit bootHandshakeProgress(tr("Version"), text);
    m_state = BootState::BootReadyForTransfer;
    sendStartCommand();
    awaitReply(kReadyTimeoutMs);
}

void BootProtocol::onVersionQuiet()
{
    // The state check keeps a late firing from acting once the exchange has moved on or ended.
    if (m_state == BootState::HandshakeVersion && m_rawBuffer.size() > 0)
        acceptVersion(QString::fromUtf8(m_rawBuffer.takeAll()));
}

void BootProtocol::handleLine(const QByteArray &message)
{
    // A version reply is checked first, so while both questions are pending, a version line goes
    // to the version listeners and not to the identity question.
    if (m_versionQueryPending || m_workflowVersionPending) {
        const QString text = QString::fromUtf8(message).trimmed();
        if (bootcodec::isVersionReply(text)) {
            // One reply answers whoever asked.
            if (std::exchange(m_versionQueryPending, false))
                emit deviceVersionReceived(text);
            if (std::exchange(m_workflowVersionPending, false))
                emit workflowVersionReceived(text);
            return;
        }
    }
    // An empty line answers nothing.
    if (m_identityQueryPending && !message.trimmed().isEmpty()) {
        // Only the identity question is cleared here, whereas handleWord clears all three.
        m_identityQueryPending = false;
        judgeBootModeReply(message);
    }
}

void BootProtocol::handleWord(const QByteArray &word)
{
    if (m_identityQueryPending) {
        // Any word answers a pending identity question, and the reboot and workflow version
        // questions are dropped along with it.
        forgetQueries();
        judgeBootModeReply(word);
        return;
    }
    // Without a pending identity question, only "VK_reset" counts, and only while a reboot was
    // requested; other words are ignored.
    if (m_rebootPending && word == "VK_reset") {
        m_rebootPending = false;
        emit systemRebootReplyReceived();
    }
}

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
        // The message names the index of the sector whose ack was awaited.
        text = tr("Timeout: %1 transfer").arg(m_currentSector);
        break;
    case BootState::BootFinishing:
        // Some bootloaders restart into the new firmware without a word.
        if (m_currentSector >= m_image.sectorCount()) {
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
    const bootcodec::BootModeReply reply = bootcodec::judgeBootModeReply(bytes);
    switch (reply.kind) {
    case bootcodec::BootModeReply::Boot: {
        // The first two characters, used only in the mismatch diagnostic.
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
        // The verdict first: whoever asked must not go on to question a
        // device of the wrong type.
        emit bootUpgradeFinished(false, tr("Firmware identity mismatch"));
        emit bootModeDetected(false);
        return;
    }
    case bootcodec::BootModeReply::Reset:
        // A reset reply to the identity question is passed on as a reboot reply, whether or not a
        // reboot was requested.
        emit systemRebootReplyReceived();
        return;
    case bootcodec::BootModeReply::Other:
        // Anything else is reported as not being in boot mode.
        emit bootModeDetected(false);
        return;
    }
}

bool BootProtocol::identityMismatch(const QString &identity) const
{
    // Example: with expected type "RQ", "RQ_boot" passes and "VK_boot" mismatches; an empty
    // expected type accepts any identity.
    return !m_expectedType.isEmpty() && m_expectedType != identity.left(2);
}

void BootProtocol::finish(BootState state, bool success, const QString &message)
{
    // The reply timer is stopped first, so no stale time-out can end a later exchange.
    m_timer->stop();
    m_state = state;
    emit bootUpgradeFinished(success, message);
}

void BootProtocol::report(const QString &status, BootStep step)
{
    emit bootUpgradeStatus(status);
    // One report, two signals: plain text for status displays, and the text with its step for
    // listeners that follow the upgrade's course.
    emit bootUpgradeStep(step, status);
}

void BootProtocol::diagnostic(const QString &text, const QColor &color)
{
    // While debug logging is off, a diagnostic costs only this test.
    if (debugLogEnabled)
        emit bootMainLogSignal(text, color);
}
