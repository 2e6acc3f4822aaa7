#include "core/device/deviceservice.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "simulatedports.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

constexpr int kWaitMs = 3000;

// Records the manager's signals by name, in the order they came.
class SignalLog : public QObject
{
public:
    explicit SignalLog(SerialManager *manager)
    {
        connect(manager, &SerialManager::connected, this, [this] { names << "connected"; });
        connect(manager, &SerialManager::disconnected, this, [this] { names << "disconnected"; });
        connect(manager, &SerialManager::errorOccurred, this, [this] { names << "errorOccurred"; });
        connect(manager, &SerialManager::portsChanged, this,
                [this](const QStringList &ports) { names << "portsChanged:" + ports.join('|'); });
    }
    QStringList names;
};

} // namespace

class TestSerialManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void describePort_data();
    void describePort();
    void listsOnlyDevicePorts();
    void pollsEveryTwoSecondsAndReportsChanges();

    void talksToTheDevice();
    void jsonEnvelope_data();
    void jsonEnvelope();
    void onlyParsedObjectsCountAsJson();
    void reopeningEmptiesTheLineBuffer();
    void closeAndReopenSignals();
    void openFailureIsReported();
    void writeWhileClosedSendsNothing();

    void unplug_data();
    void unplug();

private:
    DeviceSimulator *m_device = nullptr;
};

void TestSerialManager::init()
{
    m_device = new DeviceSimulator(this);
    QVERIFY(m_device->plug());
    SerialManager::setPortLister(SimulatedPorts{m_device}
                                     .addPortBefore({"ttyS0", ""})
                                     .addPortAfter({"ttyUSB7", "FT232R_OTHER"})
                                     .lister());
}

void TestSerialManager::cleanup()
{
    SerialManager::setPortLister({});
    delete m_device;
    m_device = nullptr;
}

void TestSerialManager::describePort_data()
{
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("model and serial") << "NORV_K715_000123" << "COM5" << "K715 (COM5)";
    QTest::newRow("no second underscore") << "NORV_K715" << "COM6" << "Unknown device (COM6)";
    QTest::newRow("empty model") << "NORV__1" << "COM7" << " (COM7)";
    QTest::newRow("model up to the first underscore") << "NORV_K7_15_9" << "ttyUSB0" << "K7 (ttyUSB0)";
    QTest::newRow("other bridge") << "A5069RR4" << "COM3" << "";
    QTest::newRow("prefix is case-sensitive") << "norv_K715_1" << "COM3" << "";
    QTest::newRow("prefix not at the start") << "XNORV_K715_1" << "COM3" << "";
    QTest::newRow("no serial number") << "" << "COM1" << "";
}

void TestSerialManager::describePort()
{
    QFETCH(QString, serialNumber);
    QFETCH(QString, portName);
    QFETCH(QString, expected);
    QCOMPARE(SerialManager::describePort(serialNumber, portName), expected);
}

void TestSerialManager::listsOnlyDevicePorts()
{
    DeviceSimulator second;
    second.setSerial("000777");
    QVERIFY(second.plug());
    SerialManager::setPortLister(SimulatedPorts{m_device}
                                     .addPortBefore({"COM6", "NORV_K715"})
                                     .addPortAfter({"COM3", "A5069RR4"})
                                     .addDevice(&second)
                                     .lister());
    SerialManager manager;

    QCOMPARE(manager.availableDevicePorts(),
             QStringList({"Unknown device (COM6)", "K715 (" + m_device->portName() + ")",
                          "K715 (" + second.portName() + ")"}));
    QCOMPARE(manager.findPortBySerialNumber("NORV_K715_000777"), second.portName());
    QCOMPARE(manager.findPortBySerialNumber("NORV_K715_00077"), QString());
    QCOMPARE(manager.serialNumberOfPort(m_device->portName()), "NORV_K715_000123");
    QCOMPARE(manager.serialNumberOfPort("COM3"), "A5069RR4");
    QCOMPARE(manager.serialNumberOfPort("COM4"), QString());
}

