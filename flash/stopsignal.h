#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl+C and SIGTERM, while an object of this class lives, no longer end the
// program at once: they are announced by stopRequested() from the event
// loop, so that work under way can end at a safe point. A signal handler may
// do next to nothing safely, so ours only writes a byte to a pipe; a socket
// notifier on the other end turns it into the Qt signal. One object at a
// time; the former handling is back once it is gone.
class StopSignal : public QObject
{
    Q_OBJECT

public:
    explicit StopSignal(QObject *parent = nullptr);
    ~StopSignal() override;

    bool isRequested() const { return m_requested; }

public slots:
    // What a signal does: stopRequested(), the first time only.
    void request();

signals:
    void stopRequested();

private:
#ifndef Q_OS_WIN
    void onWake();

    int m_wake[2] = {-1, -1}; // the pipe: read end, write end
    QSocketNotifier *m_notifier = nullptr;
#endif
    bool m_requested = false;
};
