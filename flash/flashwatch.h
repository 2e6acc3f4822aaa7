#pragma once

#include "flashjob.h"

#include "core/serial/portlister.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

// Waits for K715 devices and upgrades each one as it is plugged in, with a
// job of its own, alongside the others. A device is known by its USB serial
// number, never by its port: the port changes at each restart of its own
// upgrade. A device whose job has ended is left alone until it leaves the
// list, so that it is not upgraded twice while it stays plugged, and is
// taken again when it comes back.
class FlashWatch : public QObject
{
    Q_OBJECT

public:
    // How often the port list is read.
    static constexpr int PollIntervalMs = 500;

    // The K715 ports as the system lists them now.
    using DeviceLister = std::function<QList<PortEntry>()>;

    FlashWatch(const QString &imagePath, DeviceLister devices, QObject *parent = nullptr);
    ~FlashWatch() override;

    // Looks from the event loop on, then every PollIntervalMs.
    void start();
    // Takes no new device; those under way go on to their end.
    void close();
    // Takes no new device, and stops those under way at their safe point.
    void stop();

    int runningCount() const { return int(m_running.size()); }
    // Where each device's upgrade is kept; none by default.
    void setRecord(OperationRecord *record) { m_record = record; }

signals:
    // A device's job has ended; it is deleted once control is back.
    void deviceEnded(const FlashJob &job, qint64 elapsedMs);
    // Closed, and the last device under way has ended.
    void finished();

private:
    enum class State { Idle, Watching, Closing, Finished };

    struct Work
    {
        FlashJob *job = nullptr;
        QElapsedTimer clock;
    };

    void poll();
    void take(const PortEntry &port);
    void onJobFinished(const QString &serial);
    void finishIfDrained();

    QString m_imagePath;
    DeviceLister m_devices;
    OperationRecord *m_record = nullptr;
    QTimer m_pollTimer;
    State m_state = State::Idle;
    QHash<QString, Work> m_running; // by USB serial number
    QSet<QString> m_ended;          // ended, and listed at every look since
};