void TestSerialManager::pollsEveryTwoSecondsAndReportsChanges()
{
    SerialManager manager;
    SignalLog log(&manager);
    const auto timers = manager.findChildren<QTimer *>();
    QCOMPARE(timers.size(), 1);
    QVERIFY(timers.first()->isActive());
    QCOMPARE(timers.first()->interval(), 2000);
    QVERIFY(!timers.first()->isSingleShot());

    // The first list is taken at construction and not announced.
    QMetaObject::invokeMethod(&manager, "onPollPorts");
    QCOMPARE(log.names, QStringList());

    DeviceSimulator second;
    second.setSerial("000456");
    QVERIFY(second.plug());
    // The names behind the descriptions are the manager's own by the time
    // the change is heard: its listeners need not list the ports again.
    QList<PortEntry> listedWhenHeard;
    connect(&manager, &SerialManager::portsChanged, this,
            [&] { listedWhenHeard = manager.lastListedPorts(); });
    const SimulatedPorts plugged{&second, m_device};
    SerialManager::setPortLister(plugged.lister());
    QMetaObject::invokeMethod(&manager, "onPollPorts");
    const QString both = "K715 (" + second.portName() + ")|K715 (" + m_device->portName() + ")";
    QCOMPARE(log.names, QStringList({"portsChanged:" + both}));
    QCOMPARE(listedWhenHeard, plugged.ports());

    m_device->unplug();
    QMetaObject::invokeMethod(&manager, "onPollPorts");
    QMetaObject::invokeMethod(&manager, "onPollPorts");
    QCOMPARE(log.names, QStringList({"portsChanged:" + both,
                                     "portsChanged:K715 (" + second.portName() + ")"}));

    // Back under another name: a change again.
    QVERIFY(m_device->plug());
    QMetaObject::invokeMethod(&manager, "onPollPorts");
    QCOMPARE(log.names.size(), 3);
    QVERIFY(log.names.last().endsWith("K715 (" + m_device->portName() + ")"));
}

// The manager hands every read on as it came; the device service reads the
// stream and gives the framed messages back to be announced.
void TestSerialManager::talksToTheDevice()
{
    SerialManager manager;
    DeviceService service(&manager);
    SignalLog log(&manager);
    QSignalSpy raw(&manager, &SerialManager::rawDataReceived);
    QSignalSpy messages(&manager, &SerialManager::dataReceived);
    QSignalSpy cpuId(&service, &DeviceService::cpuIdReceived);

    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));
    QVERIFY(manager.isOpen());
    QCOMPARE(manager.portName(), m_device->portName());
    QCOMPARE(manager.serialNumber(), "NORV_K715_000123");
    QCOMPARE(log.names, QStringList({"connected"}));

    service.requestCpuId();
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("VK_Dev_ID"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(raw.size(), 1, kWaitMs);
    QCOMPARE(raw.first().first().toByteArray(), m_device->profile().cpuId);
    QCOMPARE(cpuId.size(), 1);
    QCOMPARE(cpuId.first().first().toString(), QString::fromLatin1(m_device->profile().cpuId.toHex()));

    // The identifier's bytes (CR LF among them) are no part of any message.
    manager.writeData("VK_identity");
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, kWaitMs);
    QCOMPARE(messages.at(0).first().toByteArray(), "VK_User");
}

void TestSerialManager::jsonEnvelope_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("replyCode");

    QTest::newRow("device information") << 1001 << QJsonObject()
                                        << QByteArray("{\"cmd\":1001,\"data\":{}}\r\n") << 0;
    QTest::newRow("online") << 1002 << QJsonObject()
                            << QByteArray("{\"cmd\":1002,\"data\":{}}\r\n") << 1000;
    QTest::newRow("offline") << 1003 << QJsonObject()
                             << QByteArray("{\"cmd\":1003,\"data\":{}}\r\n") << 1001;
    QTest::newRow("account") << 1004 << QJsonObject{{"account", "x"}}
                             << QByteArray("{\"cmd\":1004,\"data\":{\"account\":\"x\"}}\r\n") << -2;
}

void TestSerialManager::jsonEnvelope()
{
    QFETCH(int, cmd);
    QFETCH(QJsonObject, data);
    QFETCH(QByteArray, bytes);
    QFETCH(int, replyCode);

    QCOMPARE(SerialManager::jsonCommandEnvelope(cmd, data), bytes);
    if (cmd == 1001)
        QCOMPARE(bytes.size(), 22 + 2);

    SerialManager manager;
    DeviceService service(&manager);
    QSignalSpy json(&manager, &SerialManager::jsonResponseReceived);
    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));
    manager.sendJsonCommand(cmd, data);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), bytes, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(json.size(), 1, kWaitMs);
    const int code = json.first().first().toJsonObject()["code"].toInt(-2);
    if (replyCode == -2) // any reply that means neither information nor a state
        QVERIFY(code != 0 && code != 1000 && code != 1001 && code != -2);
    else
        QCOMPARE(code, replyCode);
}

void TestSerialManager::onlyParsedObjectsCountAsJson()
{
    SerialManager manager;
    DeviceService service(&manager);
    QSignalSpy messages(&manager, &SerialManager::dataReceived);
    QSignalSpy json(&manager, &SerialManager::jsonResponseReceived);
    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));

    m_device->send("{abc}[1]\r\n{\"code\":0,\"data\":{\"deviceName\":\"A\"}}");
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 3, kWaitMs);
    m_device->send("{abc}");
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 4, kWaitMs);

    QCOMPARE(messages.at(0).first().toByteArray(), "{abc}");
    QCOMPARE(messages.at(1).first().toByteArray(), "[1]");
    QCOMPARE(messages.at(3).first().toByteArray(), "{abc}");
    QCOMPARE(json.size(), 1);
    QCOMPARE(json.first().first().toJsonObject()["data"].toObject()["deviceName"].toString(), "A");
}

