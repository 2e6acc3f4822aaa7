// Three devices upgraded at once by the command line, each throttled to the
// wire rate on its own port, against one alone: the ports are independent,
// so three should take hardly longer than one.

#include "devicesimulator.h"
#include "firmwareimages.h"
#include "simulatedports.h"

#include "flashoptions.h"
#include "flashrun.h"
#include "serial/serialmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Seconds for one `k715-flash upgrade IMAGE --all` over `count` devices.
double upgradeSeconds(int count, const QString &image)
{
    std::vector<std::unique_ptr<DeviceSimulator>> devices;
    SimulatedPorts ports;
    for (int i = 0; i < count; ++i) {
        auto device = std::make_unique<DeviceSimulator>();
        device->setSerial(QStringLiteral("BENCH%1").arg(i));
        device->setWireRate(DeviceSimulator::WireRate);
        if (!device->plug())
            return -1;
        ports.addDevice(device.get());
        devices.push_back(std::move(device));
    }
    SerialManager::setPortLister(ports.lister());
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QElapsedTimer clock;
    clock.start();
    const int status = flash::run({QStringLiteral("upgrade"), image, QStringLiteral("--all")},
                                  outStream, errStream, false);
    const double seconds = clock.nsecsElapsed() / 1e9;
    SerialManager::setPortLister({});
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
    constexpr qsizetype kImageSize = 256 + 16 * 2048;
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("bench.bin"));
    QFile file(image);
    const QByteArray bytes = firmwareimages::validImage(kImageSize, "VK_M_K715_version1.2.4");
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 2;
    file.close();

    const double one = upgradeSeconds(1, image);
    const double three = upgradeSeconds(3, image);
    if (one <= 0 || three <= 0)
        return 1;
    std::printf("flash: one device %.2f s, three at once %.2f s: ratio %.3f (goal < 1.15)\n", one,
                three, three / one);
    return 0;
}
