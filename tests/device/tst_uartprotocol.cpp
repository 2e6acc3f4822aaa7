/*
 * Checks the UART protocol layer three ways: the exact bytes the esp32 frame helpers build, how
 * UartProtocol::handleMessage routes one received line to its connect, act and test signals, and
 * what reaches a simulated device through an opened SerialManager. The wire tests point
 * SerialManager's static port lister at a DeviceSimulator through SimulatedPorts, open the port,
 * and let DeviceService read the link. They then poll with QTRY until the bytes or signals arrive,
 * and restore an empty port lister at the end.
 */
#include "core/crypto/checksum.h"
#include "core/device/deviceservice.h"
#include "core/device/uartprotocol.h"
#include "core/esp32/esp32frames.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "simulatedports.h"

#include <QSignalSpy>
#include <QtTest>

class TestUartProtocol : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void commandFrameLayout();
    void messages_data();
    void messages();
    void requestsOverTheWire();
    void cameraConnectDropsHalfLine();
};

void TestUartProtocol::frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expectedHex");

    // A camera frame's first four bytes hold its total size in little-endian order. The bare test
    // request is 13 bytes, so it starts 0d000000, and that 13-byte head is what the data rows
    // compare after left(13).
    QTest::newRow("camera test request")
        << esp32::cameraFrame(esp32::CameraFrameType::TestRequest)
        << QByteArray("0d00000043616d6572613a0100");
    // The in and out link requests differ in a single byte, and neither is built by cameraFrame.
    QTest::newRow("camera link in") << esp32::cameraLinkRequest(true) << QByteArray("4a4b68684b4a4a490102");
    QTest::newRow("camera link out") << esp32::cameraLinkRequest(false) << QByteArray("4a4b68684b4a4a490202");
    // A 46-byte payload plus the 13-byte head makes 59, 0x3b, so the head starts 3b000000 and
    // otherwise differs from the test request's head in one byte.
    QTest::newRow("data frame with a 46-byte payload")
        << esp32::cameraFrame(esp32::CameraFrameType::Data, QByteArray(46, 'p')).left(13)
        << QByteArray("3b00000043616d6572613a0200");
    // 287 payload bytes plus 13 make 300, 0x012c, which needs a second size byte: 2c 01 00 00.
    QTest::newRow("data frame of 300 bytes keeps all four length bytes")
        << esp32::cameraFrame(esp32::CameraFrameType::Data, QByteArray(287, 'p')).left(4)
        << QByteArray("2c010000");
}

void TestUartProtocol::frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expectedHex);
    QCOMPARE(frame.toHex(), expectedHex);
}

void TestUartProtocol::commandFrameLayout()
{
    // A command frame is a 7-byte head, the body, then a CRC-8 of everything before it. The head
    // is the command as two little-endian bytes, the total size as two little-endian bytes, then
    // 00 00 01. An empty body gives 21 00, 08 00 and 8 bytes in all.
    const QByteArray empty = esp32::commandFrame(0x21, {});
    QCOMPARE(empty.size(), 8);
    QCOMPARE(empty.left(7).toHex(), QByteArray("21000800000001"));
    QCOMPARE(quint8(empty.at(7)), crc8(empty.left(7)));

    const QByteArray body(300, 'b');
    const QByteArray frame = esp32::commandFrame(0x1234, body);
    QCOMPARE(frame.size(), 308);
    // With command 0x1234 and a 300-byte body the size is 7 + 300 + 1 = 308, 0x0134, written 34 01
    // after the command bytes 34 12.
    QCOMPARE(frame.left(7).toHex(), QByteArray("34123401000001"));
    QCOMPARE(frame.mid(7, 300), body);
    QCOMPARE(quint8(frame.back()), crc8(frame.chopped(1)));

    const QByteArray wire = esp32::wrappedCommandFrame(0x21, {});
    // The wrapped form adds only a text prefix before the same frame bytes and CR LF after them.
    QCOMPARE(wire, "VK_to_esp32:" + empty + "\r\n");
}

