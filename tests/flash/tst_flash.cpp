/*
 * Checks the flashing command line end to end against three simulated devices run in this process.
 * It covers argument parsing row by row, the text and terminal formatting of reports, and refusal
 * of bad input before any device hears a byte. It also covers listing and reading devices,
 * upgrading several at once with one made to fail, and the record of upgrades kept afterwards.
 * Each device test builds a fresh Bench, so devices and their faults never carry from one test to
 * the next. upgradesGoOnTheRecord points keepFilesIn at a folder of its own, so the record it
 * reads holds only its own upgrades.
 */
#include "controllerrig.h"
#include "flashbench.h"
#include "sandbox.h"

#include "flashoptions.h"
#include "flashreport.h"

#include "core/device/versiontext.h"
#include "core/record/recordentry.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <array>
#include <memory>

// QtTest runs initTestCase first, then the other slots in declaration order; each _data function
// feeds the slot of the same name once per row.
class TestFlash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void arguments_data();
    void arguments();
    void report();
    void badInputTouchesNoDevice_data();
    void badInputTouchesNoDevice();
    void listAndInfo();
    void upgradeAll();
    void upgradesGoOnTheRecord();

private:
    // The record goes to the user's data folder: here, one of the test's own.
    QTemporaryDir m_home;
};

// On refused rows the command column is 0 and goes unchecked, since arguments() compares the
// command only when no error is expected.
void TestFlash::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<int>("command");

    using flash::Command;
    QTest::newRow("help") << QStringList{"upgrade", "--help"} << "" << int(Command::Help);
    QTest::newRow("list") << QStringList{"list"} << "" << int(Command::List);
    // Options may come before the command word.
    QTest::newRow("list --json") << QStringList{"--json", "list"} << "" << int(Command::List);
    QTest::newRow("info by serial") << QStringList{"info", "--serial", "A1"} << ""
                                    << int(Command::Info);
    // The --name=value form is accepted as well as a separate value.
    QTest::newRow("upgrade --port=") << QStringList{"upgrade", "fw.bin", "--port=COM5"} << ""
                                     << int(Command::Upgrade);
    QTest::newRow("upgrade --all") << QStringList{"upgrade", "--all", "fw.bin"} << ""
                                   << int(Command::Upgrade);
    QTest::newRow("watch") << QStringList{"watch", "fw.bin"} << "" << int(Command::Watch);
    QTest::newRow("watch --once --json") << QStringList{"watch", "--once", "fw.bin", "--json"}
                                         << "" << int(Command::Watch);
    QTest::newRow("nothing") << QStringList{} << "No command given" << 0;
    QTest::newRow("unknown command") << QStringList{"flash"} << "Unknown command: flash" << 0;
    QTest::newRow("unknown option") << QStringList{"list", "-x"} << "Unknown option: -x" << 0;
    // --port as the last word has nothing to take as its value; an empty value after '=' is
    // refused the same way in the next row.
    QTest::newRow("port without value") << QStringList{"info", "--port"}
                                        << "--port needs a value" << 0;
    QTest::newRow("empty serial") << QStringList{"info", "--serial="}
                                  << "--serial needs a value" << 0;
    QTest::newRow("upgrade without image") << QStringList{"upgrade", "--all"}
                                           << "upgrade needs exactly one image file" << 0;
    QTest::newRow("two images") << QStringList{"upgrade", "a.bin", "b.bin"}
                                << "upgrade needs exactly one image file" << 0;
    // Only one way of choosing devices is allowed at a time, and the same message covers any pair
    // of them.
    QTest::newRow("port and all") << QStringList{"upgrade", "fw.bin", "--port", "COM5", "--all"}
                                  << "--port, --serial and --all exclude each other" << 0;
    QTest::newRow("port and serial") << QStringList{"info", "--port", "COM5", "--serial", "A1"}
                                     << "--port, --serial and --all exclude each other" << 0;
    QTest::newRow("info --all") << QStringList{"info", "--all"}
                                << "info reads one device: use --port or --serial" << 0;
    QTest::newRow("list with a port") << QStringList{"list", "--port", "COM5"}
                                      << "list takes no image and no device choice" << 0;
    QTest::newRow("watch without image") << QStringList{"watch", "--once"}
                                         << "watch needs exactly one image file" << 0;
    QTest::newRow("watch two images") << QStringList{"watch", "a.bin", "b.bin"}
                                      << "watch needs exactly one image file" << 0;
    // The same message serves both watch rows below.
    const QString everyDevice =
        QStringLiteral("watch takes every K715 plugged in: no --port, --serial or --all");
    QTest::newRow("watch a port") << QStringList{"watch", "fw.bin", "--port", "COM5"}
                                  << everyDevice << 0;
    QTest::newRow("watch --all") << QStringList{"watch", "--all", "fw.bin"} << everyDevice << 0;
    QTest::newRow("once without watch") << QStringList{"upgrade", "fw.bin", "--once"}
                                        << "--once is for watch only" << 0;
    QTest::newRow("record") << QStringList{"record", "--since", "2026-12-01", "--serial", "A1",
                                           "--csv"}
                            << "" << int(Command::Record);
    QTest::newRow("upgrade on a shared record")
        << QStringList{"upgrade", "fw.bin", "--record", "postgresql://db/line"} << ""
        << int(Command::Upgrade);
    QTest::newRow("record with a port") << QStringList{"record", "--port", "COM5"}
                                        << "record takes no image and no device: --serial "
                                           "filters it"
                                        << 0;
    // Only the ISO form is taken as a day, so 13/12/2026 is refused.
    QTest::newRow("a day that is not") << QStringList{"record", "--since", "13/12/2026"}
                                       << "--since takes a day as YYYY-MM-DD" << 0;
    QTest::newRow("csv and json") << QStringList{"record", "--csv", "--json"}
                                  << "--csv and --json exclude each other" << 0;
    QTest::newRow("csv without record") << QStringList{"list", "--csv"}
                                        << "--since and --csv are for record only" << 0;
    QTest::newRow("a shared record that is not")
        << QStringList{"record", "--record", "mysql://db/line"}
        << "--record: not a PostgreSQL URL (postgresql://user@host:port/database)" << 0;
    QTest::newRow("a shared record to list")
        << QStringList{"list", "--record", "postgresql://db/line"}
        << "--record is for upgrade, watch and record" << 0;
}

