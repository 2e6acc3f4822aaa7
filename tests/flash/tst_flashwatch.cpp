#include "controllerrig.h"
#include "flashbench.h"
#include "sandbox.h"

#include "flashoptions.h"
#include "flashwatch.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

namespace {

const QString kImageVersion = QStringLiteral("1.2.0"); // ControllerRig::signedImage's

// A watch that does not end when it should would hang the test: past this
// it is stopped as by Ctrl+C, and the test fails.
constexpr int kHangMs = 60000;

// A line of the watch as fields, whether it wrote JSON or text; an empty
// value either way reads as empty.
QMap<QString, QString> fieldsOf(const QString &line)
{
    QMap<QString, QString> fields;
    const QJsonDocument json = QJsonDocument::fromJson(line.toUtf8());
    if (json.isObject()) {
        const QJsonObject object = json.object();
        for (auto it = object.begin(); it != object.end(); ++it)
            fields.insert(it.key(), it.value().toVariant().toString());
        return fields;
    }
    static const QRegularExpression field(
        QStringLiteral("(\\w+)=(\"(?:[^\"\\\\]|\\\\.)*\"|\\S+)"));
    static const QRegularExpression escaped(QStringLiteral("\\\\(.)"));
    for (const QRegularExpressionMatch &match : field.globalMatch(line)) {
        QString value = match.captured(2);
        if (value.startsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2).replace(escaped, QStringLiteral("\\1"));
        fields.insert(match.captured(1), value == QLatin1String("-") ? QString() : value);
    }
    return fields;
}

QString cpuIdOf(const DeviceSimulator &device)
{
    return QString::fromLatin1(device.profile().cpuId.toHex().toUpper());
}

// Nothing plugged in when the watch starts.
void unplugAll(Bench &bench)
{
    for (int i = 0; i < bench.rack.count(); ++i)
        bench.device(i).unplug();
}

void runImageVersion(DeviceSimulator &device)
{
    DeviceProfile profile = device.profile();
    profile.softVersion = kImageVersion;
    device.setProfile(profile);
}

// `k715-flash watch IMAGE` and these options against the bench; `onLine`
// hears each line as it comes. `hung` says whether it had to be stopped.
int runWatch(Bench &bench, const QStringList &options,
             const std::function<void(const QString &)> &onLine, bool *hung)
{
    const QString image = bench.rack.writeImage(ControllerRig::signedImage(kImageSize));
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [hung] {
        *hung = true;
        std::raise(SIGTERM);
    });
    guard.start(kHangMs);
    return bench.run(QStringList{"watch", image} + options, onLine);
}

} // namespace

class TestFlashWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        keepFilesIn(m_home);
    }
    void devicesAsTheyCome();
    void oneDevice_data();
    void oneDevice();

private:
    // The record goes to the user's data folder: here, one of the test's own.
    QTemporaryDir m_home;
};

// Three devices plugged in one after another: one to upgrade, one that
// refuses a sector, one on the image already. Each has its line as it ends
// and none is taken twice while it stays, not even while its port comes
// and goes in its own upgrade; the upgraded one, plugged in again, is taken
// again and found on the image.
void TestFlashWatch::devicesAsTheyCome()
{
    Bench bench;
    unplugAll(bench);
    bench.device(1).setFault({DeviceFault::Kind::Fail, DeviceFault::Step::Sector, 1});
    runImageVersion(bench.device(2));
    for (int i = 0; i < 3; ++i)
        QTimer::singleShot(300 * i, &bench.device(i), [&bench, i] { bench.device(i).plug(); });

    DeviceSimulator &again = bench.device(0);
    int ended = 0;
    bool hung = false;
    const int status = runWatch(bench, {"--json"}, [&](const QString &) {
        if (++ended == 3) {
            // All three stay for a few looks, then the first goes and comes back.
            QTimer::singleShot(3 * FlashWatch::PollIntervalMs, &again, [&again] {
                again.unplug();
                again.clearCommandLog();
            });
            QTimer::singleShot(5 * FlashWatch::PollIntervalMs, &again, [&again] { again.plug(); });
        } else if (ended == 4) {
            std::raise(SIGTERM);
        }
    }, &hung);
    QVERIFY(!hung);
    // The refused sector is the most serious outcome.
    QCOMPARE(status, int(flash::ExitUpgradeFailed));

    QMap<QString, QList<QMap<QString, QString>>> byDevice;
    for (const QString &line : bench.out.split('\n', Qt::SkipEmptyParts)) {
        const QMap<QString, QString> fields = fieldsOf(line);
        byDevice[fields.value("serial")] << fields;
    }
    struct Expected
    {
        int device;
        QString result;
        QString before;
        QString after;
    };
    const QList<QList<Expected>> expected = {
        {{0, "confirmed", "1.0.3", kImageVersion}, {0, "current", kImageVersion, kImageVersion}},
        {{1, "failed", "1.0.3", ""}},
        {{2, "current", kImageVersion, kImageVersion}},
    };
    QCOMPARE(byDevice.size(), expected.size());
    for (const QList<Expected> &wanted : expected) {
        const QString serial = bench.serial(wanted.first().device);
        const QList<QMap<QString, QString>> got = byDevice.value(serial);
        QCOMPARE(got.size(), wanted.size());
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            const Expected &want = wanted.at(i);
            QCOMPARE(got[i].value("result"), want.result);
            QCOMPARE(got[i].value("versionBefore"), want.before);
            QCOMPARE(got[i].value("versionAfter"), want.after);
            QCOMPARE(got[i].value("cpuId"), cpuIdOf(bench.device(want.device)));
            if (want.result == "current")
                QCOMPARE(got[i].value("message"), "Already on " + kImageVersion);
        }
    }
    // Where it is now, after the restarts of its upgrade and its new plug.
    QCOMPARE(byDevice.value(bench.serial(0)).last().value("port"), bench.device(0).portName());
    QVERIFY(!byDevice.value(bench.serial(1)).first().value("message").isEmpty());
    // Those on the image were not asked to restart.
    QVERIFY(!bench.device(0).commandLog().contains("VK_reboot"));
    QVERIFY(!bench.device(2).commandLog().contains("VK_reboot"));

    // On the record: the two upgrades, each with its verdict; a device left
    // as it was had nothing done to it.
    QCOMPARE(bench.run({"record", "--json"}), int(flash::ExitSuccess));
    QStringList kept;
    for (const QJsonObject &entry : bench.jsonLines()) {
        kept << QStringList{entry.value("serial").toString(), entry.value("operation").toString(),
                            entry.value("versionBefore").toString(),
                            entry.value("versionAfter").toString(),
                            entry.value("verdict").toString()}
                    .join(' ');
    }
    kept.sort();
    QCOMPARE(kept, (QStringList{bench.serial(0) + " upgrade 1.0.3 " + kImageVersion + " done",
                                bench.serial(1) + " upgrade 1.0.3  failed"}));
}

