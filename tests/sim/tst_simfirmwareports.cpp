// The simulated device through its ports, as the application meets it: the
// upgrade's whole road across restarts and new port names, refused images,
// a device lost mid-transfer or gone for good, output nobody reads, reply
// timing, and the standalone tool in its bootloader.

#include "devicesimulator.h"
#include "simfirmwarehelpers.h"
#include "simtesthelpers.h"
#include "simulatedports.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

// Drives the device simulator the way the application would: each test opens the port name the
// simulator reports, talks to it through an AppPort, and checks the replies. AppPort's port member
// is a QSerialPort, and the bytes that come back collect in its in member. Signal spies count the
// simulator's plugged, unplugged and modeChanged signals. Because the port name changes on every
// return, a test must close its old port and open the name reported after the next plug. The
// standalone-tool tests start the executable at K715_DEVSIM_PATH and read the port name and USB
// serial from the first line it prints. toString lets a failed QCOMPARE of PortEntry lists print
// each entry as name|serial.
char *toString(const PortEntry &entry)
{
    return QTest::toString(entry.portName + QLatin1Char('|') + entry.serialNumber);
}

namespace {

// Upper bound in milliseconds for every QTRY_*, qWaitFor and waitFor* call here; a wait returns as
// soon as its condition holds.
constexpr int Timeout = 5000;

} // namespace

// Each private slot is one test, and a slot ending in _data fills the rows that the same-named
// test reads with QFETCH.
class TestSimFirmwarePorts : public QObject
{
    Q_OBJECT

private slots:
    void rebootAndUpgrade_data();
    void rebootAndUpgrade();
    void imageCheckFailure();
    void vanishMidTransfer();
    void noWayBack_data();
    void noWayBack();
    void portNameChangesOnEachRestart_data();
    void portNameChangesOnEachRestart();
    void dropsWhatNobodyReads();
    void timing_data();
    void timing();
    void standaloneToolBootloader();
    void standaloneToolAfterImage_data();
    void standaloneToolAfterImage();
    void standaloneToolRefusesBadOptions_data();
    void standaloneToolRefusesBadOptions();
};

// Rows vary how the device ends its replies. eol is added only to VK_reset and the bootloader's
// replies; the application firmware's version and identity lines are always checked with CR LF.
// versionAfter is the version expected once the device comes back as the application.
void TestSimFirmwarePorts::rebootAndUpgrade_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<QByteArray>("eol");
    QTest::addColumn<bool>("endAnswered");
    QTest::addColumn<QString>("versionAfter"); // the application's, once back

    // A default profile is the CR LF case, because the row pairs it with "\r\n" and changes
    // nothing else.
    DeviceProfile crlf;
    DeviceProfile lf;
    lf.framing = ReplyFraming::Lf;
    DeviceProfile bare;
    bare.framing = ReplyFraming::None;
    DeviceProfile keeps;
    keeps.installsImages = false;
    QTest::newRow("CR LF") << crlf << QByteArray("\r\n") << true << "1.2.0";
    QTest::newRow("lone LF") << lf << QByteArray("\n") << true << "1.2.0";
    QTest::newRow("unterminated") << bare << QByteArray() << true << "1.2.0";
    // In this row the device restarts without ever answering VK_end, yet it still comes back with
    // the image's version.
    QTest::newRow("silent after VK_end") << faulty("silent:end") << QByteArray("\r\n") << false
                                         << "1.2.0";
    // installsImages false: the whole image is received and acknowledged, but the version stays at
    // 1.0.3.
    QTest::newRow("image taken, old version kept") << keeps << QByteArray("\r\n") << true
                                                   << "1.0.3";
}

