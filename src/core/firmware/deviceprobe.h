#pragma once

#include <QObject>
#include <QString>

class DeviceService;
class QTimer;

// Finds out, one answer at a time, what runs on the device at the open port:
// it asks for the CPU identifier (twice, if need be), then the identity. A
// bootloader ends the probe there; the application firmware is asked for its
// version and then to reboot into its bootloader. Every answer comes from
// the device service's reading of the link, and each step has its own limit.
class DeviceProbe : public QObject
{
    Q_OBJECT

public:
    enum class Step { Idle, AwaitDeviceId, AwaitIdentity, AwaitVersion, AwaitReset };
    Q_ENUM(Step)
    enum class Failure { NoDeviceId, NoIdentity, NoVersion, NoReset };
    Q_ENUM(Failure)

    static constexpr int DeviceIdTimeoutMs = 2000;
    static constexpr int IdentityTimeoutMs = 3000;
    // The reboot must be confirmed within the same time as the version.
    static constexpr int VersionTimeoutMs = 2000;

    explicit DeviceProbe(DeviceService *service, QObject *parent = nullptr);

    void start();
    void stop();
    Step step() const { return m_step; }

signals:
    void bootloaderFound();
    void applicationFound();
    void versionRead(QString version);
    void rebootConfirmed();
    void failed(DeviceProbe::Failure failure);

private slots:
    void onTimeout();

private:
    void askDeviceId();
    void awaitAnswer(Step step, int timeoutMs);
    void onCpuId();
    void onBootMode(bool isBoot);
    void onVersion(const QString &version);
    void onRebootReply();

    DeviceService *m_service;
    QTimer *m_timer;
    Step m_step = Step::Idle;
    bool m_deviceIdAskedAgain = false;
};
