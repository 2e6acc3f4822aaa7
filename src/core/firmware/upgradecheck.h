#pragma once

#include <QObject>
#include <QString>

class DeviceService;
class QTimer;

// Asks the device on the open port what it runs, without changing anything:
// its identity, and, where the application firmware answers, its version.
// After an upgrade this is the proof that the new image started; the command
// line asks it too before it touches a device. Each question has its limit.
class UpgradeCheck : public QObject
{
    Q_OBJECT

public:
    static constexpr int IdentityTimeoutMs = 3000;
    static constexpr int VersionTimeoutMs = 2000;

    explicit UpgradeCheck(DeviceService *service, QObject *parent = nullptr);

    void start();
    void stop();
    bool isRunning() const { return m_step != Step::Idle; }

signals:
    void bootloaderFound();
    void versionRead(QString version);
    // No answer to one of the questions within its limit.
    void silent();

private:
    enum class Step { Idle, AwaitIdentity, AwaitVersion };

    void onBootMode(bool isBoot);
    void onVersion(const QString &version);
    void onTimeout();

    DeviceService *m_service;
    QTimer *m_timer;
    Step m_step = Step::Idle;
};
