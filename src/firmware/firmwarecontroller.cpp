#include "firmware/firmwarecontroller.h"

#include "common/debugflags.h"
#include "device/deviceservice.h"
#include "device/versiontext.h"
#include "firmware/bootprotocol.h"
#include "firmware/deviceprobe.h"
#include "firmware/portsearch.h"
#include "serial/serialmanager.h"

#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

FirmwareController::FirmwareController(DeviceService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_serial(service->serialManager())
    , m_probe(new DeviceProbe(service, this))
    , m_search(new PortSearch(service->serialManager(), this))
    , m_bootStartTimer(new QTimer(this))
{
    qRegisterMetaType<FirmwareController::Status>("FirmwareController::Status");
    qRegisterMetaType<FirmwareController::ButtonsState>("FirmwareController::ButtonsState");
    qRegisterMetaType<FirmwareController::NotificationType>("FirmwareController::NotificationType");

    m_bootStartTimer->setObjectName(QStringLiteral("bootStartTimer"));
    m_bootStartTimer->setSingleShot(true);

    connect(m_service, &DeviceService::bootFirmwareLoaded, this,
            &FirmwareController::onBootFirmwareLoaded);
    connect(m_service, &DeviceService::bootHandshakeProgress, this,
            &FirmwareController::onBootHandshakeProgress);
    connect(m_service, &DeviceService::bootTransferProgress, this,
            &FirmwareController::onBootTransferProgress);
    connect(m_service, &DeviceService::bootUpgradeStep, this,
            &FirmwareController::onBootUpgradeStatus);
    connect(m_service, &DeviceService::bootUpgradeFinished, this,
            &FirmwareController::onBootUpgradeFinished);
    connect(m_service, &DeviceService::firmwareDownloadProgress, this,
            &FirmwareController::onFirmwareDownloadProgress);
    connect(m_service, &DeviceService::firmwareCheckResult, this,
            &FirmwareController::onFirmwareCheckResult);
    connect(m_service, &DeviceService::firmwareDownloadFinished, this,
            &FirmwareController::onFirmwareDownloadFinished);
    connect(m_service, &DeviceService::firmwareDownloadError, this,
            &FirmwareController::onFirmwareDownloadError);
    connect(m_bootStartTimer, &QTimer::timeout, this, &FirmwareController::onBootStartDelayElapsed);
    connect(m_serial, &SerialManager::disconnected, this, &FirmwareController::onPortLost);

    connect(m_probe, &DeviceProbe::applicationFound, this, [this] { setStatus(GettingVersion); });
    connect(m_probe, &DeviceProbe::bootloaderFound, this, &FirmwareController::onBootloaderFound);
    connect(m_probe, &DeviceProbe::versionRead, this, &FirmwareController::onVersionRead);
    connect(m_probe, &DeviceProbe::rebootConfirmed, this, &FirmwareController::onRebootConfirmed);
    connect(m_probe, &DeviceProbe::failed, this,
            [this](DeviceProbe::Failure failure) { onProbeFailed(int(failure)); });

    connect(m_search, &PortSearch::searching, this, &FirmwareController::onSearchStarted);
    connect(m_search, &PortSearch::portOpened, this, [this] { setStatus(TestingPort); });
    connect(m_search, &PortSearch::portReady, this, &FirmwareController::onPortReady);
    connect(m_search, &PortSearch::openFailed, this, [this](const QString &name) {
        onSearchFailed(PortOpenFailed, tr("Error"),
                       tr("Failed to open port %1 after 3 attempts. Please check the port and retry.")
                           .arg(name));
    });
    connect(m_search, &PortSearch::notFound, this, [this] {
        if (m_search->target() == PortSearch::Target::SystemPort) {
            onSearchFailed(SystemPortNotFound, tr("Timeout"),
                           tr("The upgrade did not find the device port.\nPlease refresh ports and "
                              "reconnect manually."));
        } else {
            onSearchFailed(UpgradePortNotFound, tr("Timeout"),
                           tr("Upgrade port not found after reboot.\nPlease enter upgrade mode "
                              "manually and retry."));
        }
    });
}

BootProtocol *FirmwareController::boot() const
{
    return m_service->bootProtocol();
}

// Every request to the device starts alike: a port must be open and the
// device must say what it is. Otherwise the request fails with status, and
// the user is told under title.
bool FirmwareController::deviceAnswers(Status status, NotificationType type, const QString &title)
{
    QString text;
    if (!m_serial->isOpen())
        text = tr("Please connect device first");
    else if (queryDeviceIdentity().isEmpty())
        text = tr("Failed to get device identity. Please check device connection.");
    else
        return true;
    setStatus(status);
    emit notification(type, title, text);
    return false;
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
        setStatus(FirmwareLoaded);
        setButtons(ButtonsState::ready());
    } else {
        setStatus(FirmwareLoadFailed);
        setButtons(ButtonsState::notLoaded());
    }
    return loaded;
}

