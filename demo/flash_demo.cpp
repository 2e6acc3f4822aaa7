// k715-flash against three simulated K715s, each on its own pty and held to
// the wire rate, one of them sitting in its bootloader: a look at the
// command line's live progress and its summary without any hardware.
//
//   k715-flash-demo                      upgrade IMAGE --all
//   k715-flash-demo list
//   k715-flash-demo upgrade IMAGE --all --json
//
// IMAGE stands for a firmware image the demo writes (V1.2.4, for the
// simulated devices' type); every other argument is k715-flash's own.

#include "firmwareimages.h"
#include "simulatedrack.h"

#include "flashrun.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);

    SimulatedRack rack(3, QStringLiteral("DEMO"));
    if (!rack.isPlugged()) {
        std::fprintf(stderr, "k715-flash-demo: no pseudo-terminal\n");
        return 2;
    }
    for (int i = 0; i < rack.count(); ++i)
        rack.device(i).setWireRate(DeviceSimulator::WireRate);
    rack.device(1).setMode(DeviceSimulator::Mode::Bootloader);
    const QString image =
        rack.writeImage(firmwareimages::validImage(256 + 32 * 2048, "VK_M_K715_version1.2.4"),
                        QStringLiteral("K715_V1.2.4.bin"));
    if (image.isEmpty()) {
        std::fprintf(stderr, "k715-flash-demo: cannot write the image\n");
        return 2;
    }

    QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty())
        arguments = {QStringLiteral("upgrade"), QStringLiteral("IMAGE"), QStringLiteral("--all")};
    arguments.replaceInStrings(QStringLiteral("IMAGE"), image);

    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = flash::run(arguments, out, err, isatty(fileno(stdout)) != 0);
    out.flush();
    err.flush();
    return status;
}