// With an expected error, only the message is checked. Otherwise the test checks the chosen
// command and that --once is set exactly when it appears. When fw.bin is among the words, it
// checks that fw.bin was taken as the image.
void TestFlash::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(int, command);

    QString said;
    // The refused rows expect their message in `said`, and the accepted rows expect it left empty.
    const flash::Options options = flash::parseArguments(arguments, &said);
    QCOMPARE(said, error);
    if (error.isEmpty()) {
        QCOMPARE(int(options.command), command);
        QCOMPARE(options.once, arguments.contains("--once"));
        if (arguments.contains("fw.bin"))
            QCOMPARE(options.image, "fw.bin");
    }
}

void TestFlash::report()
{
    // 45% of a 20-column bar is 9 '#' and 11 '-', and the percent is padded to three characters.
    QCOMPARE(flashreport::progressLine("NORV_K715_A", "Transferring", 45, 20),
             "NORV_K715_A [#########-----------]  45%  Transferring");
    // A percent above 100 is shown as 100, with the 4-column bar full.
    QCOMPARE(flashreport::progressLine("A", "Idle", 140, 4), "A [####] 100%  Idle");
    // Each column is padded to its widest cell plus two spaces: COM10 is 5 wide, so PORT takes 7.
    // Trailing blanks are dropped, so the empty NOTE cell leaves nothing after "application".
    QCOMPARE(flashreport::table({"PORT", "MODE", "NOTE"},
                                {{"COM5", "application", ""}, {"COM10", "?", "silent"}}),
             "PORT   MODE         NOTE\nCOM5   application\nCOM10  ?            silent\n");
    // Split on blanks by a script: nothing empty, nothing that runs into the next field.
    QCOMPARE(flashreport::fieldLine({{"port", "COM5"},
                                     {"version", ""},
                                     {"message", "Sector 1\nrefused: \"fail\" a=b \\x"}}),
             "port=COM5 version=- message=\"Sector 1 refused: \\\"fail\\\" a=b \\\\x\"\n");

    // Updated in place on a terminal: back up over every device's line.
    QString text;
    QTextStream stream(&text);
    // In Terminal style, a redraw moves the cursor back up over every device's line and clears
    // each line before writing it.
    flashreport::ProgressBoard board(stream, flashreport::ProgressBoard::Style::Terminal);
    board.add("A", "pts/1");
    board.add("B", "pts/2");
    board.update(0, "Connecting", 0);
    board.update(1, "Transferring", 50);
    board.update(1, "Transferring", 50); // no change, nothing drawn
    // Two drawings of two lines give one move up by two lines and four cleared lines; a third
    // drawing for the repeated update would raise both counts.
    QCOMPARE(text.count("\x1b[2A"), 1);
    QCOMPARE(text.count("\r\x1b[2K"), 4);
    // The bottom line is B's progress, at the default bar width.
    QVERIFY(text.endsWith(flashreport::progressLine("B", "Transferring", 50) + '\n'));
}

