// k715-devsim: one simulated K715 on a pseudo-terminal, for trying the
// application by hand. Prints the device path and USB serial number, then
// serves until killed.

#include "devicesimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

// Printable ASCII as is, anything else as \xNN, one line per command.
QByteArray printable(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // The backslash itself is escaped as well, so every \x in the output stands for a byte.
        // Example: "A\r" prints as A\x0d, and a backslash prints as \x5c.
        if (u >= 0x20 && u < 0x7f && c != '\\')
            out += c;
        else
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return out;
}

// A whole number from min to max.
bool readCount(const QString &text, int min, int max, int &value)
{
    // toInt fails on empty text, non-digits and values beyond int. On failure value keeps what it
    // held, e.g. "600001" with max 600000 returns false.
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < min || number > max)
        return false;
    value = number;
    return true;
}

// Applies the WiFi options to wifi in order and stops at the first bad one, printing one line on
// stderr and returning false. Fields set before that point stay changed. Nearby, saved and station
// keep the profile's values unless given. Marker, reboot, heartbeat and per-frame options have
// default values, so they are always checked.
bool readWifiOptions(const QCommandLineParser &parser, WifiProfile &wifi)
{
    const auto isSet = [&parser](const char *name) { return parser.isSet(QLatin1String(name)); };
    const auto value = [&parser](const char *name) { return parser.value(QLatin1String(name)); };
    const auto values = [&parser](const char *name) { return parser.values(QLatin1String(name)); };
    // Returning false lets each caller refuse and leave in one statement.
    const auto refuse = [](const char *name, const QString &why) {
        std::fprintf(stderr, "k715-devsim: --%s: %s\n", name, qPrintable(why));
        return false;
    };

    QString error;
    // Every --wifi-network is parsed before setNearby is called, so a single bad entry leaves the
    // nearby list unchanged.
    if (isSet("wifi-network")) {
        QList<WifiNetwork> networks;
        for (const QString &text : values("wifi-network")) {
            WifiNetwork network;
            if (!WifiNetwork::parse(text, network, &error))
                return refuse("wifi-network", error);
            networks << network;
        }
        if (!wifi.setNearby(networks, &error))
            return refuse("wifi-network", error);
    }
    if (isSet("wifi-saved")) {
        QList<QByteArray> stations;
        // Saved entries go in as raw UTF-8 bytes; any checking of their form is left to setSaved.
        for (const QString &text : values("wifi-saved"))
            stations << text.toUtf8();
        if (!wifi.setSaved(stations, &error))
            return refuse("wifi-saved", error);
    }
    if (isSet("wifi-station")) {
        const QByteArray text = value("wifi-station").toUtf8();
        WifiStation station;
        // Parsing here only checks the form; the profile keeps the text exactly as given.
        if (!WifiStation::parse(text, station)) {
            return refuse("wifi-station", QStringLiteral("expected SSID;PASSWORD;MODE, got \"%1\"")
                                              .arg(QString::fromUtf8(text)));
        }
        wifi.station = text;
    }
    // Both flags are assigned outright, so the profile's earlier values for them are always
    // replaced.
    wifi.powerOn = !isSet("wifi-off");
    wifi.hidePasswords = isSet("wifi-hide-passwords");
    if (!WifiProfile::parseMarker(value("wifi-marker"), wifi.marker, &error))
        return refuse("wifi-marker", error);
    if (isSet("wifi-fault") && !WifiProfile::parseFault(value("wifi-fault"), wifi.fault, &error))
        return refuse("wifi-fault", error);
    if (!readCount(value("wifi-reboot-ms"), 0, 600000, wifi.rebootMs))
        return refuse("wifi-reboot-ms", QStringLiteral("a number of ms, 0 to 600000"));
    if (!readCount(value("wifi-heartbeat-ms"), 10, 600000, wifi.heartbeatMs))
        return refuse("wifi-heartbeat-ms", QStringLiteral("a number of ms, 10 to 600000"));
    // The upper bound is the number of slots in the profile, matching the help text's 1 to 16.
    if (!readCount(value("wifi-saved-per-frame"), 1, WifiProfile::Slots, wifi.savedSlotsPerFrame)) {
        return refuse("wifi-saved-per-frame",
                      QStringLiteral("a number of 1 to %1").arg(WifiProfile::Slots));
    }
    return true;
}

