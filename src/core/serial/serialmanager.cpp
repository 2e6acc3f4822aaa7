/*
 * Wraps a single QSerialPort: opens it 8N1 at a given baud rate, forwards each raw read as
 * rawDataReceived, writes commands, and polls the port list every two seconds to announce changes
 * among the device ports. Port listings go through a replaceable process-wide lister, and device
 * ports are those whose USB serial number starts with the device prefix. Port errors are sorted
 * into ordinary failures and device losses. A loss either retires the port object for a fresh one
 * and announces the disconnection, or, while losses are ignored, passes unannounced until
 * stopIgnoringLosses checks whether the port survived.
 */
#include "core/serial/serialmanager.h"

#include "core/platform/platform.h"

#include <QJsonDocument>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kPollIntervalMs = 2000;
constexpr char kDevicePrefix[] = "NORV_";

// A function-local static, so one lister is shared by the whole process and built on first use; an
// empty function here means the system's list.
PortLister &portLister()
{
    static PortLister lister;
    return lister;
}

} // namespace

SerialManager::SerialManager(QObject *parent)
    : QObject(parent)
    , m_port(new QSerialPort(this))
    , m_pollTimer(new QTimer(this))
{
    attachPort();
    connect(m_pollTimer, &QTimer::timeout, this, &SerialManager::onPollPorts);
    // Primed here so the first poll compares against the ports present at construction and does
    // not report every device already plugged in as a change.
    m_lastEntries = listPorts();
    m_pollTimer->start(kPollIntervalMs);
}

SerialManager::~SerialManager()
{
    // Close quietly: whoever would hear about it is being torn down too.
    if (m_port->isOpen()) {
        m_port->disconnect(this);
        m_port->close();
    }
}

void SerialManager::setPortLister(PortLister lister)
{
    portLister() = std::move(lister);
}

QList<PortEntry> SerialManager::listPorts()
{
    return portLister() ? portLister()() : systemPorts();
}

bool SerialManager::isDeviceSerialNumber(const QString &serialNumber)
{
    return serialNumber.startsWith(QLatin1String(kDevicePrefix));
}

QString SerialManager::deviceModel(const QString &serialNumber)
{
    if (!isDeviceSerialNumber(serialNumber))
        return {};
    // sizeof counts the terminating null, so minus one gives the prefix length; e.g.
    // "NORV_K715_0042" has its second underscore at 9 and yields mid(5, 4), "K715".
    const qsizetype modelStart = qsizetype(sizeof kDevicePrefix) - 1;
    const qsizetype modelEnd = serialNumber.indexOf(QLatin1Char('_'), modelStart);
    return modelEnd < 0 ? tr("Unknown device") : serialNumber.mid(modelStart, modelEnd - modelStart);
}

QString SerialManager::describePort(const QString &serialNumber, const QString &portName)
{
    if (!isDeviceSerialNumber(serialNumber))
        return {};
    return QStringLiteral("%1 (%2)").arg(deviceModel(serialNumber), portName);
}

bool SerialManager::isOpen() const
{
    return m_port->isOpen();
}

QString SerialManager::portName() const
{
    return m_port->portName();
}

QString SerialManager::serialNumber() const
{
    return m_serialNumber;
}

QStringList SerialManager::availableDevicePorts() const
{
    return describeDevicePorts(listPorts());
}

QStringList SerialManager::describeDevicePorts(const QList<PortEntry> &entries)
{
    QStringList ports;
    for (const PortEntry &entry : entries) {
        const QString description = describePort(entry.serialNumber, entry.portName);
        // Ports whose serial number lacks the device prefix give an empty description and are left
        // out.
        if (!description.isEmpty())
            ports.append(description);
    }
    return ports;
}

QString SerialManager::findPortBySerialNumber(const QString &serialNumber) const
{
    // Asks the lister afresh instead of reading m_lastEntries, so ports added since the last poll
    // are seen; the first match wins, and no match gives an empty string.
    for (const PortEntry &entry : listPorts()) {
        if (entry.serialNumber == serialNumber)
            return entry.portName;
    }
    return {};
}

QString SerialManager::serialNumberOfPort(const QString &portName) const
{
    for (const PortEntry &entry : listPorts()) {
        if (entry.portName == portName)
            return entry.serialNumber;
    }
    return {};
}

bool SerialManager::openPort(const QString &portName, int baudRate)
{
    // Reopening goes through closePort, so listeners hear disconnected before the new link's
    // connected.
    if (m_port->isOpen())
        closePort();

    m_port->setPortName(portName);
    m_port->setBaudRate(baudRate, QSerialPort::AllDirections);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);

    const bool opened = m_port->open(QIODevice::ReadWrite);
    // Both are recomputed on every attempt, success included, so they describe only the latest
    // open.
    m_openError = opened ? QSerialPort::NoError : m_port->error();
    m_openDenial = portDenial(portName, m_openError);
    if (!opened) {
        emit errorOccurred(m_port->errorString());
        return false;
    }
    // Empty when the lister does not list this port name.
    m_serialNumber = serialNumberOfPort(portName);
    // Emitted before connected so the stream reader drops any half message from an earlier link
    // before new bytes arrive.
    emit receiveBufferCleared();
    emit connected();
    return true;
}