// The whole road of an upgrade as the application walks it: version, reboot,
// the bootloader on a new port, the transfer, and the application firmware
// back on a third port, with the image's version unless told otherwise.
void TestSimFirmwarePorts::rebootAndUpgrade()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(QByteArray, eol);
    QFETCH(bool, endAnswered);
    QFETCH(QString, versionAfter);

    // The serial reappears in the USB serial number as NORV_K715_004711, checked on each return.
    // The two restart times set when the device leaves and when it comes back, and the test waits
    // on spies for both.
    profile.serial = "004711";
    profile.restartVanishMs = 20;
    profile.restartReturnMs = 150;
    DeviceSimulator sim(profile);
    // Spies are set up before the first plug, so that plug counts as 1; the bootloader's arrival
    // is then 2 and the application's return is 3.
    QSignalSpy plugged(&sim, &DeviceSimulator::plugged);
    QSignalSpy unplugged(&sim, &DeviceSimulator::unplugged);
    QSignalSpy modes(&sim, &DeviceSimulator::modeChanged);
    QVERIFY(sim.plug());
    const QString applicationPort = sim.portName();

    AppPort app;
    QVERIFY(app.open(applicationPort));
    ASK(app, "VK_version", "VK_M_K715_version1.0.3\r\n");
    ASK(app, "VK_reboot", "VK_reset" + eol);
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 1, Timeout);
    // The application port vanished with the unplug, so it is closed before the bootloader's new
    // port is opened.
    app.port.close();

    QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 2, Timeout);
    QCOMPARE(sim.mode(), DeviceSimulator::Mode::Bootloader);
    const QString bootPort = sim.portName();
    QVERIFY(bootPort != applicationPort);
    QCOMPARE(sim.usbSerialNumber(), QStringLiteral("NORV_K715_004711"));

    // The image is 256 bytes longer than the 4096-byte body. sectorsOf splits it into 2304 + 2048
    // bytes, as the command log below records.
    const QByteArray image = makeImage(NewVersion, makeBody(4096));
    const QList<QByteArray> sectors = sectorsOf(image);
    QCOMPARE(image.size(), 4352);
    QVERIFY(app.open(bootPort));
    // The CPU id comes back exactly as it is in the profile, with no eol added.
    ASK(app, "VK_Dev_ID", profile.cpuId);
    ASK(app, "VK_identity", "VK_boot" + eol);
    ASK(app, "VK_version", "VK_S_K715_version0.99" + eol);
    ASK(app, startCommand(image), "update_vkxx" + eol);
    ASK(app, sectors.at(0), "ack_vkxx" + eol);
    ASK(app, sectors.at(1), "ack_vkxx" + eol);
    if (endAnswered) {
        ASK(app, "VK_end", "end_vkxx" + eol);
    } else {
        app.in.clear();
        app.port.write("VK_end");
    }
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 2, Timeout);
    QVERIFY(endAnswered || app.in.isEmpty());
    app.port.close();
    // The received image must be the exact concatenation of the sectors, whatever the framing was.
    QCOMPARE(sim.receivedImage(), image);

    QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 3, Timeout);
    QCOMPARE(sim.mode(), DeviceSimulator::Mode::Application);
    QVERIFY(sim.portName() != bootPort);
    QCOMPARE(sim.usbSerialNumber(), QStringLiteral("NORV_K715_004711"));
    QVERIFY(app.open(sim.portName()));
    ASK(app, "VK_identity", "VK_User\r\n");
    ASK(app, "VK_version", "VK_M_K715_version" + versionAfter.toLatin1() + "\r\n");
    QCOMPARE(sim.profile().softVersion, versionAfter);

    // Exactly two mode changes: the first plug in application mode is not counted as one.
    QCOMPARE(modes.count(), 2);
    QCOMPARE(modes.at(0).at(0).value<DeviceSimulator::Mode>(), DeviceSimulator::Mode::Bootloader);
    QCOMPARE(modes.at(1).at(0).value<DeviceSimulator::Mode>(), DeviceSimulator::Mode::Application);
    // Text commands are logged as sent, and sectors are logged by index and size rather than by
    // their content.
    QCOMPARE(sim.commandLog(),
             (QStringList{"VK_version", "VK_reboot", "VK_Dev_ID", "VK_identity", "VK_version",
                          QString::fromLatin1(startCommand(image)), "sector 0 (2304 bytes)",
                          "sector 1 (2048 bytes)", "VK_end", "VK_identity", "VK_version"}));
}

