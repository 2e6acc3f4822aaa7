#pragma once

#include "appfirmware.h"
#include "bootloader.h"
#include "commandparser.h"
#include "deviceprofile.h"
#include "trafficmix.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <optional>

class QSocketNotifier;

// A K715 on a pseudo-terminal. The application opens the slave side with a
// real QSerialPort, so every byte crosses a real tty; the simulator sits on
// the master side, cuts what it reads into commands and answers as the
// device's application firmware or its bootloader would. Runs on the
// caller's event loop.
//
// Plugging opens a pty, unplugging closes it: the application's open port
// then reads end of file, as when a USB bridge is pulled out. A restart does
// both, so the device comes back under another name with the same USB serial
// number.
//
// Like a USB bridge, it sends whether or not anyone listens: what it sends
// while the application has the port closed is lost, not kept for the next
// open.
class DeviceSimulator : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Application, Bootloader };
    Q_ENUM(Mode)

    // The link's 115200 baud as bytes per second (8N1: ten bits a byte).
    static constexpr int WireRate = 11520;

    explicit DeviceSimulator(QObject *parent = nullptr);
    explicit DeviceSimulator(const DeviceProfile &profile, QObject *parent = nullptr);
    ~DeviceSimulator() override;

    DeviceProfile profile() const;
    void setProfile(const DeviceProfile &profile);
    void setIdentityType(const QString &type);
    void setSerial(const QString &serial);
    void setFraming(ReplyFraming framing);
    void setFault(const DeviceFault &fault);

    Mode mode() const { return m_mode; }
    // Runs the other firmware from now on, without a restart: for setting a
    // device up. What the device does by itself goes through restart().
    void setMode(Mode mode);
    // Restarts into the given firmware: the port vanishes restartVanishMs
    // from now and comes back restartReturnMs after that, unless the profile
    // says it does not return.
    void restart(Mode into);
    // True until the port is back; false as soon as it is gone for good.
    bool isRestarting() const { return m_restartPhase != RestartPhase::None; }

    // Paces what the device sends to this many bytes per second, and holds
    // each reply until the command it answers could have crossed the wire at
    // the same rate. 0: as fast as the pty goes.
    void setWireRate(int bytesPerSecond);
    int wireRate() const { return m_wireRate; }

    // Opens a new pty, never under the name of the previous one. False when
    // no pty can be had. Does nothing while plugged.
    bool plug();
    // Pulled out: also ends a restart under way.
    void unplug();
    bool isPlugged() const;

    // The system name the port lister reports ("pts/5"), empty when unplugged.
    QString portName() const;
    // The device path ("/dev/pts/5"), empty when unplugged.
    QString portPath() const;
    // "NORV_K715_<serial>", the same across plugs.
    QString usbSerialNumber() const;

    // Whether someone (the application) has the port open.
    bool isApplicationPortOpen();

    // Every byte the application wrote, across plugs, in order.
    QByteArray received() const;
    void clearReceived();
    // Every command understood, across plugs and restarts, as describe()
    // writes it.
    QStringList commandLog() const { return m_log; }
    void clearCommandLog() { m_log.clear(); }
    // What the bootloader received since the last start command.
    QByteArray receivedImage() const { return m_boot.image(); }
    QList<CameraWrite> cameraWrites() const { return m_app.camera().writes(); }
    bool isCameraLinked() const { return m_app.camera().isLinked(); }
    // What the WiFi module holds: power, station, saved networks, reboots.
    const WifiModule &wifi() const { return m_app.wifi(); }
    // The period of the WiFi heartbeats being sent; 0 when none are.
    int heartbeatIntervalMs() const
    {
        return m_heartbeatTimer.isActive() ? m_heartbeatTimer.interval() : 0;
    }

    // Queues bytes to the application as if the device had sent them.
    void send(const QByteArray &data);

    // A busy device's unasked traffic (see TrafficMix), kept a little ahead
    // of the wire, and made only while the application has the port open,
    // so that all it counts could be read.
    void startTraffic(quint32 seed = 1);
    void stopTraffic();
    TrafficMix::Counts trafficSent() const;
    // Something is queued and not yet on the wire.
    bool isSending() const { return !m_outgoing.empty(); }

signals:
    void plugged(QString portName);
    void unplugged();
    void modeChanged(DeviceSimulator::Mode mode);
    // One read of the master side, as it came.
    void dataReceived(QByteArray data);
    void commandReceived(DeviceCommand command);
    void bytesSkipped(QByteArray data);
    void dataSent(QByteArray data);
    // Sent while the application had the port closed.
    void dataDropped(QByteArray data);

private slots:
    void onMasterReadable();
    void pump();
    void onOpenEvents();
    void onRestartTimer();
    void onHeartbeatTimer();
    void onTrafficTimer();

private:
    struct Outgoing
    {
        QByteArray bytes;
        qint64 dueNs = 0;
        DeviceReply::After after = DeviceReply::After::Nothing;
    };
    enum class RestartPhase { None, Vanishing, Away };

    void handle(const Exchange &exchange, qint64 arrivalNs);
    void queue(const QByteArray &bytes, qint64 dueNs, DeviceReply::After after);
    void runAfter(DeviceReply::After after);
    void powerDown();
    void resetFirmware();
    void followHeartbeat();
    bool watchOpens();
    void drainOpenEvents();
    qint64 wireTimeNs(qint64 bytes) const;
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    qint64 nowMs() const { return m_clock.elapsed(); }

    Mode m_mode = Mode::Application;
    ApplicationFirmware m_app;
    BootloaderFirmware m_boot;

    int m_master = -1;
    int m_slave = -1; // held so the master never reads EIO while the port is closed
    QString m_path;
    QString m_previousPath;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;

    // Opens and closes of the slave by anyone but us, from inotify.
    int m_openWatch = -1;
    QSocketNotifier *m_openNotifier = nullptr;
    int m_appOpens = 0;

    QElapsedTimer m_clock;
    int m_wireRate = 0;
    qint64 m_inFreeNs = 0;  // when the incoming wire has carried all read so far
    qint64 m_outFreeNs = 0; // when the outgoing wire is free again
    qint64 m_streamRead = 0; // bytes read since the plug
    qint64 m_streamCut = 0;  // of which the firmware has cut into commands
    std::deque<Outgoing> m_outgoing;
    QTimer m_pumpTimer;

    RestartPhase m_restartPhase = RestartPhase::None;
    Mode m_restartInto = Mode::Application;
    QTimer m_restartTimer;
    QTimer m_heartbeatTimer;

    std::optional<TrafficMix> m_traffic;
    QTimer m_trafficTimer;

    QByteArray m_received;
    QStringList m_log;
};
