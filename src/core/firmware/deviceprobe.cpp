/*
 * Drives one probe as a chain of steps, each run by a DeviceService signal. m_step guards every
 * handler, so an answer that arrives late or out of turn is ignored. A single-shot timer bounds
 * each step. On expiry the CPU identifier is asked once more; any other expiry stops the probe and
 * emits the failure for the step it was in. Listeners of the emitted signals may stop the probe
 * from inside the emit, so the step is checked again after each emit.
 */
#include "core/firmware/deviceprobe.h"

#include "core/boot/bootprotocol.h"
#include "core/device/deviceservice.h"

#include <QTimer>

DeviceProbe::DeviceProbe(DeviceService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_timer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("probeTimer"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &DeviceProbe::onTimeout);
    connect(m_service, &DeviceService::cpuIdReceived, this, &DeviceProbe::onCpuId);
    connect(m_service, &DeviceService::bootModeDetected, this, &DeviceProbe::onBootMode);
    connect(m_service, &DeviceService::workflowVersionReceived, this, &DeviceProbe::onVersion);
    connect(m_service, &DeviceService::systemRebootReplyReceived, this, &DeviceProbe::onRebootReply);
}

void DeviceProbe::start()
{
    // Reset here so every new probe gets its one extra CPU-identifier request.
    m_deviceIdAskedAgain = false;
    askDeviceId();
}

void DeviceProbe::stop()
{
    m_timer->stop();
    // Outstanding boot-protocol queries are dropped only when a step was waiting, so stopping an
    // idle probe touches nothing.
    if (m_step != Step::Idle)
        m_service->bootProtocol()->forgetQueries();
    m_step = Step::Idle;
}

void DeviceProbe::askDeviceId()
{
    m_step = Step::AwaitDeviceId;
    m_service->requestCpuId();
    awaitAnswer(Step::AwaitDeviceId, DeviceIdTimeoutMs);
}

// After a request: waits for its answer, unless the request ended the probe.
// A device lost during the write is reported from inside it, and the
// workflow stops the probe there; a wait armed after that would outlive it.
void DeviceProbe::awaitAnswer(Step step, int timeoutMs)
{
    if (m_step == step)
        m_timer->start(timeoutMs);
}

void DeviceProbe::onCpuId()
{
    if (m_step != Step::AwaitDeviceId)
        return;
    m_step = Step::AwaitIdentity;
    m_service->bootProtocol()->requestIdentity();
    awaitAnswer(Step::AwaitIdentity, IdentityTimeoutMs);
}

void DeviceProbe::onBootMode(bool isBoot)
{
    if (m_step != Step::AwaitIdentity)
        return;
    // The wait ends before any emit, so a listener that starts something new is not cut short by
    // this step's timer.
    m_timer->stop();
    if (isBoot) {
        m_step = Step::Idle;
        emit bootloaderFound();
        return;
    }
    m_step = Step::AwaitVersion;
    emit applicationFound();
    // A listener of applicationFound may have stopped the probe; if so, no version request goes
    // out.
    if (m_step != Step::AwaitVersion)
        return;
    m_service->bootProtocol()->requestWorkflowVersion();
    awaitAnswer(Step::AwaitVersion, VersionTimeoutMs);
}

void DeviceProbe::onVersion(const QString &version)
{
    if (m_step != Step::AwaitVersion)
        return;
    // The timer keeps running: the reboot is due within the same time.
    m_step = Step::AwaitReset;
    emit versionRead(version);
    // Same guard as above: the reboot is requested only if no versionRead listener stopped the
    // probe.
    if (m_step == Step::AwaitReset)
        m_service->bootProtocol()->requestReboot();
}

void DeviceProbe::onRebootReply()
{
    if (m_step != Step::AwaitReset)
        return;
    m_timer->stop();
    m_step = Step::Idle;
    emit rebootConfirmed();
}

void DeviceProbe::onTimeout()
{
    // Copied first because stop() sets m_step to Idle before the switch reads it.
    const Step step = m_step;
    // Example: the first 2000 ms silence re-asks with a fresh 2000 ms wait; a second silence ends
    // with NoDeviceId, about 4000 ms after start().
    if (step == Step::AwaitDeviceId && !m_deviceIdAskedAgain) {
        m_deviceIdAskedAgain = true;
        askDeviceId();
        return;
    }
    stop();
    switch (step) {
    case Step::AwaitDeviceId:
        emit failed(Failure::NoDeviceId);
        return;
    case Step::AwaitIdentity:
        emit failed(Failure::NoIdentity);
        return;
    case Step::AwaitVersion:
        emit failed(Failure::NoVersion);
        return;
    case Step::AwaitReset:
        emit failed(Failure::NoReset);
        return;
    case Step::Idle:
        return;
    }
}
