// The device lost while the application writes to it: the write itself
// reports the loss, the workflow ends inside it, and nothing of it may carry
// on after the write returns: no reply wait left armed to end the next
// upgrade with a stale time-out, no progress reported after the failure, no
// WiFi poll for a device that is gone, no wait for an answer that cannot
// come.

#include "controllerrig.h"
#include "core/esp32/wifimanager.h"
#include "sandbox.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kWaitMs = 5000;

} // namespace

class TestLossDuringWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lostInBootWrite_data();
    void lostInBootWrite();
    void lostInProbeWrite_data();
    void lostInProbeWrite();
    void lostInWifiRebootWrite();
    void lostInIdentityQueryWrite();

private:
    static void checkNothingWaits(ControllerRig &rig);

    QTemporaryDir m_temp;
};

void TestLossDuringWrite::initTestCase()
{
    QVERIFY(m_temp.isValid());
    keepFilesIn(m_temp);
}

void TestLossDuringWrite::lostInBootWrite_data()
{
    // The device goes when the boot protocol has announced this many steps
    // (handshake replies, then the transfer), each just before its next
    // write, which then meets the lost port.
    QTest::addColumn<int>("steps");

    QTest::newRow("device identifier request") << 0;
    QTest::newRow("identity request") << 1;
    QTest::newRow("version request") << 2;
    QTest::newRow("start command") << 3;
    QTest::newRow("first sector") << 4;
}

void TestLossDuringWrite::lostInBootWrite()
{
    QFETCH(int, steps);

    ControllerRig rig;
    QVERIFY(rig.connectDevice());
    QCOMPARE(rig.service.queryIdentity(kWaitMs), QStringLiteral("VK_User"));
    rig.device.setMode(DeviceSimulator::Mode::Bootloader);
    QVERIFY(rig.loadImage(m_temp.filePath("image.bin"), ControllerRig::signedImage(256 + 4 * 2048)));
    rig.controller.startUpgrade();
    QTimer *bootStart = rig.timer("bootStartTimer");
    QTRY_VERIFY_WITH_TIMEOUT(bootStart->isActive(), kWaitMs);
    rig.forget();

    // Pulled out from inside the application, between reading a reply and
    // writing what follows it: the write is the first to meet the loss.
    int announced = 0;
    const auto announce = [&] {
        if (++announced == steps)
            rig.device.unplug();
    };
    const QObject cutter;
    connect(rig.boot(), &BootProtocol::bootHandshakeProgress, &cutter, announce);
    connect(rig.boot(), &BootProtocol::bootUpgradeStep, &cutter, [&](BootStep step) {
        if (step == BootStep::Transfer)
            announce();
    });
    if (steps == 0)
        rig.device.unplug();
    QVERIFY(fireTimer(bootStart));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.finished.isEmpty(), kWaitMs);

    QCOMPARE(rig.finished, QStringList{"failed|The device was disconnected during the upgrade."});
    QCOMPARE(rig.statuses.last(), QStringLiteral("UpgradeFailed"));
    QCOMPARE(rig.boot()->state(), BootState::Idle);
    checkNothingWaits(rig);
}

void TestLossDuringWrite::lostInProbeWrite_data()
{
    // The device, in its application firmware, is pulled out when the
    // upgrade's probe is about to write this request.
    QTest::addColumn<QString>("request");

    QTest::newRow("device identifier") << "VK_Dev_ID";
    QTest::newRow("version") << "VK_version";
}

void TestLossDuringWrite::lostInProbeWrite()
{
    QFETCH(QString, request);

    ControllerRig rig;
    QVERIFY(rig.connectDevice());
    QVERIFY(rig.loadImage(m_temp.filePath("image.bin"), ControllerRig::signedImage(256 + 4 * 2048)));
    rig.forget();

    // Each request follows a status the workflow shows just before it.
    const QObject cutter;
    connect(&rig.controller, &FirmwareController::statusChanged, &cutter,
            [&](FirmwareController::Status status) {
                const bool before = (status == FirmwareController::Connecting && request == "VK_Dev_ID")
                    || (status == FirmwareController::GettingVersion && request == "VK_version");
                if (before && rig.device.isPlugged())
                    rig.device.unplug();
            });
    rig.controller.startUpgrade();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.finished.isEmpty(), kWaitMs);

    QCOMPARE(rig.finished, QStringList{"failed|The device was disconnected during the upgrade."});
    QCOMPARE(rig.statuses.last(), QStringLiteral("UpgradeFailed"));
    checkNothingWaits(rig);
}

// The WiFi module's reboot request meets the loss: the workflow is dropped
// inside the write, and no settle wait may follow it, or it would start
// polling a device that is gone, once a second, for good.
void TestLossDuringWrite::lostInWifiRebootWrite()
{
    ControllerRig rig;
    QVERIFY(rig.connectDevice());
    WifiManager *wifi = rig.service.wifiManager();
    QSignalSpy lost(&rig.serial, &SerialManager::disconnected);
    rig.device.unplug();
    wifi->rebootModule();
    QCOMPARE(lost.size(), 1);
    for (const QTimer *timer : wifi->findChildren<QTimer *>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName() + " still runs for a device that is gone"));
}

// The identity query meets the loss: nothing can answer, so it returns at
// once instead of waiting out its time.
void TestLossDuringWrite::lostInIdentityQueryWrite()
{
    constexpr int timeoutMs = 10000;
    ControllerRig rig;
    QVERIFY(rig.connectDevice());
    rig.device.unplug();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(rig.service.queryIdentity(timeoutMs), QString());
    QVERIFY2(clock.elapsed() < timeoutMs / 2, qPrintable(QString::number(clock.elapsed()) + " ms"));
    QVERIFY(!rig.serial.isOpen());
}

// The ended upgrade leaves no wait behind: neither the boot exchange's nor
// the workflow's.
void TestLossDuringWrite::checkNothingWaits(ControllerRig &rig)
{
    QList<QTimer *> timers = rig.controller.findChildren<QTimer *>();
    timers += rig.boot()->findChildren<QTimer *>();
    for (const QTimer *timer : std::as_const(timers))
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName() + " still waits for the ended upgrade"));
}

QTEST_GUILESS_MAIN(TestLossDuringWrite)
#include "tst_lossduringwrite.moc"
