#pragma once

#include "core/serial/portaccess.h"
#include "core/serial/portlister.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSerialPort>
#include <QStringList>

#include <optional>

class QTimer;

// Owns the one serial port to the K715: keeps the list of device ports
// current, opens and closes the port, hands every read on as it came, writes
// what the protocols send, and turns the loss of the device into signals.
// Reading the stream is the device service's business; it gives each framed
// message back here to be announced to the link's listeners.
class SerialManager : public QObject
{
    Q_OBJECT

public:
    // A K715's link runs at 115200 baud, 8N1, in every mode.
    static constexpr int DeviceBaudRate = 115200;

    explicit SerialManager(QObject *parent = nullptr);
    ~SerialManager() override;

    // Process-wide source of the port list; set it before creating a manager.
    // An empty function restores the system's list.
    static void setPortLister(PortLister lister);
    static QList<PortEntry> listPorts();

    // Whether a USB serial number is a K715's ("NORV_..."), and the model in
    // a "NORV_<model>_<serial>" number ("Unknown device" without the second
    // underscore; empty when the number is not a device's).
    static bool isDeviceSerialNumber(const QString &serialNumber);
    static QString deviceModel(const QString &serialNumber);
    // "%1 (%2)" with the model from a "NORV_<model>_<serial>" number and the
    // system port name; empty when the number is not a device's.
    static QString describePort(const QString &serialNumber, const QString &portName);

    bool isOpen() const;
    QString portName() const;
    QString serialNumber() const;

    QStringList availableDevicePorts() const;
    // The ports as the last look found them: at construction, then at each
    // poll. portsChanged goes out after this is brought up to date.
    QList<PortEntry> lastListedPorts() const { return m_lastEntries; }
    QString findPortBySerialNumber(const QString &serialNumber) const;
    QString serialNumberOfPort(const QString &portName) const;

    bool openPort(const QString &portName, int baudRate);
    // Why the last open failed (NoError after one that succeeded), and when
    // it failed because this account may not use the port, what lets it.
    QSerialPort::SerialPortError openError() const { return m_openError; }
    const std::optional<PortDenial> &openDenial() const { return m_openDenial; }
    void closePort();
    void setIgnoreResourceError(bool ignore);
    // Ends the suppression of port losses. A device lost meanwhile left the
    // port closed, or open on a device the system no longer lists, without a
    // word: the port is closed now, so that its loss is announced.
    void stopIgnoringLosses();

    // Asks the reader of the stream to drop whatever half message it holds.
    void clearReceiveBuffer();
    // Announces one framed message: dataReceived, and jsonResponseReceived
    // when it is a JSON object.
    void processMessage(const QByteArray &message);
    void writeData(const QByteArray &data);
    void sendJsonCommand(int cmd, const QJsonObject &data);

    // The command envelope: {"cmd":<cmd>,"data":<data>} compact, then CR LF.
    static QByteArray jsonCommandEnvelope(int cmd, const QJsonObject &data);

signals:
    void connected();
    void disconnected();
    void dataReceived(QByteArray data);
    void rawDataReceived(QByteArray data);
    void errorOccurred(QString error);
    void jsonResponseReceived(QJsonObject response);
    void portsChanged(QStringList ports);
    void receiveBufferCleared();

private slots:
    void onReadyRead();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    void onPollPorts();

private:
    void attachPort();
    void retirePort();
    void closeQuietly();
    // The devices' descriptions among these ports, in their order.
    static QStringList describeDevicePorts(const QList<PortEntry> &entries);

    QSerialPort *m_port = nullptr;
    QTimer *m_pollTimer = nullptr;
    QList<PortEntry> m_lastEntries;
    QString m_serialNumber;
    QSerialPort::SerialPortError m_openError = QSerialPort::NoError;
    std::optional<PortDenial> m_openDenial;
    bool m_ignoreResourceError = false;
};
