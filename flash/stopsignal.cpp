#include "stopsignal.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <atomic>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN

// The console calls its handler on a thread of its own; a queued call is
// the safe way back to ours.
std::atomic<StopSignal *> s_instance{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (StopSignal *instance = s_instance.load())
        QMetaObject::invokeMethod(instance, &StopSignal::request, Qt::QueuedConnection);
    return TRUE;
}

#else

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The pipe's write end while an object lives, and the handling it replaced.
int s_wakeFd = -1;
struct sigaction s_previous[std::size(kSignals)];

void onSignal(int)
{
    // Only async-signal-safe calls here. A byte that does not fit is not
    // missed: one is waiting already.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(s_wakeFd, &byte, 1);
    errno = saved;
}

bool makePipe(int fds[2])
{
    if (::pipe(fds) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
}

#endif

} // namespace

StopSignal::StopSignal(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_WIN
    s_instance.store(this);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    // Without a pipe the signals keep their usual effect: the program ends.
    if (!makePipe(m_wake))
        return;
    s_wakeFd = m_wake[1];
    m_notifier = new QSocketNotifier(m_wake[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignal::onWake);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts go on as if nothing had happened.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &s_previous[i]);
#endif
}

StopSignal::~StopSignal()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    s_instance.store(nullptr);
#else
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &s_previous[i], nullptr);
    s_wakeFd = -1;
    delete m_notifier;
    ::close(m_wake[0]);
    ::close(m_wake[1]);
#endif
}

void StopSignal::request()
{
    if (m_requested)
        return;
    m_requested = true;
    emit stopRequested();
}

#ifndef Q_OS_WIN
void StopSignal::onWake()
{
    char bytes[16];
    while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
    }
    request();
}
#endif
