#include "devicesimulator.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString DevPrefix = QStringLiteral("/dev/");

struct Pty
{
    int master = -1;
    int slave = -1;
    QString path;

    void close()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        master = slave = -1;
    }
};

// A pty in raw mode, so no byte is translated, echoed or held for a line.
bool openRawPty(Pty &pty)
{
    termios raw;
    std::memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    if (::openpty(&pty.master, &pty.slave, nullptr, &raw, nullptr) != 0)
        return false;

    char name[128];
    if (::ptsname_r(pty.master, name, sizeof name) != 0) {
        pty.close();
        return false;
    }
    pty.path = QString::fromLocal8Bit(name);
    // Not for child processes; the master reads and writes without blocking.
    ::fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return true;
}

} // namespace

DeviceSimulator::DeviceSimulator(QObject *parent)
    : DeviceSimulator(DeviceProfile{}, parent)
{
}

DeviceSimulator::DeviceSimulator(const DeviceProfile &profile, QObject *parent)
    : QObject(parent)
    , m_app(profile)
    , m_boot(profile)
{
    qRegisterMetaType<DeviceCommand>();
    m_clock.start();
    m_pumpTimer.setSingleShot(true);
    m_pumpTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pumpTimer, &QTimer::timeout, this, &DeviceSimulator::pump);
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &DeviceSimulator::onRestartTimer);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &DeviceSimulator::onHeartbeatTimer);
    connect(&m_trafficTimer, &QTimer::timeout, this, &DeviceSimulator::onTrafficTimer);
}

DeviceSimulator::~DeviceSimulator()
{
    delete m_readNotifier;
    delete m_writeNotifier;
    delete m_openNotifier;
    if (m_openWatch >= 0)
        ::close(m_openWatch);
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

DeviceProfile DeviceSimulator::profile() const
{
    return m_app.profile();
}

void DeviceSimulator::setProfile(const DeviceProfile &profile)
{
    m_app.setProfile(profile);
    m_boot.setProfile(profile);
}

void DeviceSimulator::setIdentityType(const QString &type)
{
    DeviceProfile p = profile();
    p.identityType = type;
    setProfile(p);
}

void DeviceSimulator::setSerial(const QString &serial)
{
    DeviceProfile p = profile();
    p.serial = serial;
    setProfile(p);
}

void DeviceSimulator::setFraming(ReplyFraming framing)
{
    DeviceProfile p = profile();
    p.framing = framing;
    setProfile(p);
}

void DeviceSimulator::setFault(const DeviceFault &fault)
{
    DeviceProfile p = profile();
    p.fault = fault;
    setProfile(p);
}

void DeviceSimulator::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    resetFirmware();
    emit modeChanged(m_mode);
}

void DeviceSimulator::restart(Mode into)
{
    m_restartInto = into;
    if (isPlugged()) {
        m_restartPhase = RestartPhase::Vanishing;
        m_restartTimer.start(qMax(0, profile().restartVanishMs));
    } else {
        // Already gone: only the way back remains.
        m_restartPhase = RestartPhase::Vanishing;
        onRestartTimer();
    }
}

void DeviceSimulator::onRestartTimer()
{
    switch (m_restartPhase) {
    case RestartPhase::None:
        return;
    case RestartPhase::Vanishing: {
        const bool returns = profile().returnsAfterRestart;
        // Set before the port goes, so that whoever hears of it can tell a
        // restart from a loss for good.
        m_restartPhase = returns ? RestartPhase::Away : RestartPhase::None;
        powerDown();
        m_mode = m_restartInto;
        if (m_mode == Mode::Application) {
            const QString version = m_boot.takeAcceptedVersion();
            if (!version.isEmpty() && profile().installsImages)
                m_app.install(version);
        }
        resetFirmware();
        if (returns)
            m_restartTimer.start(qMax(0, profile().restartReturnMs));
        emit modeChanged(m_mode);
        return;
    }
    case RestartPhase::Away:
        m_restartPhase = RestartPhase::None;
        plug();
        return;
    }
}

void DeviceSimulator::setWireRate(int bytesPerSecond)
{
    m_wireRate = qMax(0, bytesPerSecond);
}

