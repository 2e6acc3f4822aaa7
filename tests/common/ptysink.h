#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// A raw pseudo-terminal for a SerialManager to open, whose master side the
// test reads synchronously: every byte written and flushed is there at once,
// so a test can say exactly what was sent at each step, and that nothing was.
class PtySink
{
public:
    PtySink()
    {
        termios raw;
        std::memset(&raw, 0, sizeof raw);
        cfmakeraw(&raw);
        raw.c_cflag |= CLOCAL | CREAD;
        if (::openpty(&m_master, &m_slave, nullptr, &raw, nullptr) != 0)
            return;
        char name[128];
        if (::ptsname_r(m_master, name, sizeof name) == 0)
            m_path = QString::fromLocal8Bit(name);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PtySink()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    PtySink(const PtySink &) = delete;
    PtySink &operator=(const PtySink &) = delete;

    QString path() const { return m_path; }

    // Everything written since the last call.
    QByteArray take()
    {
        QByteArray out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, int(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return out;
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};
