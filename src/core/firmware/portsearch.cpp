/*
 * Finds a port again by USB serial number and hands it over open. start waits delayMs, then emits
 * searching and looks on every tick; when the port turns up, the current port is closed, the found
 * one opened and ticking stops. After a settle wait the port is reported ready if it is still the
 * open one; otherwise ticking resumes. stop halts all three timers, and m_openFailures counts
 * failed opens in a row.
 */
#include "core/firmware/portsearch.h"

#include "core/serial/serialmanager.h"

#include <QTimer>

namespace {

QTimer *makeTimer(QObject *parent, const char *name, bool singleShot)
{
    auto *timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setSingleShot(singleShot);
    return timer;
}

} // namespace

PortSearch::PortSearch(SerialManager *serial, QObject *parent)
    : QObject(parent)
    , m_serial(serial)
    , m_delayTimer(makeTimer(this, "searchDelayTimer", true))
    , m_tickTimer(makeTimer(this, "searchTimer", false))
    , m_settleTimer(makeTimer(this, "portSettleTimer", true))
{
    m_tickTimer->setInterval(SearchIntervalMs);
    connect(m_delayTimer, &QTimer::timeout, this, &PortSearch::onDelayElapsed);
    connect(m_tickTimer, &QTimer::timeout, this, &PortSearch::onTick);
    connect(m_settleTimer, &QTimer::timeout, this, &PortSearch::onSettled);
}

void PortSearch::start(Target target, const QString &serialNumber, int delayMs)
{
    // Stopping first means a restarted search never keeps ticks or a settle wait from the last
    // one.
    stop();
    m_target = target;
    m_serialNumber = serialNumber;
    m_openFailures = 0;
    m_delayTimer->start(delayMs);
}

void PortSearch::resume()
{
    m_tickTimer->start();
}

void PortSearch::stop()
{
    for (QTimer *timer : {m_delayTimer, m_tickTimer, m_settleTimer})
        timer->stop();
}

void PortSearch::onDelayElapsed()
{
    emit searching();
    m_tickTimer->start();
}

void PortSearch::onTick()
{
    if (m_serialNumber.isEmpty())
        return;
    const QString name = m_serial->findPortBySerialNumber(m_serialNumber);
    // No port yet, or that port already open here: nothing to do this tick.
    if (name.isEmpty() || (m_serial->isOpen() && m_serial->portName() == name))
        return;

    m_serial->closePort();
    if (m_serial->openPort(name, SerialManager::DeviceBaudRate)) {
        m_tickTimer->stop();
        m_openFailures = 0;
        m_settlingPortName = name;
        emit portOpened(name);
        m_settleTimer->start(PortSettleMs);
        return;
    }
    // With a limit of 3, a third failed open in a row stops the search; a success resets the
    // count.
    if (++m_openFailures < OpenFailureLimit)
        return;
    stop();
    emit openFailed(name);
}

void PortSearch::onSettled()
{
    // The port may have gone again while it settled: look on.
    if (!m_serial->isOpen() || m_serial->portName() != m_settlingPortName) {
        m_tickTimer->start();
        return;
    }
    emit portReady(m_settlingPortName);
}
