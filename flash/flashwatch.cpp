#include "flashwatch.h"

#include <QList>

#include <utility>

FlashWatch::FlashWatch(const QString &imagePath, DeviceLister devices, QObject *parent)
    : QObject(parent)
    , m_imagePath(imagePath)
    , m_devices(std::move(devices))
{
    m_pollTimer.setInterval(PollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &FlashWatch::poll);
}

// Jobs still running are the watch's children and go with it.
FlashWatch::~FlashWatch() = default;

void FlashWatch::start()
{
    if (m_state != State::Idle)
        return;
    m_state = State::Watching;
    m_pollTimer.start();
    // A job may end as soon as it starts (a port that does not open): its
    // report belongs in the loop that waits for it.
    QMetaObject::invokeMethod(this, &FlashWatch::poll, Qt::QueuedConnection);
}

void FlashWatch::close()
{
    if (m_state != State::Watching && m_state != State::Idle)
        return;
    m_state = State::Closing;
    m_pollTimer.stop();
    finishIfDrained();
}

void FlashWatch::stop()
{
    close();
    // A job that stops ends at once and leaves the list.
    QList<FlashJob *> jobs;
    for (const Work &work : std::as_const(m_running))
        jobs << work.job;
    for (FlashJob *job : jobs)
        job->stop();
}

void FlashWatch::poll()
{
    if (m_state != State::Watching)
        return;
    const QList<PortEntry> listed = m_devices();
    QSet<QString> present;
    for (const PortEntry &port : listed)
        present.insert(port.serialNumber);
    // Gone from the list: the next time it is there, it is a new plug.
    m_ended.intersect(present);
    for (const PortEntry &port : listed) {
        // Taking one may end the watch (a first device that ends at once).
        if (m_state != State::Watching)
            return;
        if (!m_running.contains(port.serialNumber) && !m_ended.contains(port.serialNumber))
            take(port);
    }
}

void FlashWatch::take(const PortEntry &port)
{
    auto *job = new FlashJob(port, m_record, this);
    Work &work = m_running[port.serialNumber];
    work.job = job;
    work.clock.start();
    const QString serial = port.serialNumber;
    connect(job, &FlashJob::finished, this, [this, serial] { onJobFinished(serial); });
    job->upgrade(m_imagePath, FlashJob::IfCurrent::Skip);
}

void FlashWatch::onJobFinished(const QString &serial)
{
    const Work work = m_running.take(serial);
    m_ended.insert(serial);
    emit deviceEnded(*work.job, work.clock.elapsed());
    // It may be in the middle of its own signal.
    work.job->deleteLater();
    finishIfDrained();
}

void FlashWatch::finishIfDrained()
{
    if (m_state != State::Closing || !m_running.isEmpty())
        return;
    m_state = State::Finished;
    emit finished();
}