void SerialManager::closePort()
{
    if (m_port->isOpen())
        closeQuietly();
    // Emitted even when the port was already closed; stopIgnoringLosses relies on this to announce
    // a loss that went unannounced.
    emit disconnected();
}

void SerialManager::setIgnoreResourceError(bool ignore)
{
    m_ignoreResourceError = ignore;
}

void SerialManager::clearReceiveBuffer()
{
    emit receiveBufferCleared();
}

void SerialManager::writeData(const QByteArray &data)
{
    if (!m_port->isOpen()) {
        qWarning("[TX] Serial port not open, data not sent!");
        return;
    }
    m_port->write(data);
    // flush hands the buffered bytes to the driver now instead of leaving them for the event loop
    // to write.
    m_port->flush();
}

QByteArray SerialManager::jsonCommandEnvelope(int cmd, const QJsonObject &data)
{
    // QJsonObject sorts its keys, which happens to put "cmd" before "data".
    const QJsonObject envelope{{QStringLiteral("cmd"), cmd}, {QStringLiteral("data"), data}};
    // e.g. cmd 3 with an empty object gives {"cmd":3,"data":{}} followed by CR LF.
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact) + "\r\n";
}

void SerialManager::sendJsonCommand(int cmd, const QJsonObject &data)
{
    writeData(jsonCommandEnvelope(cmd, data));
}

void SerialManager::onReadyRead()
{
    const QByteArray chunk = m_port->readAll();
    if (chunk.isEmpty())
        return;
    emit rawDataReceived(chunk);
}

void SerialManager::processMessage(const QByteArray &message)
{
    emit dataReceived(message);
    // The brace check spares parsing for plain text lines; arrays and malformed JSON reach
    // listeners through dataReceived only.
    if (message.startsWith('{') && message.endsWith('}')) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(message, &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            emit jsonResponseReceived(document.object());
    }
}

void SerialManager::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;

    // Some drivers (and every pty) report a vanished device as a read error
    // that reads end of file, and repeat it for as long as the port stays
    // open; that is the loss of the device all the same.
    const bool lost = error == QSerialPort::ResourceError
                      || (error == QSerialPort::ReadError && m_port->isOpen()
                          && platform::serialDeviceHungUp(std::intptr_t(m_port->handle())));
    const QString message = m_port->errorString();

    // An ordinary error that leaves the port open is dropped; one that left it closed is reported
    // as a disconnection.
    if (!lost) {
        if (!m_port->isOpen()) {
            emit errorOccurred(message);
            emit disconnected();
        }
        return;
    }

    // While losses are ignored nothing is announced; stopIgnoringLosses later decides whether the
    // port is still usable.
    if (m_ignoreResourceError) {
        m_port->clearError();
        // Qt stops reading a port after a resource error; a port that only
        // read end of file would keep waking us up, so stop it here.
        if (error != QSerialPort::ResourceError)
            closeQuietly();
        return;
    }

    // Closed before anyone hears of it: a listener that writes (a dialog
    // saying goodbye to the device) must meet a closed port, not provoke the
    // same error again from inside this one.
    retirePort();
    emit errorOccurred(message);
    emit disconnected();
}

void SerialManager::onPollPorts()
{
    // Compares descriptions, not raw entries, so non-device ports coming or going raise no signal;
    // m_lastEntries is brought up to date before portsChanged goes out.
    const QStringList before = describeDevicePorts(m_lastEntries);
    m_lastEntries = listPorts();
    const QStringList ports = describeDevicePorts(m_lastEntries);
    if (ports != before)
        emit portsChanged(ports);
}

void SerialManager::attachPort()
{
    connect(m_port, &QSerialPort::readyRead, this, &SerialManager::onReadyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialManager::onErrorOccurred);
}

void SerialManager::retirePort()
{
    // The old object is only scheduled for deletion, because this runs from inside its own
    // errorOccurred emission; the replacement has to be attached again so its reads and errors
    // reach this manager.
    m_port->disconnect(this);
    m_port->close();
    m_port->deleteLater();
    m_port = new QSerialPort(this);
    attachPort();
}

// Closes the port without letting the close itself report an error.
void SerialManager::closeQuietly()
{
    // Only the error connection is cut, so readyRead stays attached; it is restored after
    // clearError so that later errors of this port are heard again.
    disconnect(m_port, &QSerialPort::errorOccurred, this, &SerialManager::onErrorOccurred);
    m_port->close();
    m_port->clearError();
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialManager::onErrorOccurred);
}

void SerialManager::stopIgnoringLosses()
{
    setIgnoreResourceError(false);
    // A closed port gives an empty name, which always takes the closePort branch below.
    const QString name = isOpen() ? portName() : QString();
    const QList<PortEntry> ports = listPorts();
    const auto named = [&name](const PortEntry &port) { return port.portName == name; };
    // e.g. open on ttyUSB0 while the lister now shows only ttyUSB1: nothing matches, so the port
    // is closed and disconnected goes out.
    if (name.isEmpty() || std::none_of(ports.cbegin(), ports.cend(), named))
        closePort();
}
