// A firmware transfer against the bound the wire sets: the simulated
// bootloader is throttled to 11,520 bytes a second both ways, and the image
// cannot cross faster than its size over that rate.

#include "devicesimulator.h"
#include "firmwareimages.h"
#include "simulatedports.h"
#include "device/deviceservice.h"
#include "firmware/bootprotocol.h"
#include "serial/serialmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    constexpr qsizetype kImageSize = 256 + 32 * 2048;

    DeviceSimulator device;
    device.setMode(DeviceSimulator::Mode::Bootloader);
    device.setWireRate(DeviceSimulator::WireRate);
    if (!device.plug()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 2;
    }
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial);
    if (!serial.openPort(device.portName(), 115200)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(device.portName()));
        return 2;
    }
    service.bootProtocol()->loadFirmwareData(
        firmwareimages::validImage(kImageSize, "VK_M_K715_version1.2.4"), {});

    QElapsedTimer clock;
    bool succeeded = false;
    QString message;
    QObject::connect(&service, &DeviceService::bootUpgradeFinished, &application,
                     [&](bool success, const QString &text) {
                         succeeded = success;
                         message = text;
                         application.quit();
                     });
    QTimer::singleShot(120000, &application, [&] {
        message = QStringLiteral("no verdict within 120 s");
        application.quit();
    });
    clock.start();
    service.bootProtocol()->startUpgrade();
    application.exec();

    const double seconds = clock.nsecsElapsed() / 1e9;
    const double bound = (kImageSize - 256) / double(DeviceSimulator::WireRate);
    if (!succeeded) {
        std::fprintf(stderr, "transfer failed: %s\n", qPrintable(message));
        return 1;
    }
    std::printf("transfer: %lld payload bytes in %.2f s, wire bound %.2f s: ratio %.3f\n",
                static_cast<long long>(kImageSize - 256), seconds, bound, seconds / bound);
    return 0;
}