void FirmwareController::checkFirmwareUpdate(bool notifyOnDownload)
{
    if (m_upgrading || m_queryingIdentity)
        return;
    if (!deviceAnswers(CheckFailed, Warning, tr("Check failed"))) {
        setButtons(ButtonsState::ready());
        return;
    }
    m_notifyAfterDownload = notifyOnDownload;
    // Asked for by the Download button: what it fetches waits for Start.
    m_autoStartAfterDownload = false;
    m_checkPending = true;
    setStatus(CheckingUpdate);
    setButtons(ButtonsState::checking());
    m_service->queryFirmwareCatalogue();
}

void FirmwareController::downloadNewFirmware(const QString &version, const QString &url)
{
    if (m_upgrading || m_queryingIdentity)
        return;
    if (!deviceAnswers(CheckFailed, Warning, tr("Download failed")))
        return;
    m_autoStartAfterDownload = true;
    m_notifyAfterDownload = false;
    emit firmwarePathChanged(QStringLiteral("Downloading..."));
    setStatus(DownloadingFirmware, version);
    setButtons(ButtonsState::downloadingForUpgrade());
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
        setStatus(CheckFailed);
        setButtons(ButtonsState::ready());
        return;
    }
    if (url.isEmpty()) {
        setStatus(AlreadyLatest);
        setButtons(ButtonsState::ready());
        return;
    }
    setStatus(Downloading, version);
    // The finished download replaces the boot protocol's image; an upgrade
    // started meanwhile would change images halfway through.
    setButtons(ButtonsState::downloadingForUpgrade());
    m_downloadPending = true;
    m_service->downloadFirmware(url);
}

void FirmwareController::onFirmwareDownloadProgress(int percent)
{
    emit downloadProgress(percent);
    setStatus(percent < 100 ? Downloading : DownloadComplete);
}

void FirmwareController::onFirmwareDownloadFinished(QString filePath)
{
    m_downloadPending = false;
    m_firmwarePath = filePath;
    emit firmwarePathChanged(tr("Downloaded (ready to upgrade)"));
    setStatus(DownloadComplete);
    setButtons(ButtonsState::ready());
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
    setStatus(Custom, tr("Download failed: %1").arg(error));
    setButtons(ButtonsState::ready());
    emit firmwareDownloadError(error);
}

void FirmwareController::onBootFirmwareLoaded(FirmwareInfo info)
{
    emit firmwareInfoLoaded(stripVersion(info.version),
                            uint(qMax(0, info.fileSize)) / 1024);
}

// --- Upgrade -----------------------------------------------------------------

