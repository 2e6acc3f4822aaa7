#pragma once

#include "appfirmware.h"
#include "commandparser.h"
#include "deviceprofile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A K715 on a pseudo-terminal. The application opens the slave side with a
// real QSerialPort, so every byte crosses a real tty; the simulator sits on
// the master side, cuts what it reads into commands and answers as the
// device's application firmware would. Runs on the caller's event loop.
//
// Plugging opens a pty, unplugging closes it: the application's open port
// then reads end of file, as when a USB bridge is pulled out.
class DeviceSimulator : public QObject
{
    Q_OBJECT

public:
    explicit DeviceSimulator(QObject *parent = nullptr);
    explicit DeviceSimulator(const DeviceProfile &profile, QObject *parent = nullptr);
    ~DeviceSimulator() override;

    DeviceProfile profile() const;
    void setProfile(const DeviceProfile &profile);
    void setIdentityType(const QString &type);
    void setSerial(const QString &serial);

    // Opens a new pty, never under the name of the previous one. False when
    // no pty can be had. Does nothing while plugged.
    bool plug();
    void unplug();
    bool isPlugged() const;

    // The system name the port lister reports ("pts/5"), empty when unplugged.
    QString portName() const;
    // The device path ("/dev/pts/5"), empty when unplugged.
    QString portPath() const;
    // "NORV_K715_<serial>", the same across plugs.
    QString usbSerialNumber() const;

    // Every byte the application wrote, across plugs, in order.
    QByteArray received() const;
    void clearReceived();

    // Queues bytes to the application as if the device had sent them.
    void send(const QByteArray &data);

signals:
    void plugged(QString portName);
    void unplugged();
    // One read of the master side, as it came.
    void dataReceived(QByteArray data);
    void commandReceived(DeviceCommand command);
    void bytesSkipped(QByteArray data);
    void dataSent(QByteArray data);

private slots:
    void onMasterReadable();
    void onMasterWritable();

private:
    void handle(const DeviceCommand &command);
    void flushOutgoing();

    ApplicationFirmware m_firmware;
    CommandParser m_parser;

    int m_master = -1;
    int m_slave = -1; // held so the master never reads EIO while the port is closed
    QString m_path;
    QString m_previousPath;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;

    QByteArray m_received;
    QByteArray m_outgoing;
};
