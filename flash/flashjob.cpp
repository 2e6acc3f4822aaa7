/*
 * Runs one device's job for the command line. It opens the serial port and learns the device's CPU
 * id, mode, type and version. Inspect then finishes at once; upgrade loads and checks an image and
 * hands the upgrade to FirmwareController. The paths shown end in finish, which keeps only the
 * first outcome, stops the timers and the check, closes the port and emits finished. m_transferred
 * is set once the controller searches for the application port, and it turns a later failure into
 * NotConfirmed rather than Failed.
 */
#include "flashjob.h"

#include "core/boot/bootprotocol.h"
#include "core/device/versiontext.h"
#include "core/record/operationrecorder.h"
#include "core/firmware/upgradestates.h"

#include <QMetaEnum>

namespace {

// The controller bounds every step of its own; this only makes sure that
// a job always ends, whatever happens, well after the slowest upgrade.
constexpr int kWatchdogMs = 30 * 60 * 1000;

// Gives the enumerator's name for progressed. A value without a key gives a null string.
QString statusName(FirmwareController::Status status)
{
    return QString::fromLatin1(
        QMetaEnum::fromType<FirmwareController::Status>().valueToKey(status));
}

} // namespace

FlashJob::FlashJob(const PortEntry &port, OperationRecord *record, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_currentPort(port.portName)
{
    // Without a record no recorder is made, so the job writes nothing to one.
    if (record) {
        m_recorder = new OperationRecorder(record, &m_service, this);
        m_recorder->watch(&m_controller);
    }
    m_cpuIdWait.setSingleShot(true);
    m_cpuIdWait.setInterval(DeviceService::CpuIdTimeoutMs);
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(kWatchdogMs);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        // finish comes before the cancel, so a verdict the cancel may trigger finds the outcome
        // already set and is ignored. 30 × 60 × 1000 / 60000 gives the 30 minutes named in the
        // message.
        finish(m_transferred ? Outcome::NotConfirmed : Outcome::Failed,
               QStringLiteral("No verdict within %1 minutes").arg(kWatchdogMs / 60000));
        m_controller.cancelUpgrade();
    });
}

FlashJob::~FlashJob() = default;

bool FlashJob::open()
{
    if (m_serial.openPort(m_port.portName, SerialManager::DeviceBaudRate))
        return true;
    // When the port was refused for a known reason, the denial supplies the message; otherwise a
    // generic one names the port.
    const auto &denial = m_serial.openDenial();
    finish(Outcome::NoDevice, denial ? denial->remedy()
                                     : QStringLiteral("Cannot open port %1").arg(m_port.portName));
    return false;
}

void FlashJob::inspect()
{
    if (open())
        learn([this] { finish(Outcome::Done); });
}

void FlashJob::upgrade(const QString &imagePath, IfCurrent ifCurrent)
{
    // The upgrade starts where the window's would: on a device whose
    // identity and version have been read since its port opened.
    if (open())
        learn([this, imagePath, ifCurrent] { startUpgrade(imagePath, ifCurrent); });
}

void FlashJob::stop()
{
    using State = FirmwareController::State;
    const State state = m_controller.state();
    // Nothing is stopped once the job has finished, once the image is in, or while the controller
    // is finishing.
    if (m_outcome != Outcome::Pending || m_transferred || state == State::Finishing)
        return;
    const QString why = m_controller.isUpgrading()
        ? QStringLiteral("Stopped in %1, before the image was in")
              .arg(upgradestates::stateName(state))
        : QStringLiteral("Stopped before the upgrade began");
    // The controller's verdict would put it down to the operator's Cancel.
    disconnect(&m_controller, &FirmwareController::upgradeFinished, this, nullptr);
    if (m_controller.isUpgrading())
        m_controller.cancelUpgrade();
    finish(Outcome::Cancelled, why);
}

