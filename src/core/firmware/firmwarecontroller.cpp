#include "core/firmware/firmwarecontroller.h"

#include "core/boot/bootprotocol.h"
#include "core/common/debugflags.h"
#include "core/device/deviceservice.h"
#include "core/device/versiontext.h"
#include "core/firmware/deviceprobe.h"
#include "core/firmware/imagesource.h"
#include "core/firmware/portsearch.h"
#include "core/firmware/upgradecheck.h"
#include "core/firmware/upgradestates.h"
#include "core/serial/serialmanager.h"

#include <QSignalBlocker>
#include <QTimer>

using State = FirmwareController::State;
using upgradestates::Reason;

int FirmwareController::deadlineMs(State state)
{
    return upgradestates::rule(state).deadlineMs;
}

FirmwareController::FirmwareController(DeviceService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_serial(service->serialManager())
    , m_source(new ImageSource(service, this))
    , m_probe(new DeviceProbe(service, this))
    , m_search(new PortSearch(service->serialManager(), this))
    , m_check(new UpgradeCheck(service, this))
    , m_deadline(new QTimer(this))
    , m_bootStartTimer(new QTimer(this))
{
    qRegisterMetaType<FirmwareController::Status>("FirmwareController::Status");
    qRegisterMetaType<FirmwareController::ButtonsState>("FirmwareController::ButtonsState");
    qRegisterMetaType<FirmwareController::NotificationType>("FirmwareController::NotificationType");

    m_deadline->setObjectName(QStringLiteral("deadlineTimer"));
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &FirmwareController::onDeadline);
    m_bootStartTimer->setObjectName(QStringLiteral("bootStartTimer"));
    m_bootStartTimer->setSingleShot(true);
    connect(m_bootStartTimer, &QTimer::timeout, this, &FirmwareController::onBootStartDelayElapsed);

    connect(m_service, &DeviceService::bootHandshakeProgress, this, &FirmwareController::onBootHandshakeProgress);
    connect(m_service, &DeviceService::bootTransferProgress, this, &FirmwareController::onBootTransferProgress);
    connect(m_service, &DeviceService::bootUpgradeStep, this, &FirmwareController::onBootUpgradeStatus);
    connect(m_service, &DeviceService::bootUpgradeFinished, this, &FirmwareController::onBootUpgradeFinished);
    connect(m_service, &DeviceService::firmwareCheckResult, this, &FirmwareController::firmwareCheckResult);
    connect(m_service, &DeviceService::deviceIdentityChanged, this, &FirmwareController::onIdentity);
    connect(m_serial, &SerialManager::disconnected, this, &FirmwareController::onDisconnected);

    connect(m_source, &ImageSource::statusChanged, this, &FirmwareController::setStatus);
    connect(m_source, &ImageSource::buttonsStateChanged, this, &FirmwareController::setButtons);
    connect(m_source, &ImageSource::notification, this, &FirmwareController::notification);
    connect(m_source, &ImageSource::firmwarePathChanged, this, &FirmwareController::firmwarePathChanged);
    connect(m_source, &ImageSource::downloadProgress, this, &FirmwareController::downloadProgress);
    connect(m_source, &ImageSource::firmwareInfoLoaded, this, &FirmwareController::firmwareInfoLoaded);
    connect(m_source, &ImageSource::readyForUpgrade, this, &FirmwareController::autoStartUpgradeRequested);
    connect(m_source, &ImageSource::downloadFailed, this, &FirmwareController::firmwareDownloadError);

    connect(m_probe, &DeviceProbe::applicationFound, this, [this] { setStatus(GettingVersion); });
    connect(m_probe, &DeviceProbe::bootloaderFound, this, &FirmwareController::onBootloaderFound);
    connect(m_probe, &DeviceProbe::versionRead, this, &FirmwareController::onVersionRead);
    connect(m_probe, &DeviceProbe::rebootConfirmed, this, &FirmwareController::onRebootConfirmed);
    connect(m_probe, &DeviceProbe::failed, this, &FirmwareController::onProbeFailed);

    connect(m_search, &PortSearch::searching, this, [this] {
        setStatus(m_state == State::SearchingAppPort ? SearchingSystemPortStatus : SearchingUpgradePort);
    });
    connect(m_search, &PortSearch::portOpened, this, [this] { setStatus(TestingPort); });
    connect(m_search, &PortSearch::portReady, this, &FirmwareController::onPortReady);
    connect(m_search, &PortSearch::openFailed, this, [this](const QString &name) {
        fail(PortOpenFailed, tr("Failed to open port %1 after 3 attempts. Please check the port and retry.")
                                 .arg(name));
    });

    connect(m_check, &UpgradeCheck::versionRead, this, &FirmwareController::onCheckedVersion);
    connect(m_check, &UpgradeCheck::bootloaderFound, this, [this] { fail(Reason::NotStarted); });
    connect(m_check, &UpgradeCheck::silent, this, [this] { fail(Reason::SilentAfter); });
}