// A refused image keeps the device in its bootloader, on the same port.
void TestSimFirmwarePorts::imageCheckFailure()
{
    DeviceSimulator sim;
    sim.setMode(DeviceSimulator::Mode::Bootloader);
    QSignalSpy plugged(&sim, &DeviceSimulator::plugged);
    QVERIFY(sim.plug());
    AppPort app;
    QVERIFY(app.open(sim.portName()));

    // XOR with 0x0100 flips one bit of the correct CRC-16/Modbus of the body. The header therefore
    // disagrees with the data, and that is noticed only at VK_end.
    const QByteArray body = makeBody(4096);
    const QByteArray image = makeImage(
        NewVersion, body,
        crc16Modbus(reinterpret_cast<const quint8 *>(body.constData()), body.size()) ^ 0x0100);
    ASK(app, startCommand(image), "update_vkxx\r\n");
    ASK(app, sectorsOf(image).at(0), "ack_vkxx\r\n");
    ASK(app, sectorsOf(image).at(1), "ack_vkxx\r\n");
    ASK(app, "VK_end", "fail_vkxx\r\n");
    // A failed check arms no restart; the bootloader answers again at once on the port it already
    // had.
    QVERIFY(!sim.isRestarting());
    ASK(app, "VK_identity", "VK_boot\r\n");
    QCOMPARE(plugged.count(), 1);
    QCOMPARE(sim.mode(), DeviceSimulator::Mode::Bootloader);
    QCOMPARE(sim.receivedImage(), image);
    QCOMPARE(sim.profile().effectiveVersionLine(), QStringLiteral("VK_M_K715_version1.0.3"));
}

void TestSimFirmwarePorts::vanishMidTransfer()
{
    // The fault makes the device unplug while it takes sector 1 and never return.
    DeviceSimulator sim(faulty("vanish:sector:1"));
    sim.setMode(DeviceSimulator::Mode::Bootloader);
    QVERIFY(sim.plug());
    QSignalSpy unplugged(&sim, &DeviceSimulator::unplugged);
    AppPort app;
    QVERIFY(app.open(sim.portName()));
    QSignalSpy errors(&app.port, &QSerialPort::errorOccurred);

    // A 6000-byte body gives three sectors, so the loss happens with a sector still to come.
    const QByteArray image = makeImage(NewVersion, makeBody(6000));
    const QList<QByteArray> sectors = sectorsOf(image);
    QCOMPARE(sectors.size(), 3);
    ASK(app, startCommand(image), "update_vkxx\r\n");
    ASK(app, sectors.at(0), "ack_vkxx\r\n");
    app.in.clear();
    // No reply is expected, so the sector is written without ASK.
    app.port.write(sectors.at(1));
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 1, Timeout);
    QVERIFY(!sim.isPlugged());
    // Not restarting means no return is scheduled: the device is gone rather than between ports.
    QVERIFY(!sim.isRestarting());
    // The open QSerialPort reports an error once its device has disappeared.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), Timeout);
    QVERIFY(app.in.isEmpty());
    // Sector 1 counts as received even though the device vanished while taking it.
    QCOMPARE(sim.receivedImage(), sectors.at(0) + sectors.at(1));
    app.port.close();
}

// stay faults make the device ignore the restart command and send no reply. returnsAfterRestart
// false makes it reply, leave, and stay away. gone tells the test which of these two cases a row
// is.
void TestSimFirmwarePorts::noWayBack_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<QByteArray>("command");   // the one that would restart it
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("gone");

    DeviceProfile lost;
    lost.returnsAfterRestart = false;
    QTest::newRow("bootloader stays after VK_end")
        << faulty("stay:end") << true << QByteArray("VK_end") << QByteArray() << false;
    QTest::newRow("application stays after VK_reboot")
        << faulty("stay:reboot") << false << QByteArray("VK_reboot") << QByteArray() << false;
    QTest::newRow("gone for good after the image")
        << lost << true << QByteArray("VK_end") << QByteArray("end_vkxx\r\n") << true;
    QTest::newRow("gone for good after the reboot")
        << lost << false << QByteArray("VK_reboot") << QByteArray("VK_reset\r\n") << true;
}

