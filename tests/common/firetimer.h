#pragma once

#include <QMetaObject>
#include <QTimer>

// Runs an armed timer's expiry now instead of waiting it out. False when the
// timer is missing, idle, or armed with another interval than the one given
// (-1: any). A single-shot timer is stopped first; a repeating one (a poll)
// keeps running, as the workflow reads its state.
inline bool fireTimer(QTimer *timer, int intervalMs = -1)
{
    if (!timer || !timer->isActive() || (intervalMs >= 0 && timer->interval() != intervalMs))
        return false;
    if (timer->isSingleShot())
        timer->stop();
    return QMetaObject::invokeMethod(timer, "timeout");
}