namespace {

enum Setup { NotPlugged, PlainDevice, OnTheImage };
enum Stop { NoStop, StopAtOnce, StopInTransfer };

} // namespace

// One device at most, plugged in once the watch runs: how the watch ends,
// by itself after the first device or stopped by a signal, what the line
// says and the exit status.
void TestFlashWatch::oneDevice_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("stop");
    QTest::addColumn<QString>("result"); // empty: no line
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("status");

    QTest::newRow("once") << QStringList{"--once"} << int(PlainDevice) << int(NoStop)
                          << "confirmed" << kImageVersion << int(flash::ExitSuccess);
    QTest::newRow("once, on the image") << QStringList{"--once", "--json"} << int(OnTheImage)
                                        << int(NoStop) << "current" << kImageVersion
                                        << int(flash::ExitSuccess);
    QTest::newRow("stopped in the transfer") << QStringList{} << int(PlainDevice)
                                             << int(StopInTransfer) << "cancelled" << ""
                                             << int(flash::ExitUpgradeFailed);
    QTest::newRow("stopped with no device") << QStringList{} << int(NotPlugged)
                                            << int(StopAtOnce) << "" << ""
                                            << int(flash::ExitSuccess);
}

void TestFlashWatch::oneDevice()
{
    QFETCH(QStringList, options);
    QFETCH(int, setup);
    QFETCH(int, stop);
    QFETCH(QString, result);
    QFETCH(QString, after);
    QFETCH(int, status);

    Bench bench;
    unplugAll(bench);
    DeviceSimulator &device = bench.device(0);
    if (setup == OnTheImage)
        runImageVersion(device);
    if (setup != NotPlugged)
        QTimer::singleShot(FlashWatch::PollIntervalMs, &device, [&device] { device.plug(); });
    if (stop == StopAtOnce)
        QTimer::singleShot(2 * FlashWatch::PollIntervalMs, [] { std::raise(SIGTERM); });
    if (stop == StopInTransfer) {
        // At the wire's pace, so that the transfer lasts beyond the signal.
        device.setWireRate(DeviceSimulator::WireRate);
        connect(&device, &DeviceSimulator::commandReceived, this, [](const DeviceCommand &command) {
            if (command.kind == DeviceCommand::Kind::Sector && command.sector == 0)
                std::raise(SIGTERM);
        });
    }

    bool hung = false;
    QCOMPARE(runWatch(bench, options, {}, &hung), status);
    QVERIFY(!hung);
    const QStringList lines = bench.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), result.isEmpty() ? 0 : 1);
    if (result.isEmpty())
        return;

    const QMap<QString, QString> fields = fieldsOf(lines.first());
    QCOMPARE(fields.value("result"), result);
    QCOMPARE(fields.value("serial"), bench.serial(0));
    QCOMPARE(fields.value("cpuId"), cpuIdOf(device));
    QCOMPARE(fields.value("versionBefore"), setup == OnTheImage ? kImageVersion : "1.0.3");
    QCOMPARE(fields.value("versionAfter"), after);
    QVERIFY2(fields.value("seconds").contains(QRegularExpression("^\\d+(\\.\\d)?$")),
             qPrintable(lines.first()));
    if (stop == StopInTransfer) {
        QVERIFY2(fields.value("message").contains("Transferring"), qPrintable(lines.first()));
        // Left in its bootloader with part of the image, to be upgraded again.
        QCOMPARE(device.mode(), DeviceSimulator::Mode::Bootloader);
        QVERIFY(device.receivedImage().size() < kImageSize);
    }
}

QTEST_MAIN(TestFlashWatch)
#include "tst_flashwatch.moc"
