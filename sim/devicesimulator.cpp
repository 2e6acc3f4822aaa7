#include "devicesimulator.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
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
    , m_firmware(profile)
{
    qRegisterMetaType<DeviceCommand>();
}

DeviceSimulator::~DeviceSimulator()
{
    delete m_readNotifier;
    delete m_writeNotifier;
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

DeviceProfile DeviceSimulator::profile() const
{
    return m_firmware.profile();
}

void DeviceSimulator::setProfile(const DeviceProfile &profile)
{
    m_firmware.setProfile(profile);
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

    m_master = pty.master;
    m_slave = pty.slave;
    m_path = pty.path;
    m_parser.reset();
    m_outgoing.clear();

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &DeviceSimulator::onMasterReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &DeviceSimulator::onMasterWritable);

    emit plugged(portName());
    return true;
}

void DeviceSimulator::unplug()
{
    if (!isPlugged())
        return;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    ::close(m_master);
    ::close(m_slave);
    m_master = m_slave = -1;
    m_previousPath = m_path;
    m_path.clear();
    // A device that powers up again starts with empty buffers.
    m_outgoing.clear();
    m_parser.reset();
    emit unplugged();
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
    return m_firmware.profile().usbSerialNumber();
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
    m_outgoing.append(data);
    flushOutgoing();
}

void DeviceSimulator::onMasterReadable()
{
    QPointer<DeviceSimulator> self(this);
    char buffer[4096];
    while (isPlugged()) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                // Cannot happen while we hold the slave; stop rather than spin.
                qWarning("[DevSim] read from %s failed: %s", qPrintable(m_path),
                         std::strerror(errno));
                m_readNotifier->setEnabled(false);
            }
            return;
        }
        const QByteArray chunk(buffer, int(n));
        m_received.append(chunk);
        emit dataReceived(chunk);
        if (!self)
            return;
        const QList<DeviceCommand> commands = m_parser.feed(chunk);
        for (const DeviceCommand &command : commands) {
            // A slot may have unplugged or deleted us; the rest is then lost,
            // as it would be on a device that lost power.
            if (!self || !isPlugged())
                return;
            handle(command);
        }
    }
}

void DeviceSimulator::onMasterWritable()
{
    flushOutgoing();
}

void DeviceSimulator::handle(const DeviceCommand &command)
{
    if (command.kind == DeviceCommand::Kind::Skipped) {
        emit bytesSkipped(command.bytes);
        return;
    }
    QPointer<DeviceSimulator> self(this);
    emit commandReceived(command);
    if (!self)
        return;
    send(m_firmware.respond(command));
}

void DeviceSimulator::flushOutgoing()
{
    QPointer<DeviceSimulator> self(this);
    while (isPlugged() && !m_outgoing.isEmpty()) {
        const ssize_t n = ::write(m_master, m_outgoing.constData(), size_t(m_outgoing.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                qWarning("[DevSim] write to %s failed: %s", qPrintable(m_path),
                         std::strerror(errno));
                m_outgoing.clear();
            }
            break;
        }
        const QByteArray written = m_outgoing.left(int(n));
        m_outgoing.remove(0, int(n));
        emit dataSent(written);
        if (!self)
            return;
    }
    // The application's side is full: go on when it has read some.
    if (isPlugged())
        m_writeNotifier->setEnabled(!m_outgoing.isEmpty());
}