// Runs the traffic for its time from the first open of the port, then waits
// until the queue is out on the wire and prints what it counted.
void followTraffic(DeviceSimulator &simulator, QTimer &watch, int seconds, QTextStream &out)
{
    // Traffic always runs at the wire rate, whether or not --throttle was given.
    simulator.setWireRate(DeviceSimulator::WireRate);
    simulator.startTraffic();
    // started is captured by value in a mutable lambda, so it keeps its state between ticks. A
    // default QElapsedTimer is invalid, which marks that the port has not been opened yet.
    QObject::connect(&watch, &QTimer::timeout, [&simulator, &watch, &out, seconds,
                                                started = QElapsedTimer()]() mutable {
        // The clock starts on the first tick that finds the application port open, so the run
        // begins at most one 50 ms tick after the open.
        if (!started.isValid()) {
            if (simulator.isApplicationPortOpen())
                started.start();
            return;
        }
        // Seconds become milliseconds, e.g. 60 gives 60000.
        if (!started.hasExpired(qint64(seconds) * 1000))
            return;
        // Traffic is stopped again on each later tick. The report waits while isSending() is true,
        // so the counts include everything queued before the stop.
        simulator.stopTraffic();
        if (simulator.isSending())
            return;
        // Stopping the timer first makes the report print exactly once.
        watch.stop();
        const TrafficMix::Counts sent = simulator.trafficSent();
        // Counts are stored in an array indexed by TrafficMix::Kind.
        const auto count = [&sent](TrafficMix::Kind kind) { return sent.messages[size_t(kind)]; };
        out << "traffic sent: legitimate=" << sent.legitimate() << " json=" << count(TrafficMix::Json)
            << " camera-reply=" << count(TrafficMix::CameraReply)
            << " camera-line=" << count(TrafficMix::CameraLine)
            << " heartbeat=" << count(TrafficMix::Heartbeat)
            << " signal=" << count(TrafficMix::Signal) << " noise=" << count(TrafficMix::Noise)
            << " bytes=" << sent.bytes << Qt::endl;
    });
    // The timer polls every 50 ms; the timeout handler does all the work.
    watch.start(50);
}

} // namespace

