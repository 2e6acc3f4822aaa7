#pragma once

#include "core/device/deviceservice.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/firmware/upgradecheck.h"
#include "core/serial/portlister.h"
#include "core/serial/serialmanager.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class OperationRecord;
class OperationRecorder;

// One device's work for the command line: what it is and runs, or a whole
// upgrade, on the application's own serial manager, device service and
// firmware controller, exactly as the window drives them. Each job has its
// own, so that devices on different ports go their own ways in one loop.
class FlashJob : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Pending,
        Done,
        AlreadyCurrent, // it ran the image's version already: nothing was sent
        BadImage,
        NoDevice,
        Failed,
        NotConfirmed,
        Cancelled, // stopped before the image was in
    };
    Q_ENUM(Outcome)

    // What the device said of itself; empty where it did not say.
    struct Facts
    {
        QString cpuId;
        QString identity;
        QString type;
        QString version;       // as last read: after an upgrade, the confirmed one
        QString versionBefore; // as read before anything was changed
        QString mode;          // "application" or "bootloader"
    };

    // What an upgrade does to a device that runs the image's version already.
    enum class IfCurrent { Upgrade, Skip };

    // With a record, the upgrade's verdict is kept in it.
    explicit FlashJob(const PortEntry &port, OperationRecord *record = nullptr,
                      QObject *parent = nullptr);
    ~FlashJob() override;

    const PortEntry &port() const { return m_port; }
    // Where the device is now: its port changes with each restart.
    QString currentPort() const { return m_currentPort; }
    Outcome outcome() const { return m_outcome; }
    // Why it ended as it did, in words.
    QString message() const { return m_message; }
    const Facts &facts() const { return m_facts; }

    // Asks the CPU identifier, then what runs and its version.
    void inspect();
    // Loads the image, then runs the upgrade to its confirmation.
    void upgrade(const QString &imagePath, IfCurrent ifCurrent = IfCurrent::Upgrade);
    // Ends the job at a safe point: at once while the image is not in, with
    // the controller's own cancel; once it is in, the device restarts into
    // it whatever we do, and its confirmation is awaited as usual.
    void stop();

signals:
    // The workflow's step (a FirmwareController status name) and the share
    // of the image sent so far.
    void progressed(QString phase, int percent);
    void finished();

private:
    bool open();
    // Reads what the device is and runs, then goes on with `then`.
    void learn(std::function<void()> then);
    void startUpgrade(const QString &imagePath, IfCurrent ifCurrent);
    void onStatus(FirmwareController::Status status, const QString &param);
    void onVerdict(bool success, const QString &message);
    void finish(Outcome outcome, const QString &message = QString());

    PortEntry m_port;
    QString m_currentPort;
    SerialManager m_serial;
    DeviceService m_service{&m_serial};
    FirmwareController m_controller{&m_service};
    UpgradeCheck m_check{&m_service};
    OperationRecorder *m_recorder = nullptr;
    QTimer m_cpuIdWait;
    QTimer m_watchdog;
    Outcome m_outcome = Outcome::Pending;
    QString m_message;
    Facts m_facts;
    int m_percent = 0;
    bool m_transferred = false;
};