FirmwareController::Phase FirmwareController::phase() const
{
    switch (m_probe->step()) {
    case DeviceProbe::Step::AwaitDeviceId:
        return Phase::AwaitDeviceId;
    case DeviceProbe::Step::AwaitIdentity:
        return Phase::AwaitIdentity;
    case DeviceProbe::Step::AwaitVersion:
        return Phase::AwaitVersion;
    case DeviceProbe::Step::AwaitReset:
        return Phase::AwaitReset;
    case DeviceProbe::Step::Idle:
        break;
    }
    if (!m_search->isActive())
        return Phase::Idle;
    return m_search->target() == PortSearch::Target::SystemPort ? Phase::SearchingSystemPort
                                                               : Phase::SearchingBootPort;
}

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
        setStatus(UpgradeFailed);
        emit notification(Error, tr("Upgrade failed"), tr("Please connect device first"));
        return;
    }
    if (m_downloadPending) {
        qWarning("[Upgrade] Not started: the firmware download has not finished");
        return;
    }
    // Without an image the bootloader exchange never begins, and the device
    // would be left in its bootloader with nothing to take.
    if (boot()->image().isEmpty()) {
        setStatus(UpgradeFailed);
        emit notification(Error, tr("Upgrade failed"), tr("No firmware loaded"));
        return;
    }
    if (queryDeviceIdentity().isEmpty()) {
        setStatus(UpgradeFailed);
        emit notification(Error, tr("Upgrade failed"),
                          tr("Failed to get device identity. Please check device connection."));
        return;
    }
    // The image must be for this device: by the type recorded when it was
    // downloaded, and by what its own header says. A device that sits in its
    // bootloader names its type in its boot word.
    const QString deviceType = m_service->deviceType();
    for (const QString &imageType :
         {m_service->recordedFirmwareType(), boot()->image().info().version.left(2)}) {
        if (!imageType.isEmpty() && !deviceType.isEmpty() && imageType != deviceType) {
            setStatus(UpgradeFailed);
            emit notification(Error, tr("Type mismatch"),
                              tr("Firmware type (%1) does not match device type (%2)")
                                  .arg(imageType, deviceType));
            return;
        }
    }

    // A reconnection left from an earlier upgrade must not act on this one.
    m_search->stop();
    m_bootStartTimer->stop();
    m_upgrading = true;
    m_testPortName.clear();
    // The device being upgraded is the one on the open port; a number kept
    // from an earlier upgrade could lead the search to another device.
    m_savedSerialNumber = m_serial->serialNumber();
    m_service->setUpgrading(true);
    expectReboot(false);
    emit transferProgress(0);
    setButtons(ButtonsState::upgrading());
    setStatus(Connecting);
    m_probe->start();
}

void FirmwareController::onBootloaderFound()
{
    if (m_confirming) {
        endConfirmation(false, FirmwareNotStarted, tr("Upgrade not confirmed"),
                        tr("The device is still in its bootloader: the new firmware did not start.\n"
                           "Please retry the upgrade."));
        return;
    }
    // In its bootloader the device stays put until the transfer ends.
    expectReboot(false);
    if (!m_testPortName.isEmpty()) {
        m_search->stop();
        m_testPortName.clear();
    }
    setStatus(BootModeDetected);
    m_bootStartTimer->start(BootStartDelayMs);
}

void FirmwareController::onBootStartDelayElapsed()
{
    if (!m_upgrading || phase() != Phase::Idle)
        return;
    setStatus(StartingUpgrade);
    boot()->startUpgrade();
}

void FirmwareController::onVersionRead(const QString &version)
{
    if (m_confirming) {
        confirmVersion(version);
        return;
    }
    emit deviceVersionDetected(stripVersion(version));
    const QString number = m_serial->serialNumberOfPort(m_serial->isOpen() ? m_serial->portName()
                                                                           : QString());
    if (!number.isEmpty())
        m_savedSerialNumber = number;
    // The reboot request goes out next; from then on the port may vanish.
    expectReboot(true);
    setStatus(RebootingToBoot);
}

void FirmwareController::onRebootConfirmed()
{
    m_serial->closePort();
    m_search->start(PortSearch::Target::BootPort, m_savedSerialNumber, ResetToSearchDelayMs);
}