// Bad input is refused with a clear word before any device hears a thing.
void TestFlash::badInputTouchesNoDevice_data()
{
    // Each row gives the arguments, the file content put at IMAGE, the exit status expected and a
    // piece of the error text.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("image"); // written to a file named by "IMAGE"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // A properly signed image, so rows that expect a device error fail on the device choice and
    // not on the image.
    const QByteArray good = ControllerRig::signedImage(kImageSize);
    // No IMAGE placeholder here, so the written file is never named and the given path does not
    // exist.
    QTest::newRow("missing image") << QStringList{"upgrade", "/nonexistent/fw.bin", "--all"}
                                   << QByteArray() << int(flash::ExitBadImage)
                                   << "Failed to open firmware file";
    QTest::newRow("image without a header") << QStringList{"upgrade", "IMAGE", "--all"}
                                            << QByteArray(100, 'x') << int(flash::ExitBadImage)
                                            << "missing header";
    QTest::newRow("watch, image without a header") << QStringList{"watch", "IMAGE"}
                                                   << QByteArray(100, 'x')
                                                   << int(flash::ExitBadImage) << "missing header";
    QTest::newRow("unknown port") << QStringList{"upgrade", "IMAGE", "--port", "pts/999"} << good
                                  << int(flash::ExitNoDevice) << "No K715 at port pts/999";
    // ttyACM0 is listed on the bench with a serial number but is not a simulated device.
    QTest::newRow("a port that is no device")
        << QStringList{"info", "--port", "ttyACM0"} << good << int(flash::ExitNoDevice)
        << "No K715 at port ttyACM0";
    QTest::newRow("serial with no device") << QStringList{"info", "--serial", "NOPE"} << good
                                           << int(flash::ExitNoDevice)
                                           << "No K715 with serial number NOPE";
    QTest::newRow("port and all") << QStringList{"upgrade", "IMAGE", "--port", "pts/1", "--all"}
                                  << good << int(flash::ExitUsage) << "exclude each other";
    // The bench has three devices, so an upgrade that chooses none is refused and gives the count.
    QTest::newRow("several devices, none chosen") << QStringList{"upgrade", "IMAGE"} << good
                                                  << int(flash::ExitUsage)
                                                  << "3 K715 devices are connected";
}

void TestFlash::badInputTouchesNoDevice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, image);
    QFETCH(int, status);
    QFETCH(QString, error);

    Bench bench;
    // Replacing IMAGE only touches the rows that name it; the others keep their literal paths.
    const QString path = bench.rack.writeImage(image);
    arguments.replaceInStrings(QStringLiteral("IMAGE"), path);
    // The spies are attached before the run, so anything the program sends is recorded.
    std::array<std::unique_ptr<QSignalSpy>, 3> heard;
    for (int i = 0; i < 3; ++i)
        heard[i] = std::make_unique<QSignalSpy>(&bench.device(i), &DeviceSimulator::dataReceived);

    QCOMPARE(bench.run(arguments), status);
    QVERIFY2(bench.err.contains(error), qPrintable(bench.err));
    // A refusal writes only to the error stream.
    QVERIFY(bench.out.isEmpty());
    // Whatever the program wrote would have reached the devices by the time
    // they answer a probe of our own.
    for (int i = 0; i < 3; ++i) {
        SerialManager probe;
        QVERIFY(probe.openPort(bench.device(i).portName(), SerialManager::DeviceBaudRate));
        probe.writeData("VK_identity\r\n");
        QTRY_VERIFY(!heard[i]->isEmpty());
        // The first emission's first argument must be the probe's own request; any earlier write
        // by the program would have come first instead.
        QCOMPARE(heard[i]->first().first().toByteArray(), QByteArray("VK_identity\r\n"));
    }
}