void FlashJob::learn(std::function<void()> then)
{
    // Started here, so the watchdog covers identification as well as the upgrade.
    m_watchdog.start();
    const auto learnt = [this, then] {
        m_facts.identity = m_service.deviceIdentity();
        m_facts.type = m_service.deviceType();
        // Out of the reply's handling first, as after a click in the window:
        // starting an upgrade waits for the device in a loop of its own.
        QMetaObject::invokeMethod(this, [this, then] {
            // A job that finished in the meantime, for example by stop, does not go on to then().
            if (m_outcome == Outcome::Pending)
                then();
        }, Qt::QueuedConnection);
    };
    // Each reply of the check leads to learnt with the mode set; a silent device ends the job as
    // NoDevice.
    connect(&m_check, &UpgradeCheck::bootloaderFound, this, [this, learnt] {
        m_facts.mode = QStringLiteral("bootloader");
        learnt();
    });
    connect(&m_check, &UpgradeCheck::versionRead, this, [this, learnt](const QString &version) {
        m_facts.mode = QStringLiteral("application");
        m_facts.version = m_facts.versionBefore = stripVersion(version);
        learnt();
    });
    connect(&m_check, &UpgradeCheck::silent, this,
            [this] { finish(Outcome::NoDevice, QStringLiteral("The device did not answer")); });
    const auto askWhatRuns = [this] {
        // The check starts at most once: not while the CPU id wait runs, not while it already
        // runs, not after finish. Both the id's arrival and the wait's timeout lead here, so a
        // device that never sends its id is still checked, with cpuId left empty.
        if (m_cpuIdWait.isActive() || m_check.isRunning() || m_outcome != Outcome::Pending)
            return;
        m_check.start();
    };
    connect(&m_service, &DeviceService::cpuIdReceived, this,
            [this, askWhatRuns](const QString &cpuId) {
                // An id arriving after the wait has run out is ignored.
                if (!m_cpuIdWait.isActive())
                    return;
                m_cpuIdWait.stop();
                m_facts.cpuId = cpuId.toUpper(); // as the window shows it
                askWhatRuns();
            });
    connect(&m_cpuIdWait, &QTimer::timeout, this, askWhatRuns);
    m_cpuIdWait.start();
    m_service.requestCpuId();
}

void FlashJob::startUpgrade(const QString &imagePath, IfCurrent ifCurrent)
{
    // The check is done with; the controller asks again for itself.
    disconnect(&m_check, nullptr, this, nullptr);
    connect(&m_controller, &FirmwareController::statusChanged, this, &FlashJob::onStatus);
    connect(&m_controller, &FirmwareController::transferProgress, this, [this](int percent) {
        m_percent = percent;
        emit progressed(statusName(m_controller.status()), m_percent);
    });
    connect(&m_controller, &FirmwareController::stateChanged, this, [this](FirmwareController::State state) {
        // Reaching SearchingAppPort means the image has been written. From then on stop refuses
        // and a failure counts as NotConfirmed.
        if (state == FirmwareController::State::SearchingAppPort)
            m_transferred = true;
    });
    connect(&m_controller, &FirmwareController::notification, this,
            [this](FirmwareController::NotificationType, const QString &, const QString &text) {
                // The last notification text is kept, so a finish without its own message still
                // reports it.
                m_message = text;
            });
    connect(&m_controller, &FirmwareController::reconnectedToSystem, this,
            [this](const QString &portName) { m_currentPort = portName; });
    connect(&m_controller, &FirmwareController::upgradeFinished, this, &FlashJob::onVerdict);

    if (!m_controller.loadFirmwareFile(imagePath)) {
        finish(Outcome::BadImage, QStringLiteral("The image was refused"));
        return;
    }
    // An image for another type of device is a bad image, not a failed
    // upgrade: it is refused before the device is touched.
    const QString imageVersion = m_service.bootProtocol()->image().info().version;
    // A non-empty result is named as the image's device type in the message, next to the type read
    // from the device.
    const QString conflict = firmwareTypeConflict(m_facts.type, QString(), imageVersion);
    if (!conflict.isEmpty()) {
        finish(Outcome::BadImage, QStringLiteral("The image is for %1 devices, this one is %2")
                                      .arg(conflict, m_facts.type));
        return;
    }
    // With Skip, a device whose version read before is judged the same as the image's finishes as
    // AlreadyCurrent and is not written to.
    if (ifCurrent == IfCurrent::Skip && sameFirmwareVersion(m_facts.versionBefore, imageVersion)) {
        finish(Outcome::AlreadyCurrent, QStringLiteral("Already on %1").arg(m_facts.versionBefore));
        return;
    }
    m_controller.startUpgrade();
    // Refused at once (no port, no image): no verdict follows.
    if (!m_controller.isUpgrading())
        finish(Outcome::Failed);
}

void FlashJob::onStatus(FirmwareController::Status status, const QString &param)
{
    // The version confirmed after the upgrade replaces the current one, while versionBefore keeps
    // the one read before.
    if (status == FirmwareController::UpgradeConfirmed)
        m_facts.version = param;
    // Status changes are reported with the last transfer percent, which stays 0 until the first
    // transferProgress.
    emit progressed(statusName(status), m_percent);
}

void FlashJob::onVerdict(bool success, const QString &message)
{
    if (success)
        finish(Outcome::Done, message);
    else
        finish(m_transferred ? Outcome::NotConfirmed : Outcome::Failed, message);
}

void FlashJob::finish(Outcome outcome, const QString &message)
{
    if (m_outcome != Outcome::Pending)
        return;
    m_outcome = outcome;
    // An empty message keeps any earlier text, such as the last controller notification.
    if (!message.isEmpty())
        m_message = message;
    // Stopping the waits, the check and the port here ends every open path of the job in one
    // place.
    m_cpuIdWait.stop();
    m_watchdog.stop();
    m_check.stop();
    if (m_serial.isOpen())
        m_serial.closePort();
    emit finished();
}
