#include "core/device/deviceservice.h"
#include "core/esp32/wifimanager.h"
#include "core/serial/serialmanager.h"
#include "core/wifi/wificontroller.h"
#include "devicesimulator.h"
#include "firetimer.h"
#include "simulatedports.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The WiFi workflow end to end: the controller on the application's real
// objects, the module in the simulated device behind a pty. The host's own
// waits (20 s after a reboot, a poll a second) are fired by name once armed;
// the module's reboot runs in its own short time.
class TestWifiSession : public QObject
{
    Q_OBJECT

private slots:
    void scanConnectWithFallBackAndDelete();
    void lostDeviceEndsTheConnect();
};

void TestWifiSession::scanConnectWithFallBackAndDelete()
{
    DeviceProfile profile;
    profile.wifi.rebootMs = 100;
    DeviceSimulator device(profile);
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial);
    WifiController controller(&service);
    WifiManager *manager = service.wifiManager();
    QVERIFY(serial.openPort(device.portName(), SerialManager::DeviceBaudRate));
    const auto timer = [manager](const char *name) {
        return manager->findChild<QTimer *>(QLatin1String(name));
    };

    QSignalSpy near(&controller, &WifiController::wifiNearListReceived);
    controller.scanNearby();
    QVERIFY(near.wait(2000));
    QStringList names;
    for (const WifiInfo &info : near.first().first().value<QList<WifiInfo>>())
        names << info.ssid;
    QCOMPARE(names, QStringList({"Workshop", "Office-5G", "Legacy-AP", "Guest"}));

    // Legacy-AP advertises mode 4 but takes only 2: the host tries 4, 7, 2.
    QSignalSpy connected(&controller, &WifiController::wifiConnected);
    QSignalSpy ssids(manager, &WifiManager::wifiCurrentSsidReceived);
    QVERIFY(controller.connectToWifi("Legacy-AP", "legacy123"));
    QTRY_VERIFY(timer("settleTimer")->isActive());
    int reboots = 0;
    for (int round = 0; round < 200 && connected.isEmpty(); ++round) {
        if (timer("settleTimer")->isActive()) {
            QVERIFY(fireTimer(timer("settleTimer"), WifiManager::RebootSettleMs));
            continue;
        }
        if (timer("rebootTimer")->isActive()) {
            QVERIFY(fireTimer(timer("rebootTimer"), WifiManager::RetryRebootDelayMs));
            ++reboots;
            continue;
        }
        // A poll asks for the address and the stored station; the station's
        // answer closes each round. A module still rebooting answers nothing,
        // and the next round asks again.
        const qsizetype before = ssids.size();
        QVERIFY(fireTimer(timer("pollTimer"), WifiManager::PollIntervalMs));
        const bool answered =
            QTest::qWaitFor([&] { return ssids.size() > before || !connected.isEmpty(); }, 300);
        Q_UNUSED(answered) // unanswered: the module was rebooting; the next round asks again
    }
    QCOMPARE(connected.size(), 1);
    QCOMPARE(connected.first(), QVariantList({"Legacy-AP", "192.168.4.23"}));
    QCOMPARE(reboots, 2);
    QCOMPARE(device.wifi().station(), QByteArray("Legacy-AP;legacy123;2"));
    QVERIFY(device.wifi().isConnected());

    // Workshop is saved, and not the network in use: it goes at once.
    QVERIFY(device.wifi().saved().contains("Workshop;k715-service;4"));
    QSignalSpy statuses(&controller, &WifiController::wifiStatusUpdate);
    controller.deleteSavedWifi("Workshop");
    QTRY_VERIFY(statuses.contains(QVariantList{"WiFi deleted successfully"}));
    for (const QByteArray &saved : device.wifi().saved())
        QVERIFY(!saved.startsWith("Workshop;"));
    SerialManager::setPortLister({});
}

// A device lost while the host waits for its module to join takes the
// workflow with it: no poll goes on writing to a port that is gone.
void TestWifiSession::lostDeviceEndsTheConnect()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial);
    WifiManager *manager = service.wifiManager();
    QVERIFY(serial.openPort(device.portName(), SerialManager::DeviceBaudRate));
    const auto timer = [manager](const char *name) {
        return manager->findChild<QTimer *>(QLatin1String(name));
    };
    QVERIFY(manager->connectToWifi("Workshop", "k715-service"));
    QTRY_VERIFY(timer("settleTimer")->isActive());
    QVERIFY(fireTimer(timer("settleTimer"), WifiManager::RebootSettleMs));
    QVERIFY(timer("pollTimer")->isActive());

    QSignalSpy disconnected(&serial, &SerialManager::disconnected);
    device.unplug();
    QVERIFY(disconnected.wait(3000));
    for (QTimer *each : manager->findChildren<QTimer *>())
        QVERIFY2(!each->isActive(), qPrintable(each->objectName()));

    // Back on a new port, the manager starts afresh: a new connect asks
    // from the beginning, with its first mode.
    QVERIFY(device.plug());
    QVERIFY(serial.openPort(device.portName(), SerialManager::DeviceBaudRate));
    QSignalSpy statuses(manager, &WifiManager::wifiStatusUpdate);
    QVERIFY(manager->connectToWifi("Workshop", "k715-service"));
    QTRY_VERIFY(timer("settleTimer")->isActive());
    QTRY_VERIFY(device.wifi().station().startsWith("Workshop;k715-service;4"));
    SerialManager::setPortLister({});
}

QTEST_MAIN(TestWifiSession)
#include "tst_wifisession.moc"