void FirmwareController::onProbeFailed(int failure)
{
    if (m_confirming) {
        endConfirmation(false, NoResponse, tr("Upgrade not confirmed"),
                        tr("The device did not answer after the upgrade."));
        return;
    }
    switch (DeviceProbe::Failure(failure)) {
    case DeviceProbe::Failure::NoDeviceId:
        if (!m_testPortName.isEmpty()) {
            // Not the bootloader after all: try the next port the search finds.
            m_serial->closePort();
            m_testPortName.clear();
            m_search->resume();
            setStatus(SearchingNextPort);
            return;
        }
        setStatus(NoDeviceResponse);
        emit notification(Error, tr("Connection Failed"),
                          tr("Device did not respond. Check connection and retry."));
        break;
    case DeviceProbe::Failure::NoIdentity:
        setStatus(NoResponse);
        emit notification(
            Error, tr("Timeout"),
            tr("Device did not respond to identity check. Enter upgrade mode manually and retry."));
        break;
    case DeviceProbe::Failure::NoVersion:
        setStatus(VersionFailed);
        emit notification(Error, tr("Connection Failed"),
                          tr("Failed to get device version. Check connection and retry."));
        break;
    case DeviceProbe::Failure::NoReset:
        // The user must learn that the upgrade stopped, and that the device
        // may need to be put into upgrade mode by hand.
        setStatus(NoResponse);
        emit notification(Error, tr("Timeout"),
                          tr("Device did not confirm the reboot. Check connection and retry."));
        break;
    }
    endWorkflow();
}

// Whatever waits for the device stops waiting.
void FirmwareController::stopWaiting()
{
    m_probe->stop();
    m_search->stop();
    m_bootStartTimer->stop();
}

void FirmwareController::endWorkflow()
{
    stopWaiting();
    m_upgrading = false;
    releaseDevice();
    announceIfGone();
    setButtons(ButtonsState::ready());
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
    stopWaiting();
    m_service->setUpgrading(false);
    setButtons(ButtonsState::ready());
    if (success) {
        emit transferProgress(100);
        setStatus(UpgradeSucceeded);
        emit upgradeFinished(true, message);
        beginSystemReconnect();
        return;
    }
    releaseDevice();
    announceIfGone();
    setStatus(UpgradeFailed);
    emit upgradeFinished(false, message);
}

void FirmwareController::cancelUpgrade()
{
    if (!m_upgrading)
        return;
    // Its bootUpgradeFinished ends the upgrade here at once.
    boot()->cancelUpgrade();
    endWorkflow();
}

// Every ending hands the link back to the rest of the application: the
// service and the serial manager stop treating the device as rebooting, and
// the boot protocol, which withholds all traffic from the other protocols
// while it is not idle, is made idle again (quietly: the exchange has been
// reported already).
void FirmwareController::releaseDevice()
{
    m_service->setUpgrading(false);
    expectReboot(false);
    m_confirming = false;
    if (boot()->state() != BootState::Idle) {
        const QSignalBlocker quiet(boot());
        boot()->cancelUpgrade();
    }
    boot()->forgetQueries();
    m_testPortName.clear();
}

// A device lost while its loss was being ignored left the port closed, or
// open on a device the system no longer lists, without a word. Close it and
// say so now, so that nobody goes on talking to a port that is gone.
void FirmwareController::announceIfGone()
{
    if (!m_serial->isOpen()) {
        m_serial->closePort();
        return;
    }
    const QString name = m_serial->portName();
    const QList<PortEntry> ports = SerialManager::listPorts();
    const bool listed = std::any_of(ports.cbegin(), ports.cend(),
                                    [&name](const PortEntry &port) { return port.portName == name; });
    if (!listed)
        m_serial->closePort();
}

// --- Port search ---------------------------------------------------------------

void FirmwareController::onSearchStarted()
{
    setStatus(m_search->target() == PortSearch::Target::SystemPort ? SearchingSystemPortStatus
                                                                   : SearchingUpgradePort);
}

void FirmwareController::onPortReady(const QString &portName)
{
    if (m_search->target() == PortSearch::Target::BootPort) {
        m_testPortName = portName;
        setStatus(VerifyingBootMode);
        m_probe->start();
        return;
    }
    m_search->stop();
    setStatus(ConnectedToSystem);
    m_savedSerialNumber.clear();
    expectReboot(false);
    emit reconnectedToSystem(portName);
    // Reopened is not yet upgraded: the device must say it runs the image.
    m_confirming = true;
    setStatus(VerifyingFirmware);
    m_probe->confirm();
}