void TestFlash::listAndInfo()
{
    Bench bench;
    // One device in bootloader mode, so the list must tell the modes apart.
    bench.device(1).setMode(DeviceSimulator::Mode::Bootloader);

    QCOMPARE(bench.run({"list"}), int(flash::ExitSuccess));
    const QStringList lines = bench.out.split('\n', Qt::SkipEmptyParts);
    // One header line and one line per device; ttyS0 and ttyACM0 are not listed.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith("PORT"));
    for (int i = 0; i < 3; ++i) {
        // simplified() collapses the column padding to single spaces, so the row can be compared
        // with a plain pattern.
        const QString line = lines[i + 1].simplified();
        QCOMPARE(line, QStringLiteral("%1 K715 %2 %3")
                           .arg(bench.device(i).portName(), bench.serial(i),
                                i == 1 ? "bootloader" : "application"));
    }

    // BENCH2 must resolve to device 2, as the serial check below confirms.
    QCOMPARE(bench.run({"info", "--serial", "BENCH2", "--json"}), int(flash::ExitSuccess));
    const QList<QJsonObject> info = bench.jsonLines();
    QCOMPARE(info.size(), 1);
    const QJsonObject device = info.first();
    QCOMPARE(device.value("serial").toString(), bench.serial(2));
    QCOMPARE(device.value("mode").toString(), "application");
    QCOMPARE(device.value("model").toString(), "K715");
    // The CPU id is reported as upper-case hex of the profile's bytes.
    QCOMPARE(device.value("cpuId").toString(), QString::fromLatin1(bench.device(2).profile().cpuId.toHex().toUpper()));
    QCOMPARE(device.value("type").toString(), "VK");
    QVERIFY(!device.value("identity").toString().isEmpty());
    QCOMPARE(device.value("version").toString(), bench.device(2).profile().softVersion);

    // A device that does not answer is no device for info.
    bench.device(0).setMode(DeviceSimulator::Mode::Bootloader);
    bench.device(0).setFault({DeviceFault::Kind::Silent, DeviceFault::Step::Any});
    QCOMPARE(bench.run({"info", "--port", bench.device(0).portName()}),
             int(flash::ExitNoDevice));
    // The reason goes to standard output, not to the error stream.
    QVERIFY2(bench.out.contains("The device did not answer"), qPrintable(bench.out));
}

// All three at once, each on its own port; then one refuses a sector and
// fails alone, its exit status and JSON line saying so.
void TestFlash::upgradeAll()
{
    Bench bench;
    const QString image = bench.rack.writeImage(ControllerRig::signedImage(kImageSize));

    // results() keeps each device's line that carries a result, keyed by serial number.
    QCOMPARE(bench.run({"upgrade", image, "--all", "--json"}), int(flash::ExitSuccess));
    QMap<QString, QJsonObject> results = bench.results();
    QCOMPARE(results.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject result = results.value(bench.serial(i));
        QCOMPARE(result.value("result").toString(), "confirmed");
        QCOMPARE(result.value("version").toString(), "1.2.0");
        // The port it came back on, not the one it left.
        QCOMPARE(result.value("port").toString(), bench.device(i).portName());
    }
    // Each device went through the transfer, and its progress reached 100.
    for (int i = 0; i < 3; ++i) {
        // Collects this device's progress lines, skipping its result line, and keeps their phases
        // in order and the highest percent.
        QStringList phases;
        int percent = 0;
        for (const QJsonObject &line : bench.jsonLines()) {
            if (line.value("device").toString() != bench.serial(i) || line.contains("result"))
                continue;
            phases << line.value("phase").toString();
            percent = std::max(percent, line.value("percent").toInt());
        }
        QVERIFY2(phases.contains("Transferring"), qPrintable(phases.join(' ')));
        // The last progress phase must be UpgradeConfirmed.
        QCOMPARE(phases.last(), "UpgradeConfirmed");
        QCOMPARE(percent, 100);
    }

    // Device 1 refuses sector 1 on the next upgrade; the other two devices carry no fault.
    bench.device(1).setFault({DeviceFault::Kind::Fail, DeviceFault::Step::Sector, 1});
    // A single failed device sets the overall exit status, while the others still confirm.
    QCOMPARE(bench.run({"upgrade", image, "--all", "--json"}), int(flash::ExitUpgradeFailed));
    results = bench.results();
    QCOMPARE(results.value(bench.serial(0)).value("result").toString(), "confirmed");
    QCOMPARE(results.value(bench.serial(1)).value("result").toString(), "failed");
    QVERIFY(!results.value(bench.serial(1)).value("message").toString().isEmpty());
    QCOMPARE(results.value(bench.serial(2)).value("result").toString(), "confirmed");

    // Text for a person: a summary table with a row per device.
    bench.device(1).setFault({});
    // After the fault is cleared, one device is upgraded with the text summary.
    QCOMPARE(bench.run({"upgrade", image, "--serial", "BENCH1"}), int(flash::ExitSuccess));
    // The summary row holds the serial, the pts port, the result and the version, separated by
    // runs of spaces.
    QVERIFY2(bench.out.contains(QRegularExpression(bench.serial(1) + " +pts/\\d+ +confirmed +1\\.2\\.0")),
             qPrintable(bench.out));
}

