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
        QStringLiteral("Simulated K715 device on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption typeOption(
        {QStringLiteral("t"), QStringLiteral("type")},
        QStringLiteral("Device type answered to VK_identity: VK or RQ."), QStringLiteral("type"),
        QStringLiteral("VK"));
    const QCommandLineOption serialOption(
        {QStringLiteral("s"), QStringLiteral("serial")},
        QStringLiteral("Serial behind the USB serial number NORV_K715_<serial>."),
        QStringLiteral("serial"), QStringLiteral("000123"));
    const QCommandLineOption verboseOption(
        {QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Log each command and skipped bytes on standard error."));
    parser.addOptions({typeOption, serialOption, verboseOption});
    parser.process(app);

    const QString type = parser.value(typeOption).toUpper();
    if (type != QLatin1String("VK") && type != QLatin1String("RQ")) {
        std::fprintf(stderr, "k715-devsim: type must be VK or RQ\n");
        return 2;
    }

    DeviceProfile profile;
    profile.identityType = type;
    profile.serial = parser.value(serialOption);
    DeviceSimulator simulator(profile);

    if (parser.isSet(verboseOption)) {
        QObject::connect(&simulator, &DeviceSimulator::commandReceived,
                         [](const DeviceCommand &command) {
                             std::fprintf(stderr, "<- %s\n",
                                          printable(command.bytes).constData());
                         });
        QObject::connect(&simulator, &DeviceSimulator::bytesSkipped, [](const QByteArray &data) {
            std::fprintf(stderr, "?? %s\n", printable(data).constData());
        });
    }

    if (!simulator.plug())
        return 1;

    QTextStream out(stdout);
    out << simulator.portPath() << ' ' << simulator.usbSerialNumber() << Qt::endl;
    return app.exec();
}
