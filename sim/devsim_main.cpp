// k715-devsim: one simulated K715 on a pseudo-terminal, for trying the
// application by hand. Prints the device path and USB serial number, then
// serves until killed.

#include "devicesimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// Printable ASCII as is, anything else as \xNN, one line per command.
QByteArray printable(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\')
            out += c;
        else
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("k715-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated K715 device on a pseudo-terminal. Prints the device path and "
                       "USB serial number each time the port appears."));
    parser.addHelpOption();
    const QCommandLineOption typeOption(
        {QStringLiteral("t"), QStringLiteral("type")},
        QStringLiteral("Device type answered to VK_identity: VK or RQ."), QStringLiteral("type"),
        QStringLiteral("VK"));
    const QCommandLineOption serialOption(
        {QStringLiteral("s"), QStringLiteral("serial")},
        QStringLiteral("Serial behind the USB serial number NORV_K715_<serial>."),
        QStringLiteral("serial"), QStringLiteral("000123"));
    const QCommandLineOption bootOption(
        {QStringLiteral("b"), QStringLiteral("boot")},
        QStringLiteral("Start in the bootloader instead of the application firmware."));
    const QCommandLineOption bootTypeOption(
        QStringLiteral("boot-type"),
        QStringLiteral("Type the bootloader claims (VK or RQ); default: the device type."),
        QStringLiteral("type"));
    const QCommandLineOption framingOption(
        {QStringLiteral("f"), QStringLiteral("framing")},
        QStringLiteral("How bootloader replies and VK_reset end: crlf, lf or none."),
        QStringLiteral("framing"), QStringLiteral("crlf"));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("Misbehave at one step: <kind>:<step>[:<sector>] with kind silent, fail, "
                       "garbage, late, vanish or stay and step any, devid, identity, version, "
                       "reboot, start, sector or end (sectors count from 0). stay:end: the "
                       "bootloader gives no verdict on the image and keeps running."),
        QStringLiteral("fault"));
    const QCommandLineOption delayOption(
        QStringLiteral("delay"), QStringLiteral("Delay of a late answer in ms."),
        QStringLiteral("ms"), QStringLiteral("2000"));
    const QCommandLineOption throttleOption(
        QStringLiteral("throttle"),
        QStringLiteral("Hold the link to the wire rate of 115200 baud (11520 bytes/s)."));
    const QCommandLineOption keepVersionOption(
        QStringLiteral("keep-version"),
        QStringLiteral("Acknowledge and restart into an image, but keep reporting the old "
                       "version."));
    const QCommandLineOption noReturnOption(
        QStringLiteral("no-return"),
        QStringLiteral("A restart (after VK_reset or end_vkxx) takes the port away for good."));
    const QCommandLineOption cameraSilentOption(
        QStringLiteral("camera-silent"),
        QStringLiteral("The ESP32 leaves these camera requests unanswered: a comma-separated "
                       "subset of connect (link in and out), test and write. A silent write "
                       "stores nothing."),
        QStringLiteral("list"));
    const QCommandLineOption cameraFailWritesOption(
        QStringLiteral("camera-fail-writes"),
        QStringLiteral("The camera module refuses every write and answers with the fail "
                       "message."));
    const QCommandLineOption cameraDetachedOption(
        QStringLiteral("camera-detached"),
        QStringLiteral("No camera module is attached: connect fails, tests and writes go "
                       "unanswered."));
    const QCommandLineOption cameraTestOption(
        QStringLiteral("camera-test"),
        QStringLiteral("What the camera module reports in a test: KEY=VALUE[,KEY=VALUE...] with "
                       "integer keys make, detID, Current_sta, DataSta, iicSta and text keys "
                       "camSN, bind_name, name (no commas in the text)."),
        QStringLiteral("pairs"));
    const QCommandLineOption verboseOption(
        {QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Log each command, skipped bytes and restarts on standard error."));
    parser.addOptions({typeOption, serialOption, bootOption, bootTypeOption, framingOption,
                       faultOption, delayOption, throttleOption, keepVersionOption,
                       noReturnOption, cameraSilentOption, cameraFailWritesOption,
                       cameraDetachedOption, cameraTestOption, verboseOption});
    parser.process(app);

    const auto isType = [](const QString &type) {
        return type == QLatin1String("VK") || type == QLatin1String("RQ");
    };
    DeviceProfile profile;
    profile.identityType = parser.value(typeOption).toUpper();
    if (!isType(profile.identityType)) {
        std::fprintf(stderr, "k715-devsim: type must be VK or RQ\n");
        return 2;
    }
    if (parser.isSet(bootTypeOption)) {
        profile.bootType = parser.value(bootTypeOption).toUpper();
        if (!isType(profile.bootType)) {
            std::fprintf(stderr, "k715-devsim: boot type must be VK or RQ\n");
            return 2;
        }
    }
    profile.serial = parser.value(serialOption);
    if (!parseFraming(parser.value(framingOption), profile.framing)) {
        std::fprintf(stderr, "k715-devsim: framing must be crlf, lf or none\n");
        return 2;
    }
    bool delayOk = false;
    profile.fault.delayMs = parser.value(delayOption).toInt(&delayOk);
    if (!delayOk || profile.fault.delayMs < 0) {
        std::fprintf(stderr, "k715-devsim: delay must be a number of ms\n");
        return 2;
    }
    if (parser.isSet(faultOption)) {
        QString error;
        if (!DeviceFault::parse(parser.value(faultOption), profile.fault, &error)) {
            std::fprintf(stderr, "k715-devsim: --fault: %s\n", qPrintable(error));
            return 2;
        }
    }
    profile.installsImages = !parser.isSet(keepVersionOption);
    profile.returnsAfterRestart = !parser.isSet(noReturnOption);
    if (parser.isSet(cameraSilentOption)) {
        QString error;
        if (!profile.camera.setSilence(parser.value(cameraSilentOption), &error)) {
            std::fprintf(stderr, "k715-devsim: --camera-silent: %s\n", qPrintable(error));
            return 2;
        }
    }
    profile.camera.failWrites = parser.isSet(cameraFailWritesOption);
    profile.camera.attached = !parser.isSet(cameraDetachedOption);
    // Repeatable; later assignments win.
    for (const QString &assignments : parser.values(cameraTestOption)) {
        QString error;
        if (!profile.camera.testData.set(assignments, &error)) {
            std::fprintf(stderr, "k715-devsim: --camera-test: %s\n", qPrintable(error));
            return 2;
        }
    }

    DeviceSimulator simulator(profile);
    if (parser.isSet(bootOption))
        simulator.setMode(DeviceSimulator::Mode::Bootloader);
    if (parser.isSet(throttleOption))
        simulator.setWireRate(DeviceSimulator::WireRate);

    if (parser.isSet(verboseOption)) {
        QObject::connect(&simulator, &DeviceSimulator::commandReceived,
                         [](const DeviceCommand &command) {
                             const bool raw = command.kind == DeviceCommand::Kind::Text
                                 || command.kind == DeviceCommand::Kind::Json;
                             std::fprintf(stderr, "<- %s\n",
                                          raw ? printable(command.bytes).constData()
                                              : qPrintable(describe(command)));
                         });
        QObject::connect(&simulator, &DeviceSimulator::bytesSkipped, [](const QByteArray &data) {
            std::fprintf(stderr, "?? %s\n", printable(data).constData());
        });
        QObject::connect(&simulator, &DeviceSimulator::dataDropped, [](const QByteArray &data) {
            std::fprintf(stderr, "-x %s (port closed)\n", printable(data).constData());
        });
        QObject::connect(&simulator, &DeviceSimulator::modeChanged,
                         [](DeviceSimulator::Mode mode) {
                             std::fprintf(stderr, "-- restarting into the %s\n",
                                          mode == DeviceSimulator::Mode::Bootloader
                                              ? "bootloader"
                                              : "application firmware");
                         });
        QObject::connect(&simulator, &DeviceSimulator::unplugged, [&simulator] {
            std::fprintf(stderr, simulator.isRestarting() ? "-- port gone\n"
                                                          : "-- port gone for good\n");
        });
    }

    // Each appearance on its own line, so a script can follow the restarts.
    QTextStream out(stdout);
    QObject::connect(&simulator, &DeviceSimulator::plugged, [&out, &simulator] {
        out << simulator.portPath() << ' ' << simulator.usbSerialNumber() << Qt::endl;
    });
    if (!simulator.plug())
        return 1;
    return app.exec();
}
