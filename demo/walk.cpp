/*
 * Helpers shared by the walks. Screenshots numbers and saves widget grabs. BoxResponder polls
 * every 100 ms for a modal message box, records its title and presses a button. step spins the
 * event loop until a condition holds or its deadline passes, so the responder's timer keeps firing
 * while a walk waits.
 */
#include "walk.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMessageBox>

#include <cstdio>

namespace walk {

Screenshots::Screenshots(const QString &directory)
    : m_directory(directory)
{
}

bool Screenshots::save(QWidget *widget, const QString &name)
{
    // With no directory or a null widget the call reports success, so walks do not fail when
    // screenshots are off.
    if (m_directory.isEmpty() || !widget)
        return true;
    // The counter is raised first, so the first file is "01-name.png" and the twelfth
    // "12-name.png".
    const QString path = QDir(m_directory).filePath(QStringLiteral("%1-%2.png")
                                                        .arg(++m_count, 2, 10, QLatin1Char('0'))
                                                        .arg(name));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "FAIL  cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("saved %s\n", qPrintable(path));
    return true;
}

BoxResponder::BoxResponder(Screenshots *screenshots)
    : m_screenshots(screenshots)
{
    connect(&m_timer, &QTimer::timeout, this, &BoxResponder::answer);
    m_timer.start(100);
}

void BoxResponder::answer()
{
    // Only the active modal widget is looked at, and only when it is a QMessageBox.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    titles << box->windowTitle();
    std::printf("box   %s\n", qPrintable(box->windowTitle()));
    m_screenshots->save(box, QStringLiteral("box"));
    // Yes is preferred, then Ok, then the box's first button. A box with no buttons stays open and
    // its title is recorded again at every tick.
    QAbstractButton *button = box->button(QMessageBox::Yes);
    if (!button)
        button = box->button(QMessageBox::Ok);
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().first();
    if (button)
        button->click();
}

bool step(const char *what, const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "FAIL  %s: not seen within %d ms\n", what, timeoutMs);
            return false;
        }
        // Each pass processes events for at most 20 ms before the condition is checked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::printf("ok    %s\n", what);
    return true;
}

QString label(QWidget *window, const char *name)
{
    return window->findChild<QLabel *>(QLatin1String(name))->text();
}

} // namespace walk
