// One short working session against the simulated device, on the
// application's real objects and a real pty: connect, upgrade the firmware
// through both reboots, use the WiFi module and the camera, let go of the
// device. Small enough to run under valgrind (scripts/valgrind), where every
// wait is many times longer than here.

#include "controllerrig.h"
#include "core/camera/cameracontroller.h"
#include "core/esp32/wifimanager.h"
#include "sandbox.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Generous: under valgrind the simulator and the application both crawl.
constexpr int kWaitMs = 120000;

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void session();

private:
    QTemporaryDir m_temp;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY(m_temp.isValid());
    keepFilesIn(m_temp);
}

void TestEndToEnd::session()
{
    ControllerRig rig;
    QVERIFY(rig.connectDevice());
    QCOMPARE(rig.service.queryIdentity(kWaitMs), QStringLiteral("VK_User"));

    // The upgrade: into the bootloader, the image across, back to the
    // application, which then reports the image's version.
    const QByteArray image = ControllerRig::signedImage(256 + 4 * 2048);
    QVERIFY(rig.loadImage(m_temp.filePath("session.bin"), image));
    rig.controller.startUpgrade();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.reconnected.isEmpty(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.statuses.last().startsWith("UpgradeConfirmed"), kWaitMs);
    QCOMPARE(rig.finished, QStringList{"ok|Successfully reconnected to device port\n"
                                       "The device runs the new firmware V1.2.0."});
    QCOMPARE(rig.device.receivedImage(), image);
    QCOMPARE(rig.device.profile().softVersion, "1.2.0");
    QVERIFY(rig.serial.isOpen());

    // WiFi: the nearby networks, the signal, the heartbeat on and off.
    WifiManager *wifi = rig.service.wifiManager();
    QSignalSpy nearby(wifi, &WifiManager::wifiNearListReceived);
    QSignalSpy beats(wifi, &WifiManager::heartbeatReceived);
    wifi->scanNearby();
    QVERIFY(nearby.wait(kWaitMs));
    QVERIFY(!nearby.first().first().value<QList<WifiInfo>>().isEmpty());
    wifi->setHeartbeatEnabled(true);
    QVERIFY(beats.wait(kWaitMs));
    wifi->setHeartbeatEnabled(false);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.device.wifi().isHeartbeatOn(), kWaitMs);

    // The camera: link, test, write.
    CameraController camera(&rig.service);
    QSignalSpy states(&camera, &CameraController::connectionStateChanged);
    QSignalSpy tests(&camera, &CameraController::testResultReceived);
    QSignalSpy acts(&camera, &CameraController::actResult);
    camera.connectCamera();
    QVERIFY(states.wait(kWaitMs));
    QVERIFY(camera.isOnline());
    camera.test();
    QVERIFY(tests.wait(kWaitMs));
    QVERIFY(camera.act(QStringLiteral("CAM0042"), QStringLiteral("K715")));
    QVERIFY(acts.wait(kWaitMs));
    QCOMPARE(rig.device.cameraWrites().size(), 1);
    QCOMPARE(rig.device.cameraWrites().first().serial, QStringLiteral("CAM0042"));

    // The device pulled out: the application lets go of the port.
    QSignalSpy lost(&rig.serial, &SerialManager::disconnected);
    rig.device.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), kWaitMs);
    QVERIFY(!rig.serial.isOpen());
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