BootProtocol *FirmwareController::boot() const
{
    return m_service->bootProtocol();
}

bool FirmwareController::isBusy() const
{
    return isUpgrading() || m_source->isBusy();
}

QString FirmwareController::firmwarePath() const
{
    return m_source->path();
}

FirmwareController::Phase FirmwareController::phase() const
{
    return upgradestates::phaseOf(m_state, m_probe->step());
}

// Every state arms its own deadline and disarms the last one; what the
// state shows follows from it.
void FirmwareController::enter(State state)
{
    trace(upgradestates::stateName(m_state) + QStringLiteral(" -> ") + upgradestates::stateName(state));
    m_state = state;
    if (const int ms = deadlineMs(state))
        m_deadline->start(ms);
    else
        m_deadline->stop();
    // The port vanishes where the device restarts; anywhere else that is a loss.
    m_serial->setIgnoreResourceError(isUpgrading() && upgradestates::rule(state).onPortLoss == Reason::None);
    setButtons(isUpgrading() ? ButtonsState::upgrading() : ButtonsState::ready());
    emit stateChanged(state);
}

// An event that does not belong to the state is dropped, and said so in
// debug mode.
void FirmwareController::drop(const char *event) const
{
    trace(QStringLiteral("%1 ignored in %2").arg(QLatin1String(event), upgradestates::stateName(m_state)));
}

void FirmwareController::trace(const QString &line) const
{
    if (debugLogEnabled)
        emit m_service->deviceMainLog(QStringLiteral("[Upgrade] ") + line);
}

// --- Images (at rest only) ------------------------------------------------------

bool FirmwareController::loadFirmwareFile(const QString &path)
{
    // A running upgrade sends the image it started with; a download under way
    // would replace the file when it lands.
    if (isBusy()) {
        drop("Load");
        return false;
    }
    return m_source->load(path);
}

void FirmwareController::checkFirmwareUpdate(bool notifyOnDownload)
{
    if (isUpgrading())
        return drop("Check");
    m_source->check(notifyOnDownload);
}

void FirmwareController::downloadNewFirmware(const QString &version, const QString &url)
{
    if (isUpgrading())
        return drop("Download");
    m_source->download(version, url);
}

// --- The upgrade ------------------------------------------------------------------

void FirmwareController::startUpgrade()
{
    if (isBusy())
        return drop("Start");
    trace(QStringLiteral("START: identity=%1, deviceType=%2, fwType=%3")
              .arg(m_service->deviceIdentity(), m_service->deviceType(), m_service->recordedFirmwareType()));
    // Refused at rest: nothing has been asked of the device yet.
    QString refusal;
    if (!m_serial->isOpen())
        refusal = tr("Please connect device first");
    else if (boot()->image().isEmpty())
        refusal = tr("No firmware loaded");
    if (!refusal.isEmpty()) {
        setStatus(UpgradeFailed);
        emit notification(Error, tr("Upgrade failed"), refusal);
        return;
    }
    // The device being upgraded is the one on the open port.
    m_savedSerialNumber = m_serial->serialNumber();
    m_rebootRequests = 0;
    m_service->setUpgrading(true);
    emit transferProgress(0);
    enter(State::CheckingImage);
    m_service->requestIdentity();
}

