#include "firmware/firmwarecontroller.h"

#include "app/debugflags.h"
#include "device/deviceservice.h"
#include "firmware/bootprotocol.h"
#include "firmware/upgradereplies.h"
#include "serial/serialmanager.h"
#include "ui/textrules.h"

#include <QSignalBlocker>

#include <algorithm>
#include <QTimer>

namespace {

const QString kDevIdCommand = QStringLiteral("VK_Dev_ID");
const QString kVersionCommand = QStringLiteral("VK_version");
constexpr qsizetype kDeviceIdSize = 12;

QTimer *makeTimer(QObject *parent, const char *name, bool singleShot)
{
    auto *timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setSingleShot(singleShot);
    return timer;
}

} // namespace

FirmwareController::FirmwareController(DeviceService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_serial(service->serialManager())
    , m_searchTimer(makeTimer(this, "searchTimer", false))
    , m_confirmTimer(makeTimer(this, "confirmTimer", true))
    , m_bootStartTimer(makeTimer(this, "bootStartTimer", true))
    , m_resetDelayTimer(makeTimer(this, "resetDelayTimer", true))
    , m_portSettleTimer(makeTimer(this, "portSettleTimer", true))
    , m_rebootDelayTimer(makeTimer(this, "rebootDelayTimer", true))
{
    qRegisterMetaType<FirmwareController::Status>("FirmwareController::Status");
    qRegisterMetaType<FirmwareController::ButtonsState>("FirmwareController::ButtonsState");
    qRegisterMetaType<FirmwareController::NotificationType>("FirmwareController::NotificationType");

    m_searchTimer->setInterval(SearchIntervalMs);

    connect(m_service, &DeviceService::bootFirmwareLoaded, this,
            &FirmwareController::onBootFirmwareLoaded);
    connect(m_service, &DeviceService::bootHandshakeProgress, this,
            &FirmwareController::onBootHandshakeProgress);
    connect(m_service, &DeviceService::bootTransferProgress, this,
            &FirmwareController::onBootTransferProgress);
    connect(m_service, &DeviceService::bootUpgradeStatus, this,
            &FirmwareController::onBootUpgradeStatus);
    connect(m_service, &DeviceService::bootUpgradeFinished, this,
            &FirmwareController::onBootUpgradeFinished);
    connect(m_service, &DeviceService::bootModeDetected, this,
            &FirmwareController::onBootModeDetected);
    connect(m_service, &DeviceService::firmwareDownloadProgress, this,
            &FirmwareController::onFirmwareDownloadProgress);
    connect(m_service, &DeviceService::firmwareCheckResult, this,
            &FirmwareController::onFirmwareCheckResult);
    connect(m_service, &DeviceService::firmwareDownloadFinished, this,
            &FirmwareController::onFirmwareDownloadFinished);
    connect(m_service, &DeviceService::firmwareDownloadError, this,
            &FirmwareController::onFirmwareDownloadError);
    connect(m_serial, &SerialManager::disconnected, this, &FirmwareController::onDisconnected);
    connect(m_serial, &SerialManager::rawDataReceived, this,
            &FirmwareController::onRawDataReceived);
    connect(m_searchTimer, &QTimer::timeout, this, &FirmwareController::onReconnectTimeout);
    connect(m_confirmTimer, &QTimer::timeout, this, &FirmwareController::onBootConfirmTimeout);
    connect(m_bootStartTimer, &QTimer::timeout, this, &FirmwareController::onBootStartDelayElapsed);
    connect(m_resetDelayTimer, &QTimer::timeout, this, &FirmwareController::onResetDelayElapsed);
    connect(m_portSettleTimer, &QTimer::timeout, this, &FirmwareController::onPortSettled);
    connect(m_rebootDelayTimer, &QTimer::timeout, this, &FirmwareController::onRebootDelayElapsed);
}

BootProtocol *FirmwareController::boot() const
{
    return m_service->bootProtocol();
}

// The identity query runs a nested event loop; a second operation started
// from inside it would run two workflows on one device.
QString FirmwareController::queryDeviceIdentity()
{
    m_queryingIdentity = true;
    const QString identity = m_service->queryIdentity(IdentityQueryTimeoutMs);
    m_queryingIdentity = false;
    return identity;
}

// --- Images ------------------------------------------------------------------

bool FirmwareController::loadFirmwareFile(const QString &path)
{
    // The boot protocol would send the new image's sectors into a transfer
    // that began with the old one.
    if (m_upgrading) {
        qWarning("[Upgrade] Firmware file not loaded: an upgrade is running");
        return false;
    }
    m_firmwarePath = path;
    emit firmwarePathChanged(path);
    const bool loaded = boot()->loadFirmware(path);
    if (loaded) {
        emit statusChanged(FirmwareLoaded);
        buttonsReady();
    } else {
        emit statusChanged(FirmwareLoadFailed);
        buttonsNotLoaded();
    }
    return loaded;
}

void FirmwareController::checkFirmwareUpdate(bool notifyOnDownload)
{
    if (m_upgrading || m_queryingIdentity)
        return;
    if (!m_serial->isOpen()) {
        emit statusChanged(CheckFailed);
        emit notification(Warning, tr("Check failed"), tr("Please connect device first"));
        buttonsReady();
        return;
    }
    if (queryDeviceIdentity().isEmpty()) {
        emit statusChanged(CheckFailed);
        emit notification(Warning, tr("Check failed"),
                          tr("Failed to get device identity. Please check device connection."));
        buttonsReady();
        return;
    }
    m_notifyAfterDownload = notifyOnDownload;
    // Asked for by the Download button: what it fetches waits for Start.
    m_autoStartAfterDownload = false;
    m_checkPending = true;
    emit statusChanged(CheckingUpdate);
    buttonsChecking();
    m_service->queryFirmwareCatalogue();
}

void FirmwareController::downloadNewFirmware(const QString &version, const QString &url)
{
    if (m_upgrading || m_queryingIdentity)
        return;
    if (!m_serial->isOpen()) {
        emit statusChanged(CheckFailed);
        emit notification(Warning, tr("Download failed"), tr("Please connect device first"));
        return;
    }
    if (queryDeviceIdentity().isEmpty()) {
        emit statusChanged(CheckFailed);
        emit notification(Warning, tr("Download failed"),
                          tr("Failed to get device identity. Please check device connection."));
        return;
    }
    m_autoStartAfterDownload = true;
    m_notifyAfterDownload = false;
    emit firmwarePathChanged(QStringLiteral("Downloading..."));
    emit statusChanged(DownloadingFirmware, version);
    buttonsDownloadingForUpgrade();
    m_downloadPending = true;
    m_service->downloadFirmware(url);
}

void FirmwareController::onFirmwareCheckResult(int code, QString version, QString url, QString desc)
{
    emit firmwareCheckResult(code, version, url, desc);
    if (!m_checkPending)
        return;
    m_checkPending = false;
    // Started before the upgrade; a download now would swap the image the
    // running transfer is sending.
    if (m_upgrading)
        return;
    if (code != 0) {
        emit statusChanged(CheckFailed);
        buttonsReady();
        return;
    }
    if (url.isEmpty()) {
        emit statusChanged(AlreadyLatest);
        buttonsReady();
        return;
    }
    emit statusChanged(Downloading, version);
    // The finished download replaces the boot protocol's image; an upgrade
    // started meanwhile would change images halfway through.
    buttonsDownloadingForUpgrade();
    m_downloadPending = true;
    m_service->downloadFirmware(url);
}

void FirmwareController::onFirmwareDownloadProgress(int percent)
{
    emit downloadProgress(percent);
    emit statusChanged(percent < 100 ? Downloading : DownloadComplete);
}

void FirmwareController::onFirmwareDownloadFinished(QString filePath)
{
    m_downloadPending = false;
    m_firmwarePath = filePath;
    emit firmwarePathChanged(tr("Downloaded (ready to upgrade)"));
    emit statusChanged(DownloadComplete);
    buttonsReady();
    if (m_autoStartAfterDownload) {
        m_autoStartAfterDownload = false;
        emit autoStartUpgradeRequested();
    } else if (m_notifyAfterDownload) {
        emit notification(Info, tr("Download Complete"), tr("Firmware downloaded, click Start Upgrade"));
        m_notifyAfterDownload = false;
    }
}

void FirmwareController::onFirmwareDownloadError(QString error)
{
    m_downloadPending = false;
    // The request that wanted an automatic start has failed; a later download
    // must not start an upgrade nobody asked for.
    m_autoStartAfterDownload = false;
    m_notifyAfterDownload = false;
    emit statusChanged(Custom, tr("Download failed"));
    buttonsReady();
    emit firmwareDownloadError(error);
}

void FirmwareController::onBootFirmwareLoaded(FirmwareInfo info)
{
    emit firmwareInfoLoaded(stripVersion(info.version),
                            uint(qMax(0, info.fileSize)) / 1024);
}

// --- Upgrade -----------------------------------------------------------------

void FirmwareController::startUpgrade()
{
    if (m_upgrading || m_queryingIdentity)
        return;
    if (debugLogEnabled) {
        emit m_service->deviceMainLog(
            QStringLiteral("[Upgrade] START: identity=%1, deviceType=%2, fwType=%3")
                .arg(m_service->deviceIdentity(), m_service->deviceType(),
                     m_service->recordedFirmwareType()));
    }
    if (!m_serial->isOpen()) {
        emit statusChanged(UpgradeFailed);
        emit notification(Error, tr("Upgrade failed"), tr("Please connect device first"));
        return;
    }
    if (m_downloadPending) {
        qWarning("[Upgrade] Not started: the firmware download has not finished");
        return;
    }
    // Without an image the bootloader exchange never begins, and the device
    // would be left in its bootloader with nothing to take.
    if (boot()->firmwareData().isEmpty()) {
        emit statusChanged(UpgradeFailed);
        emit notification(Error, tr("Upgrade failed"), tr("No firmware loaded"));
        return;
    }
    if (queryDeviceIdentity().isEmpty()) {
        emit statusChanged(UpgradeFailed);
        emit notification(Error, tr("Upgrade failed"),
                          tr("Failed to get device identity. Please check device connection."));
        return;
    }
    const QString deviceType = m_service->deviceType();
    const QString imageType = m_service->recordedFirmwareType();
    if (!imageType.isEmpty() && imageType != deviceType) {
        emit statusChanged(UpgradeFailed);
        emit notification(Error, tr("Type mismatch"),
                          tr("Firmware type (%1) does not match device type (%2)")
                              .arg(imageType, deviceType));
        return;
    }

    // A reconnection left from an earlier upgrade must not act on this one.
    stopAllTimers();
    m_upgrading = true;
    m_phase = Phase::Idle;
    m_rxBuffer.clear();
    m_confirmRetries = 0;
    m_testPortName.clear();
    m_savedPortName.clear();
    // The device being upgraded is the one on the open port; a number kept
    // from an earlier upgrade could lead the search to another device.
    m_savedSerialNumber = m_serial->serialNumber();
    m_service->setUpgrading(true);
    m_serial->setIgnoreResourceError(true);
    emit transferProgress(0);
    buttonsUpgrading();
    beginDeviceProbe();
}

void FirmwareController::beginDeviceProbe()
{
    if (!m_serial->isOpen()) {
        endUpgrade(false, QStringLiteral("Not connected"));
        return;
    }
    m_phase = Phase::AwaitDeviceId;
    m_rxBuffer.clear();
    emit statusChanged(Connecting);
    boot()->sendCommand(kDevIdCommand);
    m_confirmTimer->start(DeviceIdTimeoutMs);
}

void FirmwareController::onRawDataReceived(QByteArray data)
{
    // Only the waits below read the device's bytes; anything else would pile
    // up here for as long as the application runs.
    switch (m_phase) {
    case Phase::AwaitDeviceId:
        m_rxBuffer.append(data);
        if (m_rxBuffer.size() < kDeviceIdSize)
            return;
        m_rxBuffer.remove(0, kDeviceIdSize);
        m_phase = Phase::AwaitIdentity;
        m_confirmRetries = 0;
        m_confirmTimer->start(IdentityTimeoutMs);
        // The boot protocol judges the next message it sees as the answer.
        // The lines cut from this very chunk come after us, so the query goes
        // out once the chunk has been handed round.
        m_identityRequestQueued = true;
        QMetaObject::invokeMethod(this, &FirmwareController::sendIdentityRequest,
                                  Qt::QueuedConnection);
        return;
    case Phase::AwaitVersion:
        m_rxBuffer.append(data);
        if (const auto version = upgradereplies::takeVersionReply(m_rxBuffer))
            onVersionReply(*version);
        return;
    case Phase::AwaitReset:
        m_rxBuffer.append(data);
        if (upgradereplies::holdsResetReply(m_rxBuffer))
            onResetConfirmed();
        return;
    case Phase::Idle:
    case Phase::AwaitIdentity:
    case Phase::SearchingBootPort:
    case Phase::SearchingSystemPort:
        return;
    }
}

void FirmwareController::sendIdentityRequest()
{
    if (!m_identityRequestQueued)
        return;
    m_identityRequestQueued = false;
    if (m_upgrading && m_phase == Phase::AwaitIdentity)
        boot()->requestIdentity();
}

void FirmwareController::onBootModeDetected(bool isBoot)
{
    // Only the answer to our own identity request counts.
    if (!m_upgrading || m_phase != Phase::AwaitIdentity || m_verdictQueued)
        return;
    m_confirmTimer->stop();
    // The chunk that carried the verdict reaches onRawDataReceived after the
    // boot protocol; acted on at once, it would be read as the version reply.
    m_verdictQueued = true;
    QMetaObject::invokeMethod(
        this, [this, isBoot] { applyVerdict(isBoot); }, Qt::QueuedConnection);
}

void FirmwareController::applyVerdict(bool isBoot)
{
    if (!m_verdictQueued)
        return;
    m_verdictQueued = false;
    if (!m_upgrading || m_phase != Phase::AwaitIdentity)
        return;
    m_rxBuffer.clear();
    if (isBoot) {
        m_phase = Phase::Idle;
        m_testPortName.clear();
        emit statusChanged(BootModeDetected);
        m_bootStartTimer->start(BootStartDelayMs);
        return;
    }
    m_phase = Phase::AwaitVersion;
    emit statusChanged(GettingVersion);
    boot()->sendCommand(kVersionCommand);
    m_confirmTimer->start(VersionTimeoutMs);
}

void FirmwareController::onBootStartDelayElapsed()
{
    if (!m_upgrading || m_phase != Phase::Idle)
        return;
    emit statusChanged(StartingUpgrade);
    boot()->startUpgrade();
}

void FirmwareController::onVersionReply(const QString &version)
{
    m_deviceVersion = version;
    emit deviceVersionDetected(stripVersion(version));
    m_phase = Phase::AwaitReset;
    m_savedPortName = m_serial->isOpen() ? m_serial->portName() : QString();
    const QString number = m_serial->serialNumberOfPort(m_savedPortName);
    if (!m_savedPortName.isEmpty() && !number.isEmpty())
        m_savedSerialNumber = number;
    boot()->requestReboot();
    emit statusChanged(RebootingToBoot);
    // m_confirmTimer keeps running: the reset must come within the time armed
    // for the version request.
}

void FirmwareController::onBootConfirmTimeout()
{
    switch (m_phase) {
    case Phase::AwaitDeviceId:
        if (m_confirmRetries == 0) {
            m_confirmRetries = 1;
            m_rxBuffer.clear();
            boot()->sendCommand(kDevIdCommand);
            m_confirmTimer->start(DeviceIdTimeoutMs);
            return;
        }
        if (!m_testPortName.isEmpty()) {
            verificationFailed();
            return;
        }
        emit statusChanged(NoDeviceResponse);
        emit notification(Error, tr("Connection Failed"),
                          tr("Device did not respond. Check connection and retry."));
        break;
    case Phase::AwaitIdentity:
        emit statusChanged(NoResponse);
        emit notification(
            Error, tr("Timeout"),
            tr("Device did not respond to identity check. Enter upgrade mode manually and retry."));
        break;
    case Phase::AwaitVersion:
        emit statusChanged(VersionFailed);
        emit notification(Error, tr("Connection Failed"),
                          tr("Failed to get device version. Check connection and retry."));
        break;
    case Phase::AwaitReset:
        // The user must learn that the upgrade stopped, and that the device
        // may need to be put into upgrade mode by hand.
        emit statusChanged(NoResponse);
        emit notification(Error, tr("Timeout"),
                          tr("Device did not confirm the reboot. Check connection and retry."));
        break;
    case Phase::Idle:
        // Nothing waits for a reply.
        return;
    case Phase::SearchingBootPort:
    case Phase::SearchingSystemPort:
        break;
    }
    endWorkflow();
}

void FirmwareController::endWorkflow()
{
    m_phase = Phase::Idle;
    stopAllTimers();
    m_upgrading = false;
    releaseDevice();
    announceIfGone();
    buttonsReady();
}

void FirmwareController::onBootUpgradeFinished(bool success, QString message)
{
    // A boot exchange that this workflow did not start (or one already ended
    // here) reports nothing to the user.
    if (!m_upgrading)
        return;
    endUpgrade(success, message);
}

void FirmwareController::endUpgrade(bool success, const QString &message)
{
    m_upgrading = false;
    stopAllTimers();
    m_service->setUpgrading(false);
    buttonsReady();
    if (success) {
        emit transferProgress(100);
        emit statusChanged(UpgradeSucceeded);
        emit upgradeFinished(true, message);
        beginSystemReconnect();
        return;
    }
    m_phase = Phase::Idle;
    m_savedPortName.clear();
    releaseDevice();
    announceIfGone();
    emit statusChanged(UpgradeFailed);
    emit upgradeFinished(false, message);
}

void FirmwareController::cancelUpgrade()
{
    if (!m_upgrading)
        return;
    stopAllTimers();
    // Its bootUpgradeFinished ends the upgrade here at once.
    boot()->cancelUpgrade();
    m_service->setUpgrading(false);
    m_upgrading = false;
    m_phase = Phase::Idle;
    m_savedPortName.clear();
    m_serial->setIgnoreResourceError(false);
    buttonsReady();
}

// Every ending hands the link back to the rest of the application: the
// service and the serial manager stop treating the device as rebooting, and
// the boot protocol, which withholds all traffic from the other protocols
// while it is not idle, is made idle again (quietly: the exchange has been
// reported already).
void FirmwareController::releaseDevice()
{
    m_service->setUpgrading(false);
    m_serial->setIgnoreResourceError(false);
    if (boot()->state() != BootState::Idle) {
        const QSignalBlocker quiet(boot());
        boot()->cancelUpgrade();
    }
    m_testPortName.clear();
    m_identityRequestQueued = false;
    m_verdictQueued = false;
}

// A device lost while its loss was being ignored left the port closed, or
// open on a device the system no longer lists, without a word. Close it and
// say so now, so that nobody goes on talking to a port that is gone.
void FirmwareController::announceIfGone()
{
    if (!m_serial->isOpen()) {
        closeOwnPort();
        return;
    }
    const QString name = m_serial->portName();
    const QList<PortEntry> ports = SerialManager::listPorts();
    const bool listed = std::any_of(ports.cbegin(), ports.cend(),
                                    [&name](const PortEntry &port) { return port.portName == name; });
    if (!listed)
        closeOwnPort();
}

// --- Port search ---------------------------------------------------------------

void FirmwareController::onResetConfirmed()
{
    m_rxBuffer.clear();
    m_confirmTimer->stop();
    closeOwnPort();
    m_resetDelayTimer->start(ResetToSearchDelayMs);
}

void FirmwareController::onResetDelayElapsed()
{
    if (!m_upgrading || m_phase != Phase::AwaitReset)
        return;
    m_phase = Phase::SearchingBootPort;
    emit statusChanged(SearchingUpgradePort);
    m_searchTicks = 0;
    m_openFailures = 0;
    m_searchTimer->start(SearchIntervalMs);
}

void FirmwareController::onReconnectTimeout()
{
    if (m_phase != Phase::SearchingBootPort && m_phase != Phase::SearchingSystemPort) {
        m_searchTimer->stop();
        return;
    }
    if (m_searchTicks >= SearchTickLimit) {
        giveUpSearch();
        return;
    }
    ++m_searchTicks;
    if (m_savedSerialNumber.isEmpty())
        return;
    const QString name = m_serial->findPortBySerialNumber(m_savedSerialNumber);
    if (name.isEmpty())
        return;
    if (m_serial->isOpen() && m_serial->portName() == name)
        return;

    closeOwnPort();
    if (openOwnPort(name)) {
        m_searchTimer->stop();
        emit statusChanged(TestingPort);
        m_settlingPortName = name;
        m_portSettleTimer->start(PortSettleMs);
        return;
    }
    if (++m_openFailures < OpenFailureLimit)
        return;
    m_openFailures = 0;
    m_searchTimer->stop();
    m_phase = Phase::Idle;
    m_upgrading = false;
    releaseDevice();
    announceIfGone();
    emit statusChanged(PortOpenFailed);
    emit notification(
        Warning, tr("Error"),
        tr("Failed to open port %1 after 3 attempts. Please check the port and retry.").arg(name));
    buttonsReady();
}

void FirmwareController::giveUpSearch()
{
    m_searchTimer->stop();
    m_upgrading = false;
    const Phase was = m_phase;
    m_phase = Phase::Idle;
    releaseDevice();
    announceIfGone();
    QString text;
    if (was == Phase::SearchingSystemPort) {
        emit statusChanged(SystemPortNotFound);
        text = tr("The upgrade did not find the device port.\nPlease refresh ports and reconnect manually.");
    } else {
        emit statusChanged(UpgradePortNotFound);
        text = tr("Upgrade port not found after reboot.\nPlease enter upgrade mode manually and retry.");
    }
    emit notification(Warning, tr("Timeout"), text);
    buttonsReady();
}

void FirmwareController::onPortSettled()
{
    const QString name = m_settlingPortName;
    // After a cancel or an abort there is no search to go back to.
    if (m_phase != Phase::SearchingBootPort && m_phase != Phase::SearchingSystemPort)
        return;
    if (!m_serial->isOpen() || m_serial->portName() != name) {
        m_searchTimer->start(SearchIntervalMs);
        return;
    }
    if (m_phase == Phase::SearchingBootPort) {
        m_rxBuffer.clear();
        m_confirmRetries = 0;
        m_testPortName = name;
        m_phase = Phase::AwaitDeviceId;
        emit statusChanged(VerifyingBootMode);
        boot()->sendCommand(kDevIdCommand);
        m_confirmTimer->start(DeviceIdTimeoutMs);
        return;
    }
    emit statusChanged(ConnectedToSystem);
    m_phase = Phase::Idle;
    m_savedPortName.clear();
    m_savedSerialNumber.clear();
    m_serial->setIgnoreResourceError(false);
    emit reconnectedToSystem(name);
    emit notification(Info, tr("Reconnected"), tr("Successfully reconnected to device port"));
}

void FirmwareController::verificationFailed()
{
    closeOwnPort();
    m_testPortName.clear();
    m_phase = Phase::SearchingBootPort;
    m_searchTimer->start(SearchIntervalMs);
    emit statusChanged(SearchingNextPort);
}

void FirmwareController::onDisconnected()
{
    // The search's own closes and failed opens are part of the search; only
    // a port that somebody else took away starts it afresh.
    if (m_ownPortCalls > 0 || m_phase != Phase::SearchingBootPort)
        return;
    emit statusChanged(SearchingUpgradePort);
    m_searchTicks = 0;
    m_openFailures = 0;
    m_searchTimer->start(SearchIntervalMs);
}

void FirmwareController::beginSystemReconnect()
{
    m_phase = Phase::SearchingSystemPort;
    m_savedPortName = m_serial->isOpen() ? m_serial->portName() : QString();
    if (m_savedSerialNumber.isEmpty() && !m_savedPortName.isEmpty())
        m_savedSerialNumber = m_serial->serialNumberOfPort(m_savedPortName);
    // The bootloader may have rebooted, and its port gone, already.
    if (m_savedSerialNumber.isEmpty())
        m_savedSerialNumber = m_serial->serialNumber();
    if (m_serial->isOpen())
        closeOwnPort();
    emit statusChanged(WaitingForReboot);
    m_rebootDelayTimer->start(SuccessToSearchDelayMs);
}

void FirmwareController::onRebootDelayElapsed()
{
    if (m_phase != Phase::SearchingSystemPort)
        return;
    emit statusChanged(SearchingSystemPortStatus);
    m_searchTicks = 0;
    m_searchTimer->start(SearchIntervalMs);
}

void FirmwareController::abortReconnect()
{
    // Only a reconnection is abandoned quietly; an upgrade is cancelled.
    if (m_upgrading) {
        cancelUpgrade();
        return;
    }
    stopAllTimers();
    m_phase = Phase::Idle;
    m_savedPortName.clear();
    releaseDevice();
}

void FirmwareController::closeOwnPort()
{
    ++m_ownPortCalls;
    m_serial->closePort();
    --m_ownPortCalls;
}

bool FirmwareController::openOwnPort(const QString &name)
{
    ++m_ownPortCalls;
    const bool opened = m_serial->openPort(name, BaudRate);
    --m_ownPortCalls;
    return opened;
}

void FirmwareController::stopAllTimers()
{
    for (QTimer *timer : {m_searchTimer, m_confirmTimer, m_bootStartTimer, m_resetDelayTimer,
                          m_portSettleTimer, m_rebootDelayTimer}) {
        timer->stop();
    }
}

// --- Boot protocol reports ---------------------------------------------------

void FirmwareController::onBootHandshakeProgress(QString step, QString response)
{
    Q_UNUSED(step)
    Q_UNUSED(response)
    emit statusChanged(Connecting);
}

void FirmwareController::onBootTransferProgress(int sectorIndex, int totalSectors, int percent)
{
    Q_UNUSED(sectorIndex)
    Q_UNUSED(totalSectors)
    emit transferProgress(percent);
}

void FirmwareController::onBootUpgradeStatus(QString status)
{
    switch (upgradereplies::classifyBootStatus(status)) {
    case upgradereplies::BootText::Handshake:
        emit statusChanged(Connecting);
        return;
    case upgradereplies::BootText::Transfer:
        emit statusChanged(Transferring);
        return;
    case upgradereplies::BootText::Finish:
        emit statusChanged(Finishing);
        return;
    case upgradereplies::BootText::Other:
        emit statusChanged(Custom, status);
        return;
    }
}

// --- Buttons -----------------------------------------------------------------

void FirmwareController::emitButtons(bool start, bool cancel, bool select, bool close, bool download)
{
    ButtonsState state;
    state.startEnabled = start;
    state.cancelEnabled = cancel;
    state.selectEnabled = select;
    state.closeEnabled = close;
    state.downloadEnabled = download;
    emit buttonsStateChanged(state);
}

void FirmwareController::buttonsReady()
{
    emitButtons(true, false, true, true, true);
}

void FirmwareController::buttonsNotLoaded()
{
    emitButtons(false, false, true, true, true);
}

void FirmwareController::buttonsChecking()
{
    emitButtons(true, false, true, true, false);
}

void FirmwareController::buttonsDownloadingForUpgrade()
{
    emitButtons(false, false, false, true, false);
}

void FirmwareController::buttonsUpgrading()
{
    emitButtons(false, true, false, false, false);
}