void TestSerialManager::reopeningEmptiesTheLineBuffer()
{
    SerialManager manager;
    DeviceService service(&manager);
    QSignalSpy raw(&manager, &SerialManager::rawDataReceived);
    QSignalSpy messages(&manager, &SerialManager::dataReceived);
    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));

    m_device->send("VK_Us");
    QTRY_COMPARE_WITH_TIMEOUT(raw.size(), 1, kWaitMs);
    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));
    m_device->send("er\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, kWaitMs);
    QCOMPARE(messages.first().first().toByteArray(), "er");
}

void TestSerialManager::closeAndReopenSignals()
{
    SerialManager manager;
    SignalLog log(&manager);

    manager.closePort();
    QCOMPARE(log.names, QStringList({"disconnected"}));

    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));
    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));
    QCOMPARE(log.names, QStringList({"disconnected", "connected", "disconnected", "connected"}));

    manager.closePort();
    QVERIFY(!manager.isOpen());
    QCOMPARE(log.names.size(), 5);
    QCOMPARE(log.names.last(), "disconnected");
}

void TestSerialManager::openFailureIsReported()
{
    SerialManager manager;
    SignalLog log(&manager);
    QSignalSpy errors(&manager, &SerialManager::errorOccurred);

    QVERIFY(!manager.openPort("pts/no-such-port", SerialManager::DeviceBaudRate));
    QVERIFY(!manager.isOpen());
    // The port reports the failure itself, then the open repeats it.
    QCOMPARE(log.names, QStringList({"errorOccurred", "disconnected", "errorOccurred"}));
    QVERIFY(!errors.first().first().toString().isEmpty());
    QCOMPARE(errors.last().first(), errors.first().first());
}

void TestSerialManager::writeWhileClosedSendsNothing()
{
    SerialManager manager;
    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));
    manager.writeData("VK_version");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("VK_version"), kWaitMs);
    manager.closePort();

    QTest::ignoreMessage(QtWarningMsg, "[TX] Serial port not open, data not sent!");
    manager.writeData("VK_reboot");
    // Open again and write: what comes now must follow "VK_version" directly,
    // with nothing held back from the closed port in between.
    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));
    manager.writeData("VK_version");
    QTRY_VERIFY_WITH_TIMEOUT(m_device->received().size() >= 20, kWaitMs);
    QCOMPARE(m_device->received(), QByteArray("VK_versionVK_version"));
}

void TestSerialManager::unplug_data()
{
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("reported") << false << QStringList({"connected", "errorOccurred", "disconnected"});
    QTest::newRow("ignored during an upgrade") << true << QStringList({"connected"});
}

// A pty whose master goes away reads end of file, like a USB bridge pulled
// out: it must end the connection once, and must not keep the loop busy.
void TestSerialManager::unplug()
{
    QFETCH(bool, ignore);
    QFETCH(QStringList, expected);

    SerialManager manager;
    manager.setIgnoreResourceError(ignore);
    SignalLog log(&manager);
    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));
    const QPointer<QSerialPort> portBefore = manager.findChild<QSerialPort *>();
    // Whoever hears of the loss finds the port closed, and saying goodbye to
    // the device does not report the loss a second time.
    QList<bool> openAtLoss;
    connect(&manager, &SerialManager::disconnected, this, [&] {
        openAtLoss << manager.isOpen();
        manager.writeData("bye");
    });

    m_device->unplug();
    if (!ignore)
        QTRY_COMPARE_WITH_TIMEOUT(log.names, expected, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isOpen(), kWaitMs);

    // Nothing more arrives while the loop runs on: a port that kept reporting
    // the loss would do so on every turn, and would starve the loop.
    int spins = 0;
    QTimer counter;
    connect(&counter, &QTimer::timeout, [&spins] { ++spins; });
    counter.start(0);
    QTRY_VERIFY2_WITH_TIMEOUT(spins >= 1000, "the event loop is starved", kWaitMs);
    QCOMPARE(log.names, expected);
    QCOMPARE(openAtLoss, ignore ? QList<bool>() : QList<bool>{false});

    // The port object is renewed only when the loss was reported.
    QCOMPARE(!portBefore.isNull(), ignore);
    QCOMPARE(manager.findChildren<QSerialPort *>().size(), 1);

    // The device comes back under a new name and can be opened again.
    QVERIFY(m_device->plug());
    QVERIFY(manager.openPort(m_device->portName(), SerialManager::DeviceBaudRate));
    manager.writeData("VK_identity");
    QTRY_VERIFY_WITH_TIMEOUT(m_device->received().endsWith("VK_identity"), kWaitMs);
}

QTEST_GUILESS_MAIN(TestSerialManager)
#include "tst_serialmanager.moc"
