// Appending to the window's log must cost the same per line, and hold the
// same memory, whether the window has logged a thousand lines or a million:
// the log keeps its most recent paragraphs only.

#include "core/app/application.h"
#include "procstatus.h"
#include "ui/common/logview.h"
#include "ui/window/mainwindow.h"
#include "ui/window/resources.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Seconds per line for the next `count` lines. Lines come a few at a time
// from each read of the link, with the event loop turning in between as in
// the application; without that turn the editor's posted work piles up and
// reads as memory the log would never hold.
double perLine(MainWindow &window, int count)
{
    constexpr int kLinesPerRead = 10;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        window.mainLogSlot(QStringLiteral("[BOOT RX] ack_vkxx (state: 5) sector %1").arg(i), Qt::blue);
        if (i % kLinesPerRead == kLinesPerRead - 1)
            QCoreApplication::processEvents();
    }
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
    const double at100k = perLine(window, kSample);           // lines 99,001 .. 100,000
    const double memory100k = processStatusKiB("VmRSS") / 1024.0;
    perLine(window, 1000000 - 100000 - kSample);              // up to 999,000
    const double at1m = perLine(window, kSample);             // lines 999,001 .. 1,000,000
    const double memory1m = processStatusKiB("VmRSS") / 1024.0;
    std::printf("log: %.1f us per line at 1,000 lines; at 100,000: %.1f us, ratio %.2f; "
                "at 1,000,000: %.1f us, ratio %.2f (kept: the last %d paragraphs)\n",
                early * 1e6, at100k * 1e6, at100k / early, at1m * 1e6, at1m / early,
                MaxLogParagraphs);
    std::printf("log: resident memory %.0f MiB at 100,000 lines, %.0f MiB at 1,000,000: "
                "ratio %.2f\n",
                memory100k, memory1m, memory1m / memory100k);
    return 0;
}
