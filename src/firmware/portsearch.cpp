/*
 * Finds the port again with three timers: a single-shot wait before the first look, a repeating
 * tick that looks for the port with the saved serial number, and a single-shot settle wait after a
 * successful open. start resets the counts and arms the wait; onTick opens a matching port and
 * announces portOpened, then onSettled hands it over with portReady. stop disarms all three
 * timers. Every timer slot first checks m_active, so a timeout that arrives after stop does
 * nothing.
 */
#include "firmware/portsearch.h"

#include "serial/serialmanager.h"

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
    connect(m_serial, &SerialManager::disconnected, this, &PortSearch::onDisconnected);
}

void PortSearch::start(Target target, const QString &serialNumber, int delayMs)
{
    // Stopping first keeps a previous search's timers from firing into this one.
    stop();
    m_active = true;
    m_target = target;
    m_serialNumber = serialNumber;
    m_ticks = 0;
    m_openFailures = 0;
    m_delayTimer->start(delayMs);
}

void PortSearch::resume()
{
    if (m_active)
        m_tickTimer->start();
}

void PortSearch::stop()
{
    m_active = false;
    for (QTimer *timer : {m_delayTimer, m_tickTimer, m_settleTimer})
        timer->stop();
}

void PortSearch::onDelayElapsed()
{
    if (!m_active)
        return;
    emit searching();
    m_tickTimer->start();
}

void PortSearch::onTick()
{
    if (!m_active)
        return;
    // The limit is checked before counting, so sixty looks at 500 ms mean giving up roughly 30 s
    // after searching was announced.
    if (m_ticks >= SearchTickLimit) {
        stop();
        emit notFound();
        return;
    }
    ++m_ticks;
    // Without a serial number the ticks still count, so the search runs on to notFound.
    if (m_serialNumber.isEmpty())
        return;
    const QString name = m_serial->findPortBySerialNumber(m_serialNumber);
    if (name.isEmpty() || (m_serial->isOpen() && m_serial->portName() == name))
        return;

    // Set around our own close and open so that onDisconnected ignores the disconnect they raise.
    m_ownPortCall = true;
    m_serial->closePort();
    const bool opened = m_serial->openPort(name, SerialManager::DeviceBaudRate);
    m_ownPortCall = false;
    if (opened) {
        m_tickTimer->stop();
        m_settlingPortName = name;
        emit portOpened(name);
        m_settleTimer->start(PortSettleMs);
        return;
    }
    // Failures add up across ticks within one search and are not reset by a tick that finds
    // nothing.
    if (++m_openFailures < OpenFailureLimit)
        return;
    stop();
    emit openFailed(name);
}

void PortSearch::onSettled()
{
    if (!m_active)
        return;
    // The port may have gone again while it settled: look on.
    if (!m_serial->isOpen() || m_serial->portName() != m_settlingPortName) {
        m_tickTimer->start();
        return;
    }
    emit portReady(m_settlingPortName);
}

// A bootloader port lost while it is being looked for starts the count again:
// the device is still re-enumerating.
void PortSearch::onDisconnected()
{
    if (m_ownPortCall || m_target != Target::BootPort
        || !(m_tickTimer->isActive() || m_settleTimer->isActive())) {
        return;
    }
    m_settleTimer->stop();
    m_ticks = 0;
    m_openFailures = 0;
    emit searching();
    m_tickTimer->start();
}
