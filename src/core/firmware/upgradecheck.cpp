/*
 * Asks the device two questions in turn under one single-shot timer: a boot-mode answer first,
 * then, if it is not in boot mode, the application's version. m_step names the awaited answer, and
 * each handler ignores answers meant for another step. Every ending goes through stop, so the
 * timer halts and pending queries are forgotten before bootloaderFound, versionRead or silent is
 * emitted.
 */
#include "core/firmware/upgradecheck.h"

#include "core/boot/bootprotocol.h"
#include "core/device/deviceservice.h"

#include <QTimer>

UpgradeCheck::UpgradeCheck(DeviceService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_timer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("checkTimer"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &UpgradeCheck::onTimeout);
    connect(m_service, &DeviceService::bootModeDetected, this, &UpgradeCheck::onBootMode);
    connect(m_service, &DeviceService::workflowVersionReceived, this, &UpgradeCheck::onVersion);
}

void UpgradeCheck::start()
{
    m_step = Step::AwaitIdentity;
    m_timer->start(IdentityTimeoutMs);
    m_service->bootProtocol()->requestIdentity();
}

void UpgradeCheck::stop()
{
    m_timer->stop();
    // Only a question still out has queries to forget.
    if (m_step != Step::Idle)
        m_service->bootProtocol()->forgetQueries();
    m_step = Step::Idle;
}

void UpgradeCheck::onBootMode(bool isBoot)
{
    if (m_step != Step::AwaitIdentity)
        return;
    if (isBoot) {
        stop();
        emit bootloaderFound();
        return;
    }
    m_step = Step::AwaitVersion;
    m_timer->start(VersionTimeoutMs);
    m_service->bootProtocol()->requestWorkflowVersion();
}

void UpgradeCheck::onVersion(const QString &version)
{
    if (m_step != Step::AwaitVersion)
        return;
    stop();
    emit versionRead(version);
}

void UpgradeCheck::onTimeout()
{
    if (m_step == Step::Idle)
        return;
    stop();
    emit silent();
}
