// The device pulled out two hundred times with the application connected:
// idle (and met by a write), while the device streams, in the middle of a firmware transfer, while
// the upgrade asks the device about itself, and while the device restarts
// into its bootloader. Every cut upgrade must end
// as a failure the user is told of, and the run must leave no port, timer or
// object behind.

#include "controllerrig.h"
#include "core/esp32/wifimanager.h"
#include "core/firmware/portsearch.h"
#include "sandbox.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

namespace {

constexpr int kCycles = 200;
constexpr int kWaitMs = 10000;
// Eight sectors, so that a cut at a random byte usually lands inside one.
constexpr qsizetype kImageSize = 256 + 8 * 2048;

// What the process holds that a lost port or a forgotten timer would leave:
// open file descriptors, timers registered with the event loop, and objects.
struct Holdings
{
    int fds = 0;
    int timers = 0;
    int objects = 0;
    QStringList activeTimers;

    static Holdings of(const QList<QObject *> &roots)
    {
        // Ports retired with deleteLater are gone once their turn comes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Holdings h;
        h.fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        for (QObject *root : roots) {
            QList<QObject *> all = root->findChildren<QObject *>();
            all.prepend(root);
            h.objects += int(all.size());
            for (QObject *object : all) {
                const int count = int(dispatcher->registeredTimers(object).size());
                h.timers += count;
                if (count > 0)
                    h.activeTimers << QString::fromLatin1(object->metaObject()->className()) + ':'
                            + object->objectName();
            }
        }
        h.activeTimers.sort();
        return h;
    }
};

} // namespace

class TestUnplugStorm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storm();

private:
    enum class Cut { Idle, Streaming, Transfer, Probe, Restart, Count };

    void reconnect(ControllerRig &rig, int cycle);
    void cutIdle(ControllerRig &rig, bool streaming);
    void cutTransfer(ControllerRig &rig, bool beforeTransfer);
    void cutProbe(ControllerRig &rig, const QString &lastCommand);
    void cutRestart(ControllerRig &rig);
    void checkCutUpgradeFailed(ControllerRig &rig);

    QTemporaryDir m_temp;
    std::mt19937 m_random{715};
    QMap<QString, int> m_endings; // how the cut upgrades ended, for the log
};

void TestUnplugStorm::initTestCase()
{
    QVERIFY(m_temp.isValid());
    keepFilesIn(m_temp);
}

// The device back, in its application firmware, and the application on it.
void TestUnplugStorm::reconnect(ControllerRig &rig, int cycle)
{
    if (!rig.device.isPlugged()) {
        rig.device.setMode(DeviceSimulator::Mode::Application);
        QVERIFY(rig.device.plug());
    }
    QVERIFY2(rig.connectDevice(), qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(rig.serialErrors.join("; "))));
    // The link works: the device answers.
    QCOMPARE(rig.service.queryIdentity(3000), QStringLiteral("VK_User"));
}

void TestUnplugStorm::cutIdle(ControllerRig &rig, bool streaming)
{
    QSignalSpy lost(&rig.serial, &SerialManager::disconnected);
    if (streaming) {
        rig.device.startTraffic(m_random());
        const qint64 after = std::uniform_int_distribution<qint64>(1, 4000)(m_random);
        QTRY_VERIFY_WITH_TIMEOUT(rig.device.trafficSent().bytes >= after, kWaitMs);
    }
    rig.device.unplug();
    rig.device.stopTraffic();
    // Idle, the application writes before it hears of the loss: a WiFi
    // module reboot, whose write meets the loss itself.
    WifiManager *wifi = rig.service.wifiManager();
    if (!streaming)
        wifi->rebootModule();
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), kWaitMs);
    QVERIFY(!rig.serial.isOpen());
    for (const QTimer *timer : wifi->findChildren<QTimer *>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName() + " still runs for a device that is gone"));
}

// The device sits in its bootloader; the transfer is cut at a random byte
// of what the application writes to it, or while the upgrade waits to begin
// the transfer.
void TestUnplugStorm::cutTransfer(ControllerRig &rig, bool beforeTransfer)
{
    rig.device.setMode(DeviceSimulator::Mode::Bootloader);
    rig.forget();
    const qint64 cutAt = beforeTransfer ? 0 : std::uniform_int_distribution<qint64>(1, kImageSize)(m_random);
    qint64 written = 0;
    const QObject cutter; // ends the connection however this returns
    connect(&rig.device, &DeviceSimulator::dataReceived, &cutter, [&](const QByteArray &data) {
        written += data.size();
        if (cutAt > 0 && written >= cutAt)
            rig.device.unplug();
    });
    rig.controller.startUpgrade();
    QTimer *bootStart = rig.timer("bootStartTimer");
    QTRY_VERIFY_WITH_TIMEOUT(bootStart->isActive() || !rig.device.isPlugged(), kWaitMs);
    if (cutAt == 0) {
        // Gone while the upgrade waits: its first command meets the loss.
        QVERIFY(rig.device.isPlugged());
        rig.device.unplug();
        QVERIFY(fireTimer(bootStart));
    } else if (rig.device.isPlugged()) {
        QVERIFY(fireTimer(bootStart));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.device.isPlugged() || !rig.finished.isEmpty(), kWaitMs);
    QVERIFY2(!rig.device.isPlugged(),
             qPrintable(QStringLiteral("the transfer ended before byte %1: %2").arg(cutAt).arg(rig.finished.join("; "))));
    checkCutUpgradeFailed(rig);
}