// Builds a DeviceProfile from the options, creates the simulator and serves until killed. Exits
// with 2 on any bad option and with 1 if the port cannot be created.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("k715-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated K715 device on a pseudo-terminal. Prints the device path and "
                       "USB serial number each time the port appears."));
    parser.addHelpOption();
    // The value is uppercased later, so "vk" and "rq" are accepted too.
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
    const QCommandLineOption versionFormOption(
        QStringLiteral("version-form"),
        QStringLiteral("After an upgrade, report the version in this spelling, %1 standing "
                       "for the image's number (e.g. VK_M_K715_V%1)."),
        QStringLiteral("form"));
    const QCommandLineOption staysInAppOption(
        QStringLiteral("stays-in-app"),
        QStringLiteral("Acknowledge VK_reboot, but restart into the application again."));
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
        QStringLiteral("No camera module is attached: the link request is answered "
                       "\"Camera connect:fail\" (which the camera tool, taking any answer "
                       "as a link, shows as connected), tests and writes go unanswered."));
    const QCommandLineOption cameraTestOption(
        QStringLiteral("camera-test"),
        QStringLiteral("What the camera module reports in a test: KEY=VALUE[,KEY=VALUE...] with "
                       "integer keys make, detID, Current_sta, DataSta, iicSta and text keys "
                       "camSN, bind_name, name (no commas in the text)."),
        QStringLiteral("pairs"));
    const QCommandLineOption wifiNetworkOption(
        QStringLiteral("wifi-network"),
        QStringLiteral("A network in reach of the WiFi module, in the next scan slot; repeat for "
                       "more (up to 16, replacing the default ones). MODE is what the scan "
                       "shows and may be followed by /ACCEPTED,...: the modes a station must "
                       "name to join (by default MODE itself), e.g. Lab:secret:3:4/2."),
        QStringLiteral("SSID:PASSWORD:LEVEL:MODE"));
    const QCommandLineOption wifiSavedOption(
        QStringLiteral("wifi-saved"),
        QStringLiteral("A network saved in the WiFi module, in the next saved slot; repeat for "
                       "more (up to 16, replacing the default one)."),
        QStringLiteral("SSID;PASSWORD;MODE"));
    const QCommandLineOption wifiStationOption(
        QStringLiteral("wifi-station"),
        QStringLiteral("The station the WiFi module joins at start when it is in reach."),
        QStringLiteral("SSID;PASSWORD;MODE"));
    const QCommandLineOption wifiOffOption(
        QStringLiteral("wifi-off"), QStringLiteral("The WiFi module starts with its WiFi off."));
    const QCommandLineOption wifiHideOption(
        QStringLiteral("wifi-hide-passwords"),
        QStringLiteral("The WiFi module reports stored passwords as [password]."));
    const QCommandLineOption wifiMarkerOption(
        QStringLiteral("wifi-marker"),
        QStringLiteral("Byte 1 of the WiFi module's replies: AA or BB."), QStringLiteral("marker"),
        QStringLiteral("AA"));
    const QCommandLineOption wifiFaultOption(
        QStringLiteral("wifi-fault"),
        QStringLiteral("Spoil every frame the WiFi module sends: badcrc (wrong check byte), "
                       "truncate (only the first half goes out), silent (nothing goes out) or "
                       "marker (00 instead of the marker). The module still acts on requests."),
        QStringLiteral("fault"));
    const QCommandLineOption wifiRebootOption(
        QStringLiteral("wifi-reboot-ms"),
        QStringLiteral("How long a reboot keeps the WiFi module from answering."),
        QStringLiteral("ms"), QStringLiteral("3000"));
    const QCommandLineOption wifiHeartbeatOption(
        QStringLiteral("wifi-heartbeat-ms"),
        QStringLiteral("Period of the WiFi heartbeat frames once asked for."), QStringLiteral("ms"),
        QStringLiteral("1000"));
    const QCommandLineOption wifiPerFrameOption(
        QStringLiteral("wifi-saved-per-frame"),
        QStringLiteral("Saved slots per reply frame to a read of the saved networks (1 to 16)."),
        QStringLiteral("count"), QStringLiteral("16"));
    const QCommandLineOption trafficOption(
        QStringLiteral("traffic"),
        QStringLiteral("Send a busy device's unasked traffic at the wire rate (JSON and camera "
                       "replies, camera lines, ESP32 heartbeats and signal readings, line noise) "
                       "for this many seconds from the first open of the port, then print a line "
                       "\"traffic sent: legitimate=N json=N camera-reply=N camera-line=N "
                       "heartbeat=N signal=N noise=N bytes=N\" once all of it is out."),
        QStringLiteral("seconds"));
    const QCommandLineOption verboseOption(
        {QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Log each command, skipped bytes and restarts on standard error."));
    // Every option must be listed here, or process() treats it as unknown.
    parser.addOptions({typeOption, serialOption, bootOption, bootTypeOption, framingOption,
                       faultOption, delayOption, throttleOption, keepVersionOption,
                       noReturnOption, versionFormOption, staysInAppOption, cameraSilentOption,
                       cameraFailWritesOption,
                       cameraDetachedOption, cameraTestOption, wifiNetworkOption,
                       wifiSavedOption, wifiStationOption, wifiOffOption, wifiHideOption,
                       wifiMarkerOption, wifiFaultOption, wifiRebootOption, wifiHeartbeatOption,
                       wifiPerFrameOption, trafficOption, verboseOption});
    // process() handles --help and rejects unknown options or missing values, ending the program
    // before any checks below.
    parser.process(app);

    // Exact match after toUpper; anything else, including empty text, is refused.
    const auto isType = [](const QString &type) {
        return type == QLatin1String("VK") || type == QLatin1String("RQ");
    };
    DeviceProfile profile;
    profile.identityType = parser.value(typeOption).toUpper();
    if (!isType(profile.identityType)) {
        std::fprintf(stderr, "k715-devsim: type must be VK or RQ\n");
        return 2;
    }
    // Without --boot-type the profile's own default for bootType is kept.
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
    // The delay always has a value (default 2000) and is read before --fault is parsed into the
    // same DeviceFault. Negative values are refused; there is no upper bound.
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
    // Each of these options switches off a default behaviour, hence the negations.
    profile.installsImages = !parser.isSet(keepVersionOption);
    profile.returnsAfterRestart = !parser.isSet(noReturnOption);
    profile.versionForm = parser.value(versionFormOption);
    profile.entersBootloader = !parser.isSet(staysInAppOption);
    if (parser.isSet(cameraSilentOption)) {
        QString error;
        // The comma-separated list is handed over as a whole; setSilence does the splitting and
        // checking.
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
        // The first bad assignment ends the program, whatever came before it.
        if (!profile.camera.testData.set(assignments, &error)) {
            std::fprintf(stderr, "k715-devsim: --camera-test: %s\n", qPrintable(error));
            return 2;
        }
    }

    // readWifiOptions has already printed its reason, so only the exit code is set here.
    if (!readWifiOptions(parser, profile.wifi))
        return 2;
    // 0 means no traffic run. readCount's lower bound of 1 makes an explicit --traffic 0 an error
    // rather than a no-op.
    int trafficSeconds = 0;
    if (parser.isSet(trafficOption)
        && !readCount(parser.value(trafficOption), 1, 24 * 3600, trafficSeconds)) {
        std::fprintf(stderr, "k715-devsim: --traffic: a number of seconds, 1 to 86400\n");
        return 2;
    }

    // The profile is complete before construction. Mode and wire rate are then adjusted before
    // plug(), so the first appearance already uses them.
    DeviceSimulator simulator(profile);
    if (parser.isSet(bootOption))
        simulator.setMode(DeviceSimulator::Mode::Bootloader);
    if (parser.isSet(throttleOption))
        simulator.setWireRate(DeviceSimulator::WireRate);

    if (parser.isSet(verboseOption)) {
        QObject::connect(&simulator, &DeviceSimulator::commandReceived,
                         [](const DeviceCommand &command) {
                             // Text and JSON commands are shown as their own bytes, escaped by
                             // printable; every other kind goes through describe().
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
            // isRestarting() tells a port that will come back from one gone for good, as with
            // --no-return.
            std::fprintf(stderr, simulator.isRestarting() ? "-- port gone\n"
                                                          : "-- port gone for good\n");
        });
    }

    // Each appearance on its own line, so a script can follow the restarts.
    QTextStream out(stdout);
    // Connected before plug() so the first appearance is printed too. Qt::endl flushes, so a
    // reading script sees each line at once.
    QObject::connect(&simulator, &DeviceSimulator::plugged, [&out, &simulator] {
        out << simulator.portPath() << ' ' << simulator.usbSerialNumber() << Qt::endl;
    });
    // Exit code 1 keeps a failure to create the port apart from option errors, which give 2.
    if (!simulator.plug())
        return 1;
    // The timer is declared in main so it lives as long as the event loop. followTraffic's handler
    // holds references to it, the simulator and out, which all last until main returns.
    QTimer trafficWatch;
    if (trafficSeconds > 0)
        followTraffic(simulator, trafficWatch, trafficSeconds, out);
    // Runs until killed; nothing in main quits the loop on its own, even after the traffic report.
    return app.exec();
}