bool DeviceSimulator::plug()
{
    if (isPlugged())
        return true;

    // Linux hands out the lowest free pts index, which is usually the one just
    // released. Keep such a pty open while taking the next, so the device comes
    // back under another name as it does after a real re-enumeration.
    std::vector<Pty> refused;
    Pty pty;
    bool ok = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Pty candidate;
        if (!openRawPty(candidate))
            break;
        if (candidate.path != m_previousPath) {
            pty = candidate;
            ok = true;
            break;
        }
        refused.push_back(candidate);
    }
    for (Pty &p : refused)
        p.close();
    if (!ok) {
        qWarning("[DevSim] cannot open a pseudo-terminal: %s", std::strerror(errno));
        return false;
    }

    // Plugged by hand during a restart: the device is back already.
    m_restartTimer.stop();
    m_restartPhase = RestartPhase::None;

    m_master = pty.master;
    m_slave = pty.slave;
    m_path = pty.path;
    resetFirmware();
    m_outgoing.clear();
    m_streamRead = m_streamCut = 0;
    m_inFreeNs = m_outFreeNs = 0;

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &DeviceSimulator::onMasterReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &DeviceSimulator::pump);
    // Before anyone learns the name, so that no open goes unseen.
    watchOpens();

    emit plugged(portName());
    return true;
}

void DeviceSimulator::unplug()
{
    m_restartTimer.stop();
    m_restartPhase = RestartPhase::None;
    powerDown();
}

void DeviceSimulator::powerDown()
{
    if (!isPlugged())
        return;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    delete m_openNotifier;
    m_openNotifier = nullptr;
    if (m_openWatch >= 0)
        ::close(m_openWatch);
    m_openWatch = -1;
    m_appOpens = 0;
    ::close(m_master);
    ::close(m_slave);
    m_master = m_slave = -1;
    m_previousPath = m_path;
    m_path.clear();
    // A device that powers up again starts with empty buffers.
    m_outgoing.clear();
    m_pumpTimer.stop();
    resetFirmware();
    emit unplugged();
}

void DeviceSimulator::resetFirmware()
{
    m_app.reset();
    m_boot.reset();
    followHeartbeat();
}

// The WiFi module keeps its own beat while the application firmware runs
// and the host asked for it.
void DeviceSimulator::followHeartbeat()
{
    const bool wanted =
        m_mode == Mode::Application && isPlugged() && m_app.wifi().isHeartbeatOn();
    if (!wanted)
        m_heartbeatTimer.stop();
    else if (!m_heartbeatTimer.isActive())
        m_heartbeatTimer.start(qMax(1, profile().wifi.heartbeatMs));
}

void DeviceSimulator::onHeartbeatTimer()
{
    if (m_mode == Mode::Application)
        send(m_app.wifiHeartbeat(nowMs()));
}

bool DeviceSimulator::isPlugged() const
{
    return m_master >= 0;
}

QString DeviceSimulator::portName() const
{
    // QSerialPort and QSerialPortInfo name a device by its path below /dev.
    return m_path.startsWith(DevPrefix) ? m_path.mid(DevPrefix.size()) : m_path;
}

QString DeviceSimulator::portPath() const
{
    return m_path;
}

QString DeviceSimulator::usbSerialNumber() const
{
    return profile().usbSerialNumber();
}

QByteArray DeviceSimulator::received() const
{
    return m_received;
}

void DeviceSimulator::clearReceived()
{
    m_received.clear();
}

void DeviceSimulator::send(const QByteArray &data)
{
    if (!isPlugged() || data.isEmpty())
        return;
    queue(data, nowNs(), DeviceReply::After::Nothing);
}

void DeviceSimulator::startTraffic(quint32 seed)
{
    m_traffic.emplace(seed);
    m_trafficTimer.start(10);
}

void DeviceSimulator::stopTraffic()
{
    m_trafficTimer.stop();
}

TrafficMix::Counts DeviceSimulator::trafficSent() const
{
    return m_traffic ? m_traffic->counts() : TrafficMix::Counts{};
}

void DeviceSimulator::onTrafficTimer()
{
    if (!isApplicationPortOpen())
        return;
    // About 50 ms of the wire ahead: enough that the line never idles
    // between ticks, little enough that a stop leaves little to drain.
    const qint64 ahead = qMax(256, m_wireRate / 20);
    qint64 queued = 0;
    for (const Outgoing &out : m_outgoing)
        queued += out.bytes.size();
    while (queued < ahead) {
        const QByteArray piece = m_traffic->next();
        queued += piece.size();
        send(piece);
    }
}
