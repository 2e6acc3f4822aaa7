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

#include "devicesimulator.h"
#include "firmwareimages.h"
#include "simulatedports.h"

#include "flashrun.h"
#include "serial/serialmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <array>
#include <cstdio>
#include <memory>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);

    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("K715_V1.2.4.bin"));
    QFile file(image);
    const QByteArray bytes =
        firmwareimages::validImage(256 + 32 * 2048, "VK_M_K715_version1.2.4");
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "k715-flash-demo: cannot write %s\n", qPrintable(image));
        return 2;
    }
    file.close();

    SimulatedPorts ports;
    std::array<std::unique_ptr<DeviceSimulator>, 3> devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devices[i] = std::make_unique<DeviceSimulator>();
        devices[i]->setSerial(QStringLiteral("DEMO%1").arg(i + 1));
        devices[i]->setWireRate(DeviceSimulator::WireRate);
        if (i == 1)
            devices[i]->setMode(DeviceSimulator::Mode::Bootloader);
        if (!devices[i]->plug()) {
            std::fprintf(stderr, "k715-flash-demo: no pseudo-terminal\n");
            return 2;
        }
        ports.addDevice(devices[i].get());
    }
    SerialManager::setPortLister(ports.lister());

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