// A device that does not come back: it either never leaves (and goes on
// answering as the same firmware on the same port) or leaves and never returns
// by itself. Plugged in by hand it runs what the restart would have run.
void TestSimFirmwarePorts::noWayBack()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(bool, bootloader);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(bool, gone);

    profile.restartVanishMs = 10;
    profile.restartReturnMs = 50;
    DeviceSimulator sim(profile);
    using Mode = DeviceSimulator::Mode;
    // after is the mode the restart switches to: application from the bootloader, or bootloader
    // from the application.
    const Mode before = bootloader ? Mode::Bootloader : Mode::Application;
    const Mode after = bootloader ? Mode::Application : Mode::Bootloader;
    sim.setMode(before);
    QSignalSpy plugged(&sim, &DeviceSimulator::plugged);
    QSignalSpy unplugged(&sim, &DeviceSimulator::unplugged);
    QVERIFY(sim.plug());
    const QString port = sim.portName();
    AppPort app;
    QVERIFY(app.open(port));

    const QByteArray image = makeImage(NewVersion, makeBody(3000));
    // The bootloader must hold a complete image before VK_end means anything, so every sector is
    // sent and acknowledged first.
    if (bootloader) {
        ASK(app, startCommand(image), "update_vkxx\r\n");
        for (const QByteArray &sector : sectorsOf(image))
            ASK(app, sector, "ack_vkxx\r\n");
    }
    const QByteArray identity = bootloader ? "VK_boot\r\n" : "VK_User\r\n";
    if (!gone) {
        // One line: anything said to the command would come before the identity.
        app.in.clear();
        app.port.write(command + "VK_identity");
        QTRY_COMPARE_WITH_TIMEOUT(app.in, identity, Timeout);
        QVERIFY(!sim.isRestarting());
        QCOMPARE(sim.mode(), before);
        QCOMPARE(sim.portName(), port);
        // A restart is armed when its command is read, so none is under way
        // now; the next answer comes on the same port.
        ASK(app, "VK_identity", identity);
        QCOMPARE(unplugged.count(), 0);
        QCOMPARE(sim.portName(), port);
        // Even after a full image and VK_end, a device that stayed has not installed it.
        QCOMPARE(sim.profile().softVersion, QStringLiteral("1.0.3"));
        return;
    }

    // The spy must exist before the command that makes the port disappear, or the error could be
    // missed.
    QSignalSpy errors(&app.port, &QSerialPort::errorOccurred);
    ASK(app, command, reply);
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 1, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), Timeout);
    app.port.close();
    QVERIFY(!sim.isPlugged());
    QVERIFY(!sim.isRestarting());
    // The mode has already switched while the device is away, which is why a hand plug brings up
    // the other firmware.
    QCOMPARE(sim.mode(), after);
    // Gone for good: no return is pending, and the next plug is ours.
    QVERIFY(!sim.isPlugged());
    // Still 1: without a return pending, no second plug happens unless the test calls plug.
    QCOMPARE(plugged.count(), 1);

    QVERIFY(sim.plug());
    // plug emits plugged before it returns, so the count can be checked without waiting.
    QCOMPARE(plugged.count(), 2);
    QVERIFY(app.open(sim.portName()));
    ASK(app, "VK_identity", bootloader ? "VK_User\r\n" : "VK_boot\r\n");
    // Only the bootloader row sent an image, so only there does the application report the new
    // version.
    if (bootloader)
        ASK(app, "VK_version", NewVersion + "\r\n");
}

void TestSimFirmwarePorts::portNameChangesOnEachRestart_data()
{
    QTest::addColumn<bool>("keepOldPortOpen");
    QTest::newRow("application closes the lost port") << false;
    QTest::newRow("application still holds the lost port") << true;
}

void TestSimFirmwarePorts::portNameChangesOnEachRestart()
{
    QFETCH(bool, keepOldPortOpen);

    DeviceProfile profile;
    profile.serial = "000777";
    profile.restartVanishMs = 20;
    profile.restartReturnMs = 150;
    DeviceSimulator sim(profile);
    QVERIFY(sim.plug());
    // SimulatedPorts gives the port list a search would see, with each port's name and USB serial.
    const SimulatedPorts ports{&sim};
    QSignalSpy plugged(&sim, &DeviceSimulator::plugged);
    // What a port search sees while the device is away.
    QList<QList<PortEntry>> listedWhileAway;
    // The list is taken inside the unplugged handler, so it records the moment the device is away.
    connect(&sim, &DeviceSimulator::unplugged, this,
            [&] { listedWhileAway << ports.ports(); });
    QStringList names{sim.portName()};
    // With keepOldPortOpen, each AppPort moves here and replaces the one from the previous round,
    // so one stale port is open during each return.
    std::unique_ptr<AppPort> held;

    using Mode = DeviceSimulator::Mode;
    // Three restarts alternate the mode, so both firmwares are checked for a fresh name.
    const QList<Mode> modes{Mode::Bootloader, Mode::Application, Mode::Bootloader};
    for (int i = 0; i < modes.size(); ++i) {
        auto app = std::make_unique<AppPort>();
        QVERIFY(app->open(sim.portName()));
        sim.restart(modes.at(i));
        QVERIFY(sim.isRestarting());
        QTRY_COMPARE_WITH_TIMEOUT(listedWhileAway.size(), i + 1, Timeout);
        QVERIFY(listedWhileAway.last().isEmpty());
        if (keepOldPortOpen)
            held = std::move(app); // its descriptor stays open across the return
        else
            app->port.close();

        // The spy began after the first plug, so after i + 1 restarts it holds i + 1 plugs.
        QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), i + 1, Timeout);
        QCOMPARE(sim.mode(), modes.at(i));
        // The plugged signal carries the new port name as its argument.
        QCOMPARE(plugged.last().at(0).toString(), sim.portName());
        QVERIFY(sim.portName() != names.last());
        names << sim.portName();
        // Only the new port is listed, with the USB serial built from 000777.
        QCOMPARE(ports.ports(),
                 (QList<PortEntry>{{sim.portName(), QStringLiteral("NORV_K715_000777")}}));

        AppPort fresh;
        QVERIFY(fresh.open(sim.portName()));
        ASK(fresh, "VK_identity",
            modes.at(i) == Mode::Bootloader ? QByteArray("VK_boot\r\n") : QByteArray("VK_User\r\n"));
        fresh.port.close();
    }
}