void FirmwareController::confirmVersion(const QString &version)
{
    const QString expected = boot()->image().info().version;
    if (sameFirmwareVersion(version, expected)) {
        emit deviceVersionDetected(stripVersion(version));
        endConfirmation(true, UpgradeConfirmed, tr("Reconnected"),
                        tr("Successfully reconnected to device port") + QLatin1Char('\n')
                            + tr("The device runs the new firmware V%1.").arg(stripVersion(version)));
        return;
    }
    endConfirmation(false, VersionMismatch, tr("Upgrade not confirmed"),
                    tr("The device reports version %1, but the image is version %2.")
                        .arg(stripVersion(version), stripVersion(expected)));
}

void FirmwareController::endConfirmation(bool confirmed, Status status, const QString &title,
                                         const QString &text)
{
    m_confirming = false;
    m_probe->stop();
    setStatus(status, confirmed ? stripVersion(boot()->image().info().version) : QString());
    emit upgradeConfirmed(confirmed, text);
    emit notification(confirmed ? Info : Error, title, text);
}

// The port may vanish only where the device restarts; anywhere else the
// device was unplugged, and the upgrade cannot go on.
void FirmwareController::onPortLost()
{
    if (m_confirming) {
        endConfirmation(false, NoResponse, tr("Upgrade not confirmed"),
                        tr("The device was disconnected before it confirmed the upgrade."));
        return;
    }
    if (m_upgrading && !m_rebootExpected)
        endUpgrade(false, tr("The device was disconnected during the upgrade."));
}

void FirmwareController::expectReboot(bool expected)
{
    m_rebootExpected = expected;
    m_serial->setIgnoreResourceError(expected);
}

void FirmwareController::onSearchFailed(Status status, const QString &title, const QString &text)
{
    endWorkflow();
    setStatus(status);
    emit notification(Warning, title, text);
}

void FirmwareController::beginSystemReconnect()
{
    if (m_savedSerialNumber.isEmpty() && m_serial->isOpen())
        m_savedSerialNumber = m_serial->serialNumberOfPort(m_serial->portName());
    // The bootloader may have rebooted, and its port gone, already.
    if (m_savedSerialNumber.isEmpty())
        m_savedSerialNumber = m_serial->serialNumber();
    if (m_serial->isOpen())
        m_serial->closePort();
    setStatus(WaitingForReboot);
    m_search->start(PortSearch::Target::SystemPort, m_savedSerialNumber, SuccessToSearchDelayMs);
}

void FirmwareController::abortReconnect()
{
    // Only a reconnection is abandoned quietly; an upgrade is cancelled.
    if (m_upgrading) {
        cancelUpgrade();
        return;
    }
    stopWaiting();
    releaseDevice();
}

// --- Boot protocol reports ---------------------------------------------------

void FirmwareController::onBootHandshakeProgress(QString step, QString response)
{
    Q_UNUSED(step)
    Q_UNUSED(response)
    setStatus(Connecting);
}

void FirmwareController::onBootTransferProgress(int sectorIndex, int totalSectors, int percent)
{
    Q_UNUSED(sectorIndex)
    Q_UNUSED(totalSectors)
    emit transferProgress(percent);
}

void FirmwareController::onBootUpgradeStatus(BootStep step, QString status)
{
    switch (step) {
    case BootStep::Transfer:
        setStatus(Transferring);
        return;
    case BootStep::Finish:
        // The bootloader may restart into the new firmware without a word.
        expectReboot(true);
        setStatus(Finishing);
        return;
    case BootStep::Other:
        setStatus(Custom, status);
        return;
    }
}

// --- Presentation --------------------------------------------------------------

void FirmwareController::setStatus(Status status, const QString &param)
{
    m_status = status;
    m_statusParam = param;
    emit statusChanged(status, param);
}

void FirmwareController::setButtons(const ButtonsState &state)
{
    m_buttons = state;
    emit buttonsStateChanged(state);
}