void TestFlash::initTestCase()
{
    // The temporary folder must exist before keepFilesIn sends the user data there for every test
    // in this class.
    QVERIFY(m_home.isValid());
    keepFilesIn(m_home);
}

void TestFlash::upgradesGoOnTheRecord()
{
    // A record of this test's own, whatever the others upgraded.
    QTemporaryDir home;
    // This test's own folder, replacing the class-wide one, so the record read below holds only
    // this test's upgrades.
    keepFilesIn(home);
    Bench bench;
    const QString image = bench.rack.writeImage(ControllerRig::signedImage(kImageSize));
    // Device 1 fails, so the record must hold one failed entry beside two done ones.
    bench.device(1).setFault({DeviceFault::Kind::Fail, DeviceFault::Step::Sector, 1});
    QStringList before;
    for (int i = 0; i < 3; ++i)
        before << stripVersion(bench.device(i).profile().softVersion);
    QCOMPARE(bench.run({"upgrade", image, "--all"}), int(flash::ExitUpgradeFailed));
    // A failed upgrade still leaves the error stream empty; its failure goes into the status and
    // the record.
    QCOMPARE(bench.err, QString());

    QCOMPARE(bench.run({"record", "--json"}), int(flash::ExitSuccess));
    QMap<QString, QJsonObject> entries;
    for (const QJsonObject &entry : bench.jsonLines())
        entries.insert(entry.value("serial").toString(), entry);
    // One entry per device, the failed one included.
    QCOMPARE(entries.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject entry = entries.value(bench.serial(i));
        QCOMPARE(entry.value("operation").toString(), "upgrade");
        QCOMPARE(entry.value("cpuId").toString(),
                 QString::fromLatin1(bench.device(i).profile().cpuId.toHex().toUpper()));
        QCOMPARE(entry.value("versionBefore").toString(), before[i]);
        QCOMPARE(entry.value("account").toString(), record::accountName());
        QCOMPARE(entry.value("verdict").toString(), i == 1 ? "failed" : "done");
        // A failed upgrade records no version after it, and only it records a reason.
        QCOMPARE(entry.value("versionAfter").toString(), i == 1 ? "" : "1.2.0");
        QCOMPARE(entry.value("reason").toString().isEmpty(), i != 1);
    }

    // One device's entries, exported.
    QCOMPARE(bench.run({"record", "--serial", "BENCH1", "--csv"}), int(flash::ExitSuccess));
    // CSV lines end in CRLF; a header and the one row for BENCH1.
    const QStringList lines = bench.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.first().startsWith("id,time,station,"));
    QVERIFY2(lines.last().contains(bench.serial(1)) && lines.last().contains(",failed,"),
             qPrintable(lines.last()));
    // Nothing from tomorrow on: the table's header alone.
    QCOMPARE(bench.run({"record", "--since",
                        QDate::currentDate().addDays(2).toString(Qt::ISODate)}),
             int(flash::ExitSuccess));
    // Only the header line remains in the text output.
    QCOMPARE(bench.out.count('\n'), 1);

    // A shared record out of reach: the entry is kept here and waits for it.
    bench.device(1).setFault({});
    // The URL names port 1 on localhost with a host parameter set to the test folder, and the test
    // expects no server there. The upgrade must still succeed, with the entry kept locally.
    QCOMPARE(bench.run({"upgrade", image, "--serial", "BENCH1", "--record",
                        "postgresql://k715@localhost:1/none?host=" + home.path()}),
             int(flash::ExitSuccess));
    QVERIFY2(bench.err.contains("1 record entries wait for the shared record"),
             qPrintable(bench.err));
    QCOMPARE(bench.run({"record", "--serial", "BENCH1", "--json"}), int(flash::ExitSuccess));
    // BENCH1 now has two local entries: the failed upgrade and this one.
    QCOMPARE(bench.jsonLines().size(), 2);
}

QTEST_MAIN(TestFlash)
#include "tst_flash.moc"