void FirmwareController::onIdentity(const QString &identity)
{
    if (m_state != State::CheckingImage || identity.isEmpty())
        return;
    const QString conflict = firmwareTypeConflict(m_service->deviceType(), m_service->recordedFirmwareType(),
                                                  boot()->image().info().version);
    if (!conflict.isEmpty()) {
        fail(UpgradeFailed, tr("Firmware type (%1) does not match device type (%2)")
                                .arg(conflict, m_service->deviceType()));
        return;
    }
    enter(State::AskingDevice);
    setStatus(Connecting);
    m_probe->start();
}

void FirmwareController::onBootloaderFound()
{
    if (m_state != State::AskingDevice && m_state != State::SearchingBootPort)
        return drop("bootloader found");
    m_search->stop();
    enter(State::Handshake);
    setStatus(BootModeDetected);
    m_bootStartTimer->start(BootStartDelayMs);
}

// The application firmware runs: it is asked to reboot into its bootloader,
// unless it has come back in its application too often already.
void FirmwareController::onVersionRead(const QString &version)
{
    if (m_state != State::AskingDevice && m_state != State::SearchingBootPort)
        return drop("version");
    if (m_rebootRequests >= RebootRequestLimit) {
        fail(Reason::StaysInApplication);
        return;
    }
    ++m_rebootRequests;
    m_search->stop();
    emit deviceVersionDetected(stripVersion(version));
    const QString number = m_serial->serialNumberOfPort(m_serial->isOpen() ? m_serial->portName() : QString());
    if (!number.isEmpty())
        m_savedSerialNumber = number;
    enter(State::RebootingToBoot);
    setStatus(RebootingToBoot);
}

void FirmwareController::onRebootConfirmed()
{
    if (m_state != State::RebootingToBoot)
        return drop("reset");
    m_serial->closePort();
    enter(State::SearchingBootPort);
    m_search->start(PortSearch::Target::BootPort, m_savedSerialNumber, ResetToSearchDelayMs);
}

void FirmwareController::onProbeFailed(DeviceProbe::Failure reason)
{
    if (m_state == State::SearchingBootPort && reason == DeviceProbe::Failure::NoDeviceId) {
        // Not the bootloader after all: look on, within the search's time.
        m_serial->closePort();
        m_search->resume();
        setStatus(SearchingNextPort);
        return;
    }
    fail(upgradestates::reasonOf(reason));
}

void FirmwareController::onPortReady(const QString &portName)
{
    if (m_state == State::SearchingBootPort) {
        setStatus(VerifyingBootMode);
        m_probe->start();
        return;
    }
    if (m_state != State::SearchingAppPort)
        return drop("port ready");
    setStatus(ConnectedToSystem);
    emit reconnectedToSystem(portName);
    // Reopened is not yet upgraded: the device must say it runs the image.
    if (m_state != State::SearchingAppPort)
        return;
    enter(State::Verifying);
    setStatus(VerifyingFirmware);
    m_check->start();
}

void FirmwareController::onBootStartDelayElapsed()
{
    if (m_state != State::Handshake)
        return drop("start delay");
    setStatus(StartingUpgrade);
    boot()->startUpgrade();
}

void FirmwareController::onBootHandshakeProgress(QString, QString)
{
    if (m_state == State::Handshake)
        setStatus(Connecting);
}

void FirmwareController::onBootTransferProgress(int, int, int percent)
{
    if (m_state != State::Transferring)
        return drop("sector");
    // A transfer that moves is alive: each sector has its own time.
    m_deadline->start(deadlineMs(m_state));
    emit transferProgress(percent);
}