// The device goes as soon as it has read the given command of the upgrade's
// first steps, before it answers.
void TestUnplugStorm::cutProbe(ControllerRig &rig, const QString &lastCommand)
{
    rig.forget();
    const qsizetype logged = rig.device.commandLog().size();
    const QObject cutter;
    connect(&rig.device, &DeviceSimulator::commandReceived, &cutter, [&] {
        if (rig.device.commandLog().size() > logged && rig.device.commandLog().last() == lastCommand)
            rig.device.unplug();
    });
    rig.controller.startUpgrade();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.device.isPlugged(), kWaitMs);
    checkCutUpgradeFailed(rig);
}

// The device confirmed the reboot into its bootloader and is gone for it;
// it is pulled out before it comes back, so the search runs out.
void TestUnplugStorm::cutRestart(ControllerRig &rig)
{
    rig.forget();
    rig.controller.startUpgrade();
    QTimer *searchDelay = rig.timer("searchDelayTimer");
    QTRY_VERIFY_WITH_TIMEOUT(searchDelay->isActive(), kWaitMs);
    // Gone or already back (on a slow machine): out before the search looks.
    rig.device.unplug();
    QVERIFY(fireTimer(searchDelay));
    // A few looks find nothing; then the search's time runs out.
    for (int tick = 0; tick < 3; ++tick)
        QVERIFY(fireTimer(rig.timer("searchTimer")));
    QVERIFY(fireTimer(rig.timer("deadlineTimer")));
    checkCutUpgradeFailed(rig);
}

// Ended, as a failure, said so, and with the workflow released.
void TestUnplugStorm::checkCutUpgradeFailed(ControllerRig &rig)
{
    const auto told = [&rig] {
        return std::any_of(rig.finished.cbegin(), rig.finished.cend(),
                           [](const QString &f) { return f.startsWith("failed|"); })
            || std::any_of(rig.notes.cbegin(), rig.notes.cend(),
                           [](const QString &n) { return n.startsWith("Error|") || n.startsWith("Warning|"); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(told() && !rig.controller.isBusy(),
                              qPrintable(rig.statuses.join(", ") + " / " + rig.finished.join("; ")),
                              kWaitMs);
    for (const QString &f : std::as_const(rig.finished))
        QVERIFY2(f.startsWith("failed|"), qPrintable(f));
    QVERIFY2(rig.controller.status() != FirmwareController::UpgradeSucceeded, qPrintable(rig.statuses.join(", ")));
    QVERIFY(!rig.controller.isUpgrading());
    QVERIFY(!rig.service.isUpgrading());
    QCOMPARE(rig.boot()->state(), BootState::Idle);
    QVERIFY(!rig.serial.isOpen());
    QList<QTimer *> timers = rig.controller.findChildren<QTimer *>();
    timers += rig.boot()->findChildren<QTimer *>();
    for (const QTimer *timer : std::as_const(timers))
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName() + " still armed after " + rig.statuses.join(", ")));
    ++m_endings[ControllerRig::statusName(rig.controller.status()) + ' '
                + rig.finished.value(0, rig.notes.value(0))];
}

void TestUnplugStorm::storm()
{
    ControllerRig rig;
    QVERIFY(rig.loadImage(m_temp.filePath("storm.bin"), ControllerRig::signedImage(kImageSize)));
    STEP(reconnect(rig, 0));
    const QList<QObject *> roots{&rig.serial, &rig.service, &rig.controller, &rig.device};
    const Holdings before = Holdings::of(roots);

    const QStringList probeCuts{"VK_identity", "VK_Dev_ID", "VK_version", "VK_reboot"};
    int counts[int(Cut::Count)] = {};
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const auto cut = Cut(cycle % int(Cut::Count));
        ++counts[int(cut)];
        const int round = cycle / int(Cut::Count);
        switch (cut) {
        case Cut::Idle:
        case Cut::Streaming:
            STEP(cutIdle(rig, cut == Cut::Streaming));
            break;
        case Cut::Transfer:
            STEP(cutTransfer(rig, round % 5 == 0));
            break;
        case Cut::Probe:
            STEP(cutProbe(rig, probeCuts.at(round % probeCuts.size())));
            break;
        case Cut::Restart:
            STEP(cutRestart(rig));
            break;
        case Cut::Count:
            break;
        }
        STEP(reconnect(rig, cycle + 1));
    }
    const qint64 ms = clock.elapsed();

    const Holdings after = Holdings::of(roots);
    qInfo("storm: %d cycles (%d idle, %d streaming, %d in a transfer, %d in the probe, %d in a "
          "restart) in %.1f s; fds %d -> %d, timers %d -> %d, objects %d -> %d",
          kCycles, counts[0], counts[1], counts[2], counts[3], counts[4], ms / 1000.0, before.fds, after.fds,
          before.timers, after.timers, before.objects, after.objects);
    for (auto it = m_endings.cbegin(); it != m_endings.cend(); ++it)
        qInfo("  %3d x %s", it.value(), qPrintable(it.key()));
    QCOMPARE(after.fds, before.fds);
    QCOMPARE(after.activeTimers, before.activeTimers);
    QCOMPARE(after.timers, before.timers);
    QCOMPARE(after.objects, before.objects);
}

QTEST_GUILESS_MAIN(TestUnplugStorm)
#include "tst_unplugstorm.moc"