void TestSimFirmwarePorts::dropsWhatNobodyReads()
{
    DeviceSimulator sim;
    QVERIFY(sim.plug());
    QSignalSpy dropped(&sim, &DeviceSimulator::dataDropped);
    QSignalSpy sent(&sim, &DeviceSimulator::dataSent);
    // Before anyone opens the port, the simulator reports the application side closed.
    QVERIFY(!sim.isApplicationPortOpen());

    AppPort app;
    QVERIFY(app.open(sim.portName()));
    QVERIFY(sim.isApplicationPortOpen());
    sim.send("first");
    QTRY_COMPARE_WITH_TIMEOUT(app.in, QByteArray("first"), Timeout);

    app.port.close();
    QVERIFY(!sim.isApplicationPortOpen());
    sim.send("lost while closed");
    // A send while the port is closed emits dataDropped at once, carrying the lost bytes.
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.at(0).at(0).toByteArray(), QByteArray("lost while closed"));

    QVERIFY(app.open(sim.portName()));
    sim.send("second");
    QTRY_COMPARE_WITH_TIMEOUT(app.in, QByteArray("second"), Timeout);
    app.port.close();

    // Written while open, never read before the close.
    const QByteArray path = QFile::encodeName(sim.portPath());
    const int reader = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    sent.clear();
    sim.send("unread");
    // dataSent fires because a reader held the port when the bytes went out.
    QCOMPARE(sent.count(), 1);
    ::close(reader);
    QVERIFY(!sim.isApplicationPortOpen());
    const int next = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(next >= 0);
    char buffer[32];
    // A non-blocking read that finds nothing fails with EAGAIN. Those results show the unread
    // bytes did not survive the close.
    const ssize_t n = ::read(next, buffer, sizeof buffer);
    const int error = errno;
    ::close(next);
    QCOMPARE(n, ssize_t(-1));
    QCOMPARE(error, EAGAIN);
}

void TestSimFirmwarePorts::timing_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<int>("wireRate");
    QTest::addColumn<QByteArray>("setup");   // answered before the clock starts
    QTest::addColumn<QByteArray>("request"); // empty: the device sends on its own
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("minimumMs");

    // The 1152-byte bulk row has a floor of 100 ms at the default wire rate. In the late rows,
    // minimumMs equals the delay given to faulty.
    const QByteArray image = makeImage(NewVersion, makeBody(2048));
    const QByteArray bulk(1152, 'x');
    QTest::newRow("device to application at the wire rate")
        << DeviceProfile() << false << DeviceSimulator::WireRate << QByteArray() << QByteArray()
        << bulk << 100;
    QTest::newRow("sector answered once it could have crossed")
        << DeviceProfile() << true << DeviceSimulator::WireRate << startCommand(image)
        << sectorsOf(image).at(0) << QByteArray("ack_vkxx\r\n") << 200;
    QTest::newRow("late version") << faulty("late:version", 400) << true << 0 << QByteArray()
                                  << QByteArray("VK_version")
                                  << QByteArray("VK_S_K715_version0.99\r\n") << 400;
    QTest::newRow("late reboot reply") << faulty("late:reboot", 300) << false << 0 << QByteArray()
                                       << QByteArray("VK_reboot") << QByteArray("VK_reset\r\n")
                                       << 300;
}

