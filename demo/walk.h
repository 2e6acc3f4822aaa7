#pragma once

// What every walk of the demo shares: the screenshots, the operator's
// answers to message boxes, and the wait for one step.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

namespace walk {

constexpr int kStepTimeoutMs = 5000;

// Saves PNGs of windows when a directory was given; does nothing otherwise.
class Screenshots
{
public:
    explicit Screenshots(const QString &directory);

    bool save(QWidget *widget, const QString &name);

private:
    QString m_directory;
    int m_count = 0;
};

// Answers the message boxes that come up during the walk as an operator who
// goes on would: Yes to questions, OK to notes. Each box is
// photographed first and its title kept. Polls, because a box runs its own
// event loop inside whatever opened it.
class BoxResponder : public QObject
{
public:
    explicit BoxResponder(Screenshots *screenshots);

    QStringList titles;

private:
    void answer();

    Screenshots *m_screenshots;
    QTimer m_timer;
};

// One step: what is awaited, in words, and when it is there. Keeps the
// events flowing while it waits, so it also works inside a modal dialog's
// own event loop.
bool step(const char *what, const std::function<bool()> &done, int timeoutMs = kStepTimeoutMs);

// The text of a label by object name.
QString label(QWidget *window, const char *name);

} // namespace walk
