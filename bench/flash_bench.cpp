// Three devices upgraded at once by the command line, each throttled to the
// wire rate on its own port, against one alone: the ports are independent,
// so three should take hardly longer than one.

#include "firmwareimages.h"
#include "simulatedrack.h"

#include "flashoptions.h"
#include "flashrun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>

namespace {

// Seconds for one `k715-flash upgrade IMAGE --all` over `count` devices.
double upgradeSeconds(int count)
{
    SimulatedRack rack(count, QStringLiteral("BENCH"));
    for (int i = 0; i < count; ++i)
        rack.device(i).setWireRate(DeviceSimulator::WireRate);
    const QString image =
        rack.writeImage(firmwareimages::validImage(256 + 16 * 2048, "VK_M_K715_version1.2.4"));
    if (!rack.isPlugged() || image.isEmpty())
        return -1;
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QElapsedTimer clock;
    clock.start();
    const int status = flash::run({QStringLiteral("upgrade"), image, QStringLiteral("--all")},
                                  outStream, errStream, false);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (status != flash::ExitSuccess) {
        std::fprintf(stderr, "%d devices: exit status %d\n%s%s", count, status, qPrintable(out),
                     qPrintable(err));
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const double one = upgradeSeconds(1);
    const double three = upgradeSeconds(3);
    if (one <= 0 || three <= 0)
        return 1;
    std::printf("flash: one device %.2f s, three at once %.2f s: ratio %.3f (goal < 1.15)\n", one,
                three, three / one);
    return 0;
}
