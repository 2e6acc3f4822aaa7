/*
 * Tests how JsonProtocol turns device replies into signals, and which commands it writes to the
 * link. replies() emits jsonResponseReceived on a bare SerialManager and compares the signals
 * ProtocolLog recorded. requestsOverTheWire opens a simulated port through DeviceService, whose
 * reading feeds the protocol, and checks both the bytes the device got and the replies that came
 * back.
 */
#include "core/device/deviceservice.h"
#include "core/device/jsonprotocol.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "simulatedports.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

// Records the protocol's signals as text, in the order they came.
class ProtocolLog : public QObject
{
public:
    explicit ProtocolLog(JsonProtocol *protocol)
    {
        // Each signal adds one line with its values joined by '|', so one list comparison checks
        // the signals, their order and their arguments.
        connect(protocol, &JsonProtocol::deviceInfoReceived, this,
                [this](const QString &name, const QString &serial, const QString &soft,
                       const QString &hard) {
                    lines << QStringList{"info", name, serial, soft, hard}.join('|');
                });
        connect(protocol, &JsonProtocol::onlineStatusChanged, this,
                [this](bool online) { lines << (online ? "online" : "offline"); });
        connect(protocol, &JsonProtocol::responseReceived, this,
                [this](int code, const QString &message) {
                    lines << QString("response|%1|%2").arg(code).arg(message);
                });
    }
    QStringList lines;
};

class TestJsonProtocol : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void requestsOverTheWire();
};

void TestJsonProtocol::replies_data()
{
    // Code 0 gives device information, 1000 online and 1001 offline, each followed by a response
    // line. Any other whole code gives only the response line. A code that is missing, a string,
    // fractional or beyond int is reported as -1.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("device information")
        << QByteArray(R"({"code":0,"data":{"deviceName":"A","serialNumber":"B","softVersion":"1.0","hardVersion":"2.0"}})")
        << QStringList{"info|A|B|1.0|2.0", "response|0|Code: 0"};
    // Information fields that are absent, not strings, or in data that is not an object all read
    // as empty. For example, deviceName 7 gives an empty name while softVersion "3" is kept.
    QTest::newRow("information without data")
        << QByteArray(R"({"code":0})") << QStringList{"info||||", "response|0|Code: 0"};
    QTest::newRow("non-string members read empty")
        << QByteArray(R"({"code":0,"data":{"deviceName":7,"serialNumber":null,"softVersion":"3"}})")
        << QStringList{"info|||3|", "response|0|Code: 0"};
    QTest::newRow("data that is not an object")
        << QByteArray(R"({"code":0,"data":[1]})") << QStringList{"info||||", "response|0|Code: 0"};
    QTest::newRow("online") << QByteArray(R"({"code":1000})")
                            << QStringList{"online", "response|1000|Code: 1000"};
    QTest::newRow("offline") << QByteArray(R"({"code":1001})")
                             << QStringList{"offline", "response|1001|Code: 1001"};
    QTest::newRow("other code") << QByteArray(R"({"code":1004,"data":{}})")
                                << QStringList{"response|1004|Code: 1004"};
    QTest::newRow("code as a string") << QByteArray(R"({"code":"0"})")
                                      << QStringList{"response|-1|Code: -1"};
    QTest::newRow("fractional code") << QByteArray(R"({"code":1000.5})")
                                     << QStringList{"response|-1|Code: -1"};
    QTest::newRow("code beyond int") << QByteArray(R"({"code":4294967296})")
                                     << QStringList{"response|-1|Code: -1"};
    QTest::newRow("camera reply without code") << QByteArray(R"({"msg":"Test ok"})")
                                               << QStringList{"response|-1|Code: -1"};
}

void TestJsonProtocol::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, expected);

    SerialManager serial;
    JsonProtocol protocol(&serial);
    ProtocolLog log(&protocol);
    // The reply is parsed here and handed over as an object, so the protocol sees it as if the
    // link had read it.
    emit serial.jsonResponseReceived(QJsonDocument::fromJson(reply).object());
    QCOMPARE(log.lines, expected);
}

void TestJsonProtocol::requestsOverTheWire()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial); // reads the link
    JsonProtocol &protocol = *service.jsonProtocol();
    ProtocolLog log(&protocol);
    QVERIFY(serial.openPort(device.portName(), SerialManager::DeviceBaudRate));

    // The first command is awaited alone, so its exact line is checked before the others are
    // queued behind it.
    protocol.requestOnline();
    QTRY_COMPARE(device.received(), QByteArray("{\"cmd\":1002,\"data\":{}}\r\n"));
    protocol.requestUnonline();
    protocol.requestDeviceInfo();
    // The quote inside the account must reach the device escaped within the JSON string, as the
    // expected bytes show.
    protocol.sendAccount("op\"7");
    // Seven lines are expected: two for each of the first three commands and one for the account
    // reply. Only the first six are compared by text.
    QTRY_COMPARE(log.lines.size(), 7);

    QCOMPARE(device.received(), QByteArray("{\"cmd\":1002,\"data\":{}}\r\n"
                                           "{\"cmd\":1003,\"data\":{}}\r\n"
                                           "{\"cmd\":1001,\"data\":{}}\r\n"
                                           "{\"cmd\":1004,\"data\":{\"account\":\"op\\\"7\"}}\r\n"));
    // The expected information is read from the simulator's own profile, so the test follows
    // whatever it reports.
    const DeviceProfile p = device.profile();
    QCOMPARE(log.lines.mid(0, 6),
             QStringList({"online", "response|1000|Code: 1000", "offline", "response|1001|Code: 1001",
                          QStringList{"info", p.deviceName, p.effectiveSerialNumber(), p.softVersion,
                                      p.hardVersion}.join('|'),
                          "response|0|Code: 0"}));
    // Resets the lister so later tests do not see this simulated device.
    SerialManager::setPortLister({});
}

// A core application is enough here. Its event loop lets QTRY_COMPARE see the serial data as it
// arrives.
QTEST_GUILESS_MAIN(TestJsonProtocol)
#include "tst_jsonprotocol.moc"
