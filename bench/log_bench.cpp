// Appending to the window's log must cost the same per line whether the log
// holds a thousand lines or a hundred thousand.

#include "app/application.h"
#include "ui/mainwindow.h"
#include "ui/resources.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Seconds per line for the next `count` lines.
double perLine(MainWindow &window, int count)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i)
        window.mainLogSlot(QStringLiteral("[BOOT RX] ack_vkxx (state: 5) sector %1").arg(i), Qt::blue);
    return clock.nsecsElapsed() / 1e9 / count;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    app::setIdentity();
    initResources();

    constexpr int kSample = 1000;
    MainWindow window;
    window.show();
    const double early = perLine(window, kSample);            // lines 1 .. 1,000
    perLine(window, 100000 - 2 * kSample);                    // up to 99,000
    const double late = perLine(window, kSample);             // lines 99,001 .. 100,000
    std::printf("log: %.1f us per line at 1,000 lines, %.1f us at 100,000: ratio %.2f\n",
                early * 1e6, late * 1e6, late / early);
    return 0;
}