// Lower bounds only: a loaded machine may be slower, never faster.
void TestSimFirmwarePorts::timing()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(bool, bootloader);
    QFETCH(int, wireRate);
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, minimumMs);

    DeviceSimulator sim(profile);
    if (bootloader)
        sim.setMode(DeviceSimulator::Mode::Bootloader);
    sim.setWireRate(wireRate);
    QVERIFY(sim.plug());
    AppPort app;
    QVERIFY(app.open(sim.portName()));
    // The setup reply is awaited and then cleared, so it cannot satisfy the comparison or count
    // toward the elapsed time.
    if (!setup.isEmpty()) {
        app.port.write(setup);
        QTRY_VERIFY_WITH_TIMEOUT(!app.in.isEmpty(), Timeout);
        app.in.clear();
    }

    QElapsedTimer clock;
    clock.start();
    // An empty request means the device sends on its own: sim.send pushes the reply directly to
    // the port.
    if (request.isEmpty())
        sim.send(reply);
    else
        app.port.write(request);
    QTRY_COMPARE_WITH_TIMEOUT(app.in, reply, Timeout);
    const qint64 elapsed = clock.elapsed();
    // A timer may fire up to a millisecond early.
    QVERIFY2(elapsed >= minimumMs - 2, qPrintable(QString::number(elapsed)));
}

void TestSimFirmwarePorts::standaloneToolBootloader()
{
    QProcess tool;
    // The first line the tool prints is the port name and the USB serial, separated by a space.
    // With serial 77 that serial is NORV_K715_77.
    tool.start(QStringLiteral(K715_DEVSIM_PATH),
               {"--boot", "--framing", "lf", "--serial", "77", "--fault", "fail:sector:0"});
    QVERIFY2(tool.waitForStarted(Timeout), qPrintable(tool.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(tool.canReadLine(), Timeout);
    const QStringList fields = QString::fromLocal8Bit(tool.readLine()).trimmed().split(' ');
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(1), QStringLiteral("NORV_K715_77"));

    // An empty body leaves an image of one sector, and the fail:sector:0 fault refuses it. LF
    // framing ends every reply with "\n".
    const QByteArray image = makeImage(NewVersion, {});
    AppPort app;
    QVERIFY2(app.open(fields.at(0)), qPrintable(app.port.errorString()));
    ASK(app, "VK_identity", "VK_boot\n");
    ASK(app, startCommand(image), "update_vkxx\n");
    ASK(app, image, "fail_vkxx\n");
    // The tool runs until it is stopped, so each test kills it and waits for it to exit.
    tool.kill();
    QVERIFY(tool.waitForFinished(Timeout));
    app.port.close();
}

void TestSimFirmwarePorts::standaloneToolAfterImage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("endReply");
    // Empty: the port stays; "gone": it goes for good; else the version the
    // application reports on the port it comes back on.
    QTest::addColumn<QByteArray>("outcome");

    QTest::newRow("installs the image") << QStringList{} << QByteArray("end_vkxx\r\n")
                                        << NewVersion;
    QTest::newRow("keeps its version") << QStringList{"--keep-version"}
                                       << QByteArray("end_vkxx\r\n")
                                       << QByteArray("VK_M_K715_version1.0.3");
    QTest::newRow("stays in the bootloader") << QStringList{"--fault", "stay:end"} << QByteArray()
                                             << QByteArray();
    QTest::newRow("never returns") << QStringList{"--no-return"} << QByteArray("end_vkxx\r\n")
                                   << QByteArray("gone");
}