void TestUartProtocol::messages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("expected"); // signal:argument, or empty for none

    // Connect and disconnect lines go whole to cameraConnectResponse. JSON whose first key is msg
    // goes to cameraTestResponse as the whole object when msg is Test ok. Lower-case test ok or a
    // number string such as 11 goes to cameraActResponse as the msg text alone.
    QTest::newRow("connect reply") << QByteArray("Camera connect:ok") << "connect:Camera connect:ok";
    QTest::newRow("disconnect reply whole")
        << QByteArray("Camera disconnect:done") << "connect:Camera disconnect:done";
    QTest::newRow("test reply")
        << QByteArray(R"({"msg":"Test ok","datas":"x"})") << R"(test:{"datas":"x","msg":"Test ok"})";
    QTest::newRow("lower-case test is an act reply")
        << QByteArray(R"({"msg":"test ok"})") << "act:test ok";
    QTest::newRow("write result") << QByteArray(R"({"msg":"11"})") << "act:11";
    // This row and the rest expect none of the three signals: broken JSON, msg not first, a space
    // after the brace, an ESP32 reply and the identity line.
    QTest::newRow("not valid JSON") << QByteArray(R"({"msg":"Test)") << "";
    QTest::newRow("msg not the first key") << QByteArray(R"({"code":0,"msg":"Test"})") << "";
    QTest::newRow("space after the brace") << QByteArray(R"({ "msg":"Test"})") << "";
    QTest::newRow("ESP32 reply") << QByteArray("VK_from_esp32:abc") << "";
    QTest::newRow("identity line") << QByteArray("VK_User") << "";
}

void TestUartProtocol::messages()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, expected);

    // No port is opened here; handleMessage is called directly, so only its routing is checked.
    SerialManager serial;
    UartProtocol protocol(&serial);
    QStringList got;
    connect(&protocol, &UartProtocol::cameraConnectResponse, this,
            [&got](const QString &m) { got << "connect:" + m; });
    connect(&protocol, &UartProtocol::cameraActResponse, this,
            [&got](const QString &m) { got << "act:" + m; });
    connect(&protocol, &UartProtocol::cameraTestResponse, this, [&got](const QJsonObject &o) {
        got << "test:" + QJsonDocument(o).toJson(QJsonDocument::Compact);
    });
    protocol.handleMessage(message);
    // An empty expected string means no emission. Otherwise got must hold exactly one entry, so a
    // double emission also fails.
    QCOMPARE(got, expected.isEmpty() ? QStringList() : QStringList{expected});
}

void TestUartProtocol::requestsOverTheWire()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    // The lister is swapped before any SerialManager exists so that openPort finds the simulated
    // device by name.
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial); // reads the link
    UartProtocol &protocol = *service.uartProtocol();
    // The sends below write to this port, so it must be open at the device baud rate first.
    QVERIFY(serial.openPort(device.portName(), SerialManager::DeviceBaudRate));

    protocol.sendDevIdQuery();
    protocol.sendIdentityQuery();
    protocol.sendCameraTest();
    protocol.sendCameraJson({{"a", 1}});
    protocol.sendEsp32Frame(0x05, "xy");
    // The five requests arrive back to back with no separators. The two queries go as plain text,
    // the camera test and the compact JSON go as camera frames, and sendEsp32Frame goes as a
    // wrapped command frame.
    const QByteArray expected = "VK_Dev_IDVK_identity"
                                + esp32::cameraFrame(esp32::CameraFrameType::TestRequest)
                                + esp32::cameraFrame(esp32::CameraFrameType::Data, R"({"a":1})")
                                + esp32::wrappedCommandFrame(0x05, "xy");
    // QTRY_COMPARE spins the event loop until the written bytes reach the simulator or its timeout
    // passes.
    QTRY_COMPARE(device.received(), expected);
    SerialManager::setPortLister({});
}

void TestUartProtocol::cameraConnectDropsHalfLine()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial); // reads the link
    UartProtocol &protocol = *service.uartProtocol();
    QSignalSpy raw(&serial, &SerialManager::rawDataReceived);
    QSignalSpy messages(&serial, &SerialManager::dataReceived);
    QVERIFY(serial.openPort(device.portName(), SerialManager::DeviceBaudRate));

    // The fragment has no line end, so it shows up only as raw data and stays buffered. Waiting
    // for the raw signal makes sure it is held before the connect request goes out.
    device.send("half a li");
    QTRY_COMPARE(raw.size(), 1);
    protocol.sendCameraConnect();
    // The request must be on the wire before the rest of the line is sent, so the fragment was
    // buffered across the request.
    QTRY_VERIFY(device.received().endsWith(esp32::cameraLinkRequest(true)));
    device.send("ne\r\n");
    // The module's own reply to the request may come before or after.
    const auto texts = [&messages] {
        QByteArrayList list;
        for (const auto &arguments : messages)
            list << arguments.first().toByteArray();
        return list;
    };
    // Each dataReceived emission carries the line as its first argument. The texts must include ne
    // alone and nothing holding half, which shows the fragment from before the request was
    // dropped, not joined to the new text.
    QTRY_VERIFY(texts().contains("ne"));
    QVERIFY(!texts().join().contains("half"));
    SerialManager::setPortLister({});
}

QTEST_GUILESS_MAIN(TestUartProtocol)
#include "tst_uartprotocol.moc"