void FirmwareController::onBootUpgradeStatus(BootStep step, QString status)
{
    // At rest the boot protocol reports on an image being loaded.
    const bool exchange = upgradestates::inBootExchange(m_state);
    if (!exchange && !(step == BootStep::Other && !isUpgrading()))
        return drop("boot status");
    switch (step) {
    case BootStep::Transfer:
        if (m_state == State::Handshake)
            enter(State::Transferring);
        setStatus(Transferring);
        return;
    case BootStep::Finish:
        enter(State::Finishing);
        setStatus(Finishing);
        return;
    case BootStep::Other:
        setStatus(Custom, status);
        return;
    }
}

void FirmwareController::onBootUpgradeFinished(bool success, QString message)
{
    // A bootloader of another type says so while it is being asked.
    const bool exchange = upgradestates::inBootExchange(m_state);
    if (!exchange && !(m_state == State::AskingDevice || m_state == State::SearchingBootPort))
        return drop("boot verdict");
    if (!success || !exchange) {
        fail(UpgradeFailed, message);
        return;
    }
    // The image is in; the device restarts into it, and only its word
    // afterwards says whether it runs.
    emit transferProgress(100);
    if (m_savedSerialNumber.isEmpty() && m_serial->isOpen())
        m_savedSerialNumber = m_serial->serialNumberOfPort(m_serial->portName());
    if (m_serial->isOpen())
        m_serial->closePort();
    enter(State::SearchingAppPort);
    setStatus(ImageTransferred);
    m_search->start(PortSearch::Target::SystemPort, m_savedSerialNumber, SuccessToSearchDelayMs);
}

void FirmwareController::onCheckedVersion(const QString &version)
{
    const QString expected = boot()->image().info().version;
    if (!sameFirmwareVersion(version, expected)) {
        fail(VersionMismatch, tr("The device reports version %1, but the image is version %2.")
                                  .arg(stripVersion(version), stripVersion(expected)));
        return;
    }
    emit deviceVersionDetected(stripVersion(version));
    enter(State::Confirmed);
    release();
    const QString number = parseFirmwareVersion(version).number;
    setStatus(UpgradeConfirmed, number);
    emit upgradeFinished(true, tr("Successfully reconnected to device port") + QLatin1Char('\n')
                                   + tr("The device runs the new firmware V%1.").arg(number));
}

// Where the device restarts its port may vanish; anywhere else it is lost.
void FirmwareController::onDisconnected()
{
    const Reason reason = upgradestates::rule(m_state).onPortLoss;
    if (reason != Reason::None)
        fail(reason);
}

void FirmwareController::onDeadline()
{
    if (isUpgrading())
        fail(upgradestates::rule(m_state).onDeadline);
}

void FirmwareController::cancelUpgrade()
{
    if (!isUpgrading())
        return drop("Cancel");
    fail(Reason::Cancelled);
}

// The one way to a failed verdict: everything is let go first, so that the
// operator's box, which may run a loop of its own, finds nothing waiting.
void FirmwareController::fail(Reason reason)
{
    fail(upgradestates::statusOf(reason), upgradestates::textOf(reason));
}

void FirmwareController::fail(Status status, const QString &reason)
{
    enter(State::Failed);
    release();
    setStatus(status);
    emit upgradeFinished(false, reason);
}

// Every ending hands the link back to the rest of the application: the
// helpers stop, the service no longer treats the device as rebooting, and
// the boot protocol, which withholds all traffic from the other protocols
// while it is not idle, is made idle again (quietly: the verdict says it).
void FirmwareController::release()
{
    m_probe->stop();
    m_search->stop();
    m_check->stop();
    m_bootStartTimer->stop();
    if (boot()->state() != BootState::Idle) {
        const QSignalBlocker quiet(boot());
        boot()->cancelUpgrade();
    }
    boot()->forgetQueries();
    m_service->setUpgrading(false);
    m_serial->stopIgnoringLosses();
}

// --- Presentation ---------------------------------------------------------------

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