void TestSimFirmwarePorts::standaloneToolAfterImage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, endReply);
    QFETCH(QByteArray, outcome);

    QProcess tool;
    tool.start(QStringLiteral(K715_DEVSIM_PATH), QStringList{"--boot", "--verbose"} + arguments);
    QVERIFY2(tool.waitForStarted(Timeout), qPrintable(tool.errorString()));
    // Returns the first space-separated field of the next stdout line, or an empty string if no
    // line arrives within Timeout.
    const auto nextPort = [&tool]() -> QString {
        if (!QTest::qWaitFor([&tool] { return tool.canReadLine(); }, Timeout))
            return {};
        return QString::fromLocal8Bit(tool.readLine()).section(QLatin1Char(' '), 0, 0);
    };
    const QString bootPort = nextPort();
    QVERIFY(!bootPort.isEmpty());

    // A 100-byte body makes an image that goes in a single write and gets a single ack.
    const QByteArray image = makeImage(NewVersion, makeBody(100));
    AppPort app;
    QVERIFY2(app.open(bootPort), qPrintable(app.port.errorString()));
    ASK(app, startCommand(image), "update_vkxx\r\n");
    ASK(app, image, "ack_vkxx\r\n");
    QByteArray errorText;
    if (outcome.isEmpty()) {
        app.in.clear();
        // Both commands go in one write, so any answer to VK_end would arrive before VK_boot.
        app.port.write("VK_endVK_identity");
        QTRY_COMPARE_WITH_TIMEOUT(app.in, QByteArray("VK_boot\r\n"), Timeout);
    } else {
        ASK(app, "VK_end", endReply);
        // stderr is gathered until the tool reports the port gone. "-- port gone for good"
        // contains that text too, so the wait ends in either case.
        QVERIFY(QTest::qWaitFor(
            [&] {
                errorText += tool.readAllStandardError();
                return errorText.contains("-- port gone");
            },
            Timeout));
        app.port.close();
        QCOMPARE(errorText.contains("-- port gone for good"), outcome == "gone");
        if (outcome != "gone") {
            // The tool prints a new stdout line when the device returns; that line names a port
            // different from the bootloader's.
            const QString back = nextPort();
            QVERIFY(!back.isEmpty());
            QVERIFY(back != bootPort);
            QVERIFY(app.open(back));
            ASK(app, "VK_identity", "VK_User\r\n");
            ASK(app, "VK_version", outcome + "\r\n");
        }
    }
    tool.kill();
    QVERIFY(tool.waitForFinished(Timeout));
    app.port.close();
}

void TestSimFirmwarePorts::standaloneToolRefusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Each row passes one malformed option, so each refusal rests on that option alone.
    QTest::newRow("framing") << QStringList{"--framing", "cr"};
    QTest::newRow("fault") << QStringList{"--fault", "fail:middle"};
    QTest::newRow("boot type") << QStringList{"--boot-type", "XX"};
    QTest::newRow("delay") << QStringList{"--fault", "late:any", "--delay", "soon"};
    QTest::newRow("camera silence") << QStringList{"--camera-silent", "connect,sleep"};
    QTest::newRow("camera test key") << QStringList{"--camera-test", "colour=2"};
    QTest::newRow("camera test integer") << QStringList{"--camera-test", "make=2,detID=two"};
    QTest::newRow("wifi network without a mode") << QStringList{"--wifi-network", "Lab:pw:3"};
    QTest::newRow("wifi network mode") << QStringList{"--wifi-network", "Lab:pw:3:4/9"};
    // Every network here carries a mode, unlike the row without one, so only their number can
    // cause the refusal.
    QTest::newRow("seventeen wifi networks") << [] {
        QStringList arguments;
        for (int i = 0; i < 17; ++i)
            arguments << "--wifi-network" << QStringLiteral("Net%1:pw:3:4").arg(i);
        return arguments;
    }();
    QTest::newRow("wifi saved network") << QStringList{"--wifi-saved", "Lab;pw"};
    QTest::newRow("wifi station") << QStringList{"--wifi-station", "Lab;pw;WPA"};
    QTest::newRow("wifi fault") << QStringList{"--wifi-fault", "garble"};
    QTest::newRow("wifi marker") << QStringList{"--wifi-marker", "CC"};
    QTest::newRow("wifi reboot time") << QStringList{"--wifi-reboot-ms", "-1"};
    QTest::newRow("wifi heartbeat period") << QStringList{"--wifi-heartbeat-ms", "0"};
    QTest::newRow("wifi saved slots a frame") << QStringList{"--wifi-saved-per-frame", "17"};
}

void TestSimFirmwarePorts::standaloneToolRefusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QProcess tool;
    // No row reaches the point of printing a port, so the tool is expected to exit by itself.
    tool.start(QStringLiteral(K715_DEVSIM_PATH), arguments);
    QVERIFY(tool.waitForFinished(Timeout));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // Refusal is a normal exit with code 2, nothing on stdout, and an error on stderr prefixed
    // with the program name.
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY(tool.readAllStandardOutput().isEmpty());
    QVERIFY(tool.readAllStandardError().startsWith("k715-devsim: "));
}

// A core application without a GUI supplies the event loop that the serial ports, processes and
// timers here need.
QTEST_GUILESS_MAIN(TestSimFirmwarePorts)
#include "tst_simfirmwareports.moc"
