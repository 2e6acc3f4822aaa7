// The simulator's end of the wire: who has the port open, the bytes read
// from it, and the replies sent back at the wire's rate, in order.

#include "devicesimulator.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

// The slave was opened by us before the watch began, so every open and close
// it reports is someone else's.
bool DeviceSimulator::watchOpens()
{
    m_appOpens = 0;
    m_openWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_openWatch >= 0
        && ::inotify_add_watch(m_openWatch, QFile::encodeName(m_path).constData(),
                               IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) {
        m_openNotifier = new QSocketNotifier(m_openWatch, QSocketNotifier::Read, this);
        connect(m_openNotifier, &QSocketNotifier::activated, this, &DeviceSimulator::onOpenEvents);
        return true;
    }
    qWarning("[DevSim] cannot watch %s, sending as if it were always open: %s",
             qPrintable(m_path), std::strerror(errno));
    if (m_openWatch >= 0)
        ::close(m_openWatch);
    m_openWatch = -1;
    return false;
}

void DeviceSimulator::onOpenEvents()
{
    drainOpenEvents();
}

void DeviceSimulator::drainOpenEvents()
{
    if (m_openWatch < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_openWatch, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN)
                ++m_appOpens;
            if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && m_appOpens > 0) {
                // The last close: what it left unread is gone, as a driver
                // purges its buffers when the port is closed. Nothing was
                // written since, because every write first reads these events.
                if (--m_appOpens == 0)
                    ::tcflush(m_slave, TCIFLUSH);
            }
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
}

bool DeviceSimulator::isApplicationPortOpen()
{
    if (!isPlugged())
        return false;
    drainOpenEvents();
    return m_openWatch < 0 || m_appOpens > 0;
}

qint64 DeviceSimulator::wireTimeNs(qint64 bytes) const
{
    return m_wireRate > 0 ? bytes * 1000000000LL / m_wireRate : 0;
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
        const qint64 now = nowNs();
        m_streamRead += n;
        if (m_wireRate > 0)
            m_inFreeNs = qMax(m_inFreeNs, now) + wireTimeNs(n);
        emit dataReceived(chunk);
        if (!self)
            return;
        const QList<Exchange> exchanges =
            m_mode == Mode::Application ? m_app.feed(chunk, nowMs()) : m_boot.feed(chunk);
        for (const Exchange &exchange : exchanges) {
            // A slot may have unplugged or deleted us; the rest is then lost,
            // as it would be on a device that lost power.
            if (!self || !isPlugged())
                return;
            m_streamCut += exchange.command.bytes.size();
            // On a throttled wire the command's last byte lands as late as the
            // bytes read after it allow.
            const qint64 arrival =
                m_wireRate > 0 ? m_inFreeNs - wireTimeNs(m_streamRead - m_streamCut) : now;
            handle(exchange, arrival);
        }
    }
}

void DeviceSimulator::handle(const Exchange &exchange, qint64 arrivalNs)
{
    if (exchange.command.kind == DeviceCommand::Kind::Skipped) {
        emit bytesSkipped(exchange.command.bytes);
        return;
    }
    QPointer<DeviceSimulator> self(this);
    m_log.append(describe(exchange.command));
    emit commandReceived(exchange.command);
    if (!self || !isPlugged())
        return;
    const DeviceReply &reply = exchange.reply;
    queue(reply.bytes, arrivalNs + qint64(reply.delayMs) * 1000000, reply.after);
    if (self)
        followHeartbeat();
}

void DeviceSimulator::queue(const QByteArray &bytes, qint64 dueNs, DeviceReply::After after)
{
    if (bytes.isEmpty() && after == DeviceReply::After::Nothing)
        return;
    // One serial line: a late reply holds back those behind it.
    m_outgoing.push_back(Outgoing{bytes, dueNs, after});
    pump();
}

void DeviceSimulator::pump()
{
    QPointer<DeviceSimulator> self(this);
    // Wanted only while the pty's buffer is full; a pending timer must not
    // turn into a busy loop on an always writable master.
    if (isPlugged())
        m_writeNotifier->setEnabled(false);
    while (isPlugged() && !m_outgoing.empty()) {
        const qint64 now = nowNs();
        Outgoing &head = m_outgoing.front();
        if (head.dueNs > now) {
            m_pumpTimer.start(int((head.dueNs - now + 999999) / 1000000));
            return;
        }
        if (!head.bytes.isEmpty()) {
            // The wire starts on this reply when it is free and the reply is
            // due; a slice reaches the reader when its last byte would have.
            const qint64 wireStart = qMax(m_outFreeNs, head.dueNs);
            if (!isApplicationPortOpen()) {
                // Out on the wire with nobody listening.
                const QByteArray lost = head.bytes;
                head.bytes.clear();
                m_outFreeNs = wireStart + wireTimeNs(lost.size());
                emit dataDropped(lost);
                if (!self)
                    return;
                continue;
            }
            // Slices of about 5 ms, so that the rate holds at every scale a
            // reader could measure.
            qsizetype count = head.bytes.size();
            if (m_wireRate > 0) {
                count = qMin(count, qsizetype(qMax(1, m_wireRate / 200)));
                const qint64 delivered = wireStart + wireTimeNs(count);
                if (delivered > now) {
                    m_pumpTimer.start(int((delivered - now + 999999) / 1000000));
                    return;
                }
            }
            const ssize_t n = ::write(m_master, head.bytes.constData(), size_t(count));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // The application's side is full: go on when it has read some.
                    m_writeNotifier->setEnabled(true);
                    return;
                }
                qWarning("[DevSim] write to %s failed: %s", qPrintable(m_path),
                         std::strerror(errno));
                m_outgoing.clear();
                break;
            }
            const QByteArray written = head.bytes.left(int(n));
            head.bytes.remove(0, int(n));
            // Counted from when the wire could start, not from this timer's
            // wake-up, so that late timers do not slow the rate down.
            if (m_wireRate > 0)
                m_outFreeNs = wireStart + wireTimeNs(n);
            emit dataSent(written);
            if (!self)
                return;
            continue;
        }
        const DeviceReply::After after = head.after;
        m_outgoing.pop_front();
        runAfter(after);
        if (!self)
            return;
    }
}

void DeviceSimulator::runAfter(DeviceReply::After after)
{
    switch (after) {
    case DeviceReply::After::Nothing:
        return;
    case DeviceReply::After::Restart:
        restart(m_mode == Mode::Application && profile().entersBootloader ? Mode::Bootloader
                                                                          : Mode::Application);
        return;
    case DeviceReply::After::Vanish:
        unplug();
        return;
    }
}
