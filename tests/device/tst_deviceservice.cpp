/*
 * Tests DeviceService, which takes a SerialManager's rawDataReceived and dataReceived signals and
 * turns them into identity changes, CPU identifiers, camera replies and ESP32 frames for the WiFi
 * manager, while relaying the boot protocol's signals. Most tests emit the serial manager's
 * signals themselves, so no port is opened; the others plug a DeviceSimulator, install a simulated
 * port lister and open its port. The global debugLogEnabled flag and the static port lister are
 * shared by all tests, so cleanup resets both after each one.
 */
#include "core/boot/bootprotocol.h"
#include "core/common/debugflags.h"
#include "core/device/deviceservice.h"
#include "core/device/uartprotocol.h"
#include "core/esp32/esp32frames.h"
#include "core/esp32/wifimanager.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "firetimer.h"
#include "simcipher.h"
#include "simulatedports.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using Chunks = QList<QByteArray>;

namespace {

// A header the boot protocol accepts, and a body behind it.
QByteArray bootImage()
{
    // The header is 256 bytes with text at offsets 0, 32 and 64 and zeros elsewhere; with the
    // 3000-byte body the image is 3256 bytes.
    QByteArray header(256, '\0');
    header.replace(0, 4, "NORV");
    header.replace(32, 9, "VK_M_K715");
    header.replace(64, 6, "VK_1.0");
    return header + QByteArray(3000, 'b');
}

// Puts the service's boot protocol in the middle of an exchange.
void startBootExchange(DeviceService &service)
{
    // The firmware is loaded before startUpgrade; the tests that call this then expect state() to
    // have left BootState::Idle.
    service.bootProtocol()->loadFirmwareData(bootImage(), "1.0");
    service.bootProtocol()->startUpgrade();
}

} // namespace

// Rows of each data function run against a fresh SerialManager and DeviceService, so no state
// carries from one row to the next.
class TestDeviceService : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void identity_data();
    void identity();
    void identityDiagnosticLine();
    void disconnection_data();
    void disconnection();
    void cameraTestData_data();
    void cameraTestData();
    void cpuIdentifierFromRawChunks();
    void esp32FramesReachTheWifiManager();
    void cpuIdentifierFromTheDevice();
    void cameraTestThroughTheDevice();

    void bootTypes_data();
    void bootTypes();
    void bootExchangeWithholdsTraffic_data();
    void bootExchangeWithholdsTraffic();
    void bootIdentityIsRecorded();
    void bootSignalsAreRelayed_data();
    void bootSignalsAreRelayed();
    void bootLogReachesTheMainLog();

private:
    // Returns nullptr when plugging or opening fails; the simulator is a child of serial, so
    // callers keep it in a QPointer.
    DeviceSimulator *plugDevice(SerialManager &serial);
};

// Runs after every test function, so a test that turns on the debug log or installs a simulated
// lister cannot affect later ones.
void TestDeviceService::cleanup()
{
    debugLogEnabled = false;
    SerialManager::setPortLister({});
}

// Each row lists the chunks in order, every identity deviceIdentityChanged reports and the type
// the service ends with, e.g. "VK_User RQ_User" reports both words and ends with type "RQ".
void TestDeviceService::identity_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("type");

    QTest::newRow("application word") << Chunks{"abVK_User\r\n"}
                                      << QStringList{"VK_User"} << "VK";
    QTest::newRow("same chunk twice changes once")
        << Chunks{"abVK_User\r\n", "abVK_User\r\n"} << QStringList{"VK_User"} << "VK";
    QTest::newRow("boot word after application word keeps the type")
        << Chunks{"VK_User\r\n", "VK_boot\n"} << QStringList{"VK_User", "VK_boot"} << "VK";
    QTest::newRow("two words are taken in the order they came")
        << Chunks{"VK_User RQ_User"} << QStringList{"VK_User", "RQ_User"} << "RQ";
    QTest::newRow("boot, then user") << Chunks{"RQ_boot VK_User"} << QStringList{"RQ_boot", "VK_User"} << "VK";
    QTest::newRow("word split over two chunks is found once")
        << Chunks{"VK_Us", "er\r\n"} << QStringList{"VK_User"} << "VK";
    // The version line holds "VK_" but no identity word, so nothing changes and the type stays
    // empty.
    QTest::newRow("no word") << Chunks{"VK_M_K715_version1.0\r\n"} << QStringList{} << "";
}

// The lambda records every change, so a repeated word that emits twice would show up as a
// duplicate; with no change the identity must be a null QString.
void TestDeviceService::identity()
{
    QFETCH(Chunks, chunks);
    QFETCH(QStringList, changes);
    QFETCH(QString, type);

    SerialManager serial;
    DeviceService service(&serial);
    QStringList got;
    connect(&service, &DeviceService::deviceIdentityChanged, this,
            [&got](const QString &identity) { got << identity; });
    for (const QByteArray &chunk : chunks)
        emit serial.rawDataReceived(chunk);

    QCOMPARE(got, changes);
    QCOMPARE(service.deviceIdentity(), changes.isEmpty() ? QString() : changes.last());
    QCOMPARE(service.deviceType(), type);
}

// The identity line goes to deviceMainLog only while debugLogEnabled is set, so RQ_User adds
// nothing and RQ_boot adds one line.
void TestDeviceService::identityDiagnosticLine()
{
    SerialManager serial;
    DeviceService service(&serial);
    QSignalSpy log(&service, &DeviceService::deviceMainLog);

    emit serial.rawDataReceived("RQ_User\r\n");
    QCOMPARE(log.size(), 0);

    debugLogEnabled = true;
    emit serial.rawDataReceived("RQ_boot\r\n");
    QCOMPARE(log.size(), 1);
    const QList<QVariant> line = log.first();
    // The text, the blue colour and the three flags false, true, true are the five arguments of
    // that one log line.
    QCOMPARE(line.at(0).toString(), "[DeviceService] Device identity: RQ_boot, type: RQ");
    QCOMPARE(line.at(1).value<QColor>(), QColor(Qt::blue));
    QCOMPARE(line.at(2).toBool(), false);
    QCOMPARE(line.at(3).toBool(), true);
    QCOMPARE(line.at(4).toBool(), true);
}

// Closing the port outside an upgrade reports an empty identity and clears the boot protocol's
// expected type; during an upgrade neither happens.
void TestDeviceService::disconnection_data()
{
    QTest::addColumn<bool>("upgrading");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("expectedType"); // the boot protocol's, afterwards

    QTest::newRow("outside an upgrade") << false << QStringList{"VK_User", ""} << "";
    QTest::newRow("during an upgrade") << true << QStringList{"VK_User"} << "VK";
}

void TestDeviceService::disconnection()
{
    QFETCH(bool, upgrading);
    QFETCH(QStringList, changes);

    SerialManager serial;
    DeviceService service(&serial);
    QStringList got;
    connect(&service, &DeviceService::deviceIdentityChanged, this,
            [&got](const QString &identity) { got << identity; });
    emit serial.rawDataReceived("VK_User\r\n");
    service.setUpgrading(upgrading);
    serial.closePort();

    QCOMPARE(got, changes);
    QCOMPARE(service.deviceIdentity(), changes.last());
    QTEST(service.bootProtocol()->expectedType(), "expectedType");
    // In both rows the boot protocol keeps "VK" as its current type after the port closes.
    QCOMPARE(service.bootProtocol()->deviceType(), "VK"); // the current type stays
}

// The "datas" member is Base64 of text enciphered with esp32::kTextKey; JSON plaintext is added as
// a "decrypted" object, other plaintext as a string, and a missing, empty, undecryptable or
// non-Base64 "datas" adds no member.
void TestDeviceService::cameraTestData_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QJsonValue>("decrypted"); // Undefined: no member added

    const auto enciphered = [](const QByteArray &plain) {
        return simcipher::encryptBase64(esp32::kTextKey, plain);
    };
    QTest::newRow("without datas") << QByteArray(R"({"msg":"Test ok"})") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("empty datas") << QByteArray(R"({"msg":"Test ok","datas":""})") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("JSON plaintext")
        << R"({"msg":"Test ok","datas":")" + enciphered(R"({"flex":1,"current":"12mA"})") + "\"}"
        << QJsonValue(QJsonObject{{"flex", 1}, {"current", "12mA"}});
    QTest::newRow("plaintext that is not JSON")
        << R"({"msg":"Test ok","datas":")" + enciphered("flex=1;current=12") + "\"}"
        << QJsonValue("flex=1;current=12");
    QTest::newRow("undecryptable datas")
        << QByteArray(R"({"msg":"Test ok","datas":"bm90IGEgYmxvY2s="})") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("datas that is not Base64")
        << QByteArray(R"({"msg":"Test ok","datas":"**"})") << QJsonValue(QJsonValue::Undefined);
}

// The reply arrives as a whole line through dataReceived; exactly one cameraTestResponse must
// carry the parsed reply, plus "decrypted" when the row gives one.
void TestDeviceService::cameraTestData()
{
    QFETCH(QByteArray, reply);
    QFETCH(QJsonValue, decrypted);

    SerialManager serial;
    DeviceService service(&serial);
    QSignalSpy results(&service, &DeviceService::cameraTestResponse);
    emit serial.dataReceived(reply);

    QCOMPARE(results.size(), 1);
    QJsonObject expected = QJsonDocument::fromJson(reply).object();
    if (!decrypted.isUndefined())
        expected.insert("decrypted", decrypted);
    QCOMPARE(results.first().first().toJsonObject(), expected);
}

// The identifier is the answer to its request: gathered across reads while
// it is awaited, and nothing else is taken for one.
void TestDeviceService::cpuIdentifierFromRawChunks()
{
    // Twelve bytes before any request are not an identifier; after the request, eight bytes and
    // then four bytes plus a version line are joined into the 24-digit hex identifier.
    SerialManager serial;
    DeviceService service(&serial);
    QSignalSpy ids(&service, &DeviceService::cpuIdReceived);
    QSignalSpy messages(&serial, &SerialManager::dataReceived);

    emit serial.rawDataReceived(QByteArray(12, 'u'));
    QCOMPARE(ids.size(), 0);
    service.requestCpuId();
    // These bytes include 0d 0a, yet while the identifier is awaited they are not taken as a line
    // end.
    emit serial.rawDataReceived(QByteArray::fromHex("00ff0d0aABCDEF01"));
    emit serial.rawDataReceived(QByteArray::fromHex("23456789") + "VK_M_K715_version1.0\r\n");
    QCOMPARE(ids.size(), 1);
    QCOMPARE(ids.first().first().toString(), "00ff0d0aabcdef0123456789");
    QCOMPARE(messages.size(), 1);
    // The version line after the identifier is still passed on as a message, without its CR LF.
    QCOMPARE(messages.first().first().toByteArray(), "VK_M_K715_version1.0");

    // Twelve bytes nobody asked for, or that came after the wait ran out.
    emit serial.rawDataReceived("{\"code\":0}\r\n");
    service.requestCpuId();
    // The timer is found by its object name; once it fires the request is no longer pending, so
    // the next twelve-byte line is also a message, three in all.
    QVERIFY(fireTimer(service.findChild<QTimer *>(QStringLiteral("cpuIdTimer")),
                      DeviceService::CpuIdTimeoutMs));
    emit serial.rawDataReceived("{\"code\":1}\r\n");
    QCOMPARE(ids.size(), 1);
    QCOMPARE(messages.size(), 3);
}

// ESP32 reply frames reach the WiFi manager, wherever the reads split them,
// and the lines around them still reach the protocols.
void TestDeviceService::esp32FramesReachTheWifiManager()
{
    // The stream is fed five bytes at a time, so the frame prefix, length and body fall across
    // reads.
    SerialManager serial;
    DeviceService service(&serial);
    QVERIFY(service.wifiManager());
    QSignalSpy heartbeats(service.wifiManager(), &WifiManager::heartbeatReceived);
    QSignalSpy messages(&serial, &SerialManager::dataReceived);
    // The four body bytes are what heartbeatReceived reports as its four values, 3, 2, 1, 0.
    const QByteArray frame = esp32::commandFrame(0x20, QByteArray::fromHex("03020100"));
    const QByteArray stream = "VK_M_K715_version1.0\r\nVK_from_esp32:" + frame + "{\"code\":0}\r\n";
    for (qsizetype at = 0; at < stream.size(); at += 5)
        emit serial.rawDataReceived(stream.mid(at, 5));
    QCOMPARE(heartbeats.size(), 1);
    QCOMPARE(heartbeats.first(), QVariantList({3, 2, 1, 0}));
    // The version line and the {"code":0} reply around the frame are the two messages.
    QCOMPARE(messages.size(), 2);
}

// Over a simulated port the identifier must equal the profile's cpuId as lowercase hex, 24 digits
// for 12 bytes.
void TestDeviceService::cpuIdentifierFromTheDevice()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial);
    QSignalSpy ids(&service, &DeviceService::cpuIdReceived);
    QVERIFY(serial.openPort(device.portName(), SerialManager::DeviceBaudRate));

    service.requestCpuId();
    // QTRY_COMPARE runs the event loop until the port's data has been read and handled.
    QTRY_COMPARE(ids.size(), 1);
    const QString id = ids.first().first().toString();
    QCOMPARE(id, QString::fromLatin1(device.profile().cpuId.toHex()));
    QVERIFY(QRegularExpression("^[0-9a-f]{24}$").match(id).hasMatch());

    // Whatever the device sends just ahead of its answer (a heartbeat left
    // on by a WiFi tool, a reply, the version) keeps its meaning, and the
    // identifier is still the identifier.
    QSignalSpy heartbeats(service.wifiManager(), &WifiManager::heartbeatReceived);
    QSignalSpy messages(&serial, &SerialManager::dataReceived);
    const QByteArray heartbeat =
        "VK_from_esp32:" + esp32::commandFrame(0x20, QByteArray::fromHex("03020100"));
    QByteArray ahead;
    // The simulator sends the current interloper as soon as it sees the VK_Dev_ID command, so it
    // arrives just ahead of the identifier.
    connect(&device, &DeviceSimulator::commandReceived, &device, [&](const DeviceCommand &command) {
        if (command.bytes == "VK_Dev_ID")
            device.send(ahead);
    });
    for (const QByteArray &interloper :
         {heartbeat, QByteArray("{\"code\":0}\r\n"), QByteArray("VK_M_K715_version1.0.3\r\n")}) {
        ahead = interloper;
        const qsizetype before = ids.size();
        service.requestCpuId();
        QTRY_COMPARE(ids.size(), before + 1);
        QCOMPARE(ids.last().first().toString(), id);
    }
    // The heartbeat is counted once, and the reply and version lines make the two messages.
    QCOMPARE(heartbeats.size(), 1);
    QCOMPARE(messages.size(), 2);
}

// Parenting the simulator to serial ties its lifetime to the serial manager.
DeviceSimulator *TestDeviceService::plugDevice(SerialManager &serial)
{
    auto *device = new DeviceSimulator(&serial);
    if (!device->plug())
        return nullptr;
    SerialManager::setPortLister(SimulatedPorts{device}.lister());
    if (!serial.openPort(device->portName(), SerialManager::DeviceBaudRate))
        return nullptr;
    return device;
}

// expectedType is the boot protocol's expected type and currentType its current one; with nothing
// heard the current type is "VK".
void TestDeviceService::bootTypes_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("expectedType");
    QTest::addColumn<QString>("currentType");

    QTest::newRow("nothing heard yet") << Chunks{} << "" << "" << "VK";
    QTest::newRow("application word sets both") << Chunks{"abVK_User\r\n"} << "VK_User" << "VK" << "VK";
    QTest::newRow("RQ application word") << Chunks{"RQ_User\r\n"} << "RQ_User" << "RQ" << "RQ";
    // A boot word changes the current type to RQ but leaves the expected type taken from the
    // earlier application word.
    QTest::newRow("boot word keeps the expected type")
        << Chunks{"VK_User\r\n", "RQ_boot\n"} << "RQ_boot" << "VK" << "RQ";
    QTest::newRow("boot word alone names the expected type")
        << Chunks{"RQ_boot\n"} << "RQ_boot" << "RQ" << "RQ";
}

void TestDeviceService::bootTypes()
{
    QFETCH(Chunks, chunks);

    SerialManager serial;
    DeviceService service(&serial);
    for (const QByteArray &chunk : chunks)
        emit serial.rawDataReceived(chunk);
    QTEST(service.deviceIdentity(), "identity");
    QTEST(service.bootProtocol()->expectedType(), "expectedType");
    QTEST(service.bootProtocol()->deviceType(), "currentType");
}

// While the boot protocol talks to the bootloader nobody else hears the
// device; once it is idle again everyone does.
void TestDeviceService::bootExchangeWithholdsTraffic_data()
{
    // Each row gives a chunk and the QString signal it must raise once the boot protocol is idle
    // again.
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("signal");

    QTest::newRow("identity word") << QByteArray("VK_User\r\n") << "deviceIdentityChanged";
    QTest::newRow("CPU identifier") << QByteArray::fromHex("00112233445566778899aabb") << "cpuIdReceived";
    QTest::newRow("camera line") << QByteArray("Camera connect:ok\r\n") << "cameraConnectResponse";
}

void TestDeviceService::bootExchangeWithholdsTraffic()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QString, signal);

    SerialManager serial;
    QPointer<DeviceSimulator> device = plugDevice(serial);
    QVERIFY(device);
    DeviceService service(&serial);
    const QMetaObject *meta = service.metaObject();
    // All three signals take one QString, so the signature is built by appending "(QString)"; an
    // unknown name makes the method invalid.
    const QMetaMethod method = meta->method(meta->indexOfSignal(qPrintable(signal + "(QString)")));
    QVERIFY(method.isValid());
    QSignalSpy spy(&service, method);

    startBootExchange(service);
    QVERIFY(service.bootProtocol()->state() != BootState::Idle);
    // A 12-byte chunk is the bootloader's identifier here; send the others
    // where the identifier step already passed.
    if (chunk.size() != 12)
        emit serial.rawDataReceived(QByteArray(12, 'i'));
    emit serial.rawDataReceived(chunk);
    QCOMPARE(spy.size(), 0);
    QVERIFY(service.bootProtocol()->state() != BootState::Idle);

    // After the cancel the protocol is idle; a CPU identifier is taken only while requested, so
    // one is requested first.
    service.bootProtocol()->cancelUpgrade();
    if (signal == "cpuIdReceived")
        service.requestCpuId();
    emit serial.rawDataReceived(chunk);
    QCOMPARE(spy.size(), 1);
}

// The boot word seen mid-exchange reaches the service through the boot protocol, giving two
// changes, VK_User then VK_boot.
void TestDeviceService::bootIdentityIsRecorded()
{
    SerialManager serial;
    QPointer<DeviceSimulator> device = plugDevice(serial);
    QVERIFY(device);
    DeviceService service(&serial);
    QSignalSpy changes(&service, &DeviceService::deviceIdentityChanged);
    emit serial.rawDataReceived("VK_User\r\n");

    startBootExchange(service);
    emit serial.rawDataReceived(QByteArray(12, 'i'));
    // The twelve bytes stand for the bootloader's identifier and move the exchange to
    // HandshakeIdentity.
    QCOMPARE(service.bootProtocol()->state(), BootState::HandshakeIdentity);
    // Not found by the service's own detection (the exchange is under way),
    // but accepted by the boot protocol, which hands it over.
    emit serial.rawDataReceived("VK_boot\r\n");
    QCOMPARE(service.bootProtocol()->state(), BootState::HandshakeVersion);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().first().toString(), "VK_boot");
    QCOMPARE(service.deviceIdentity(), "VK_boot");
    // The expected type stays "VK" from the application word heard before the exchange.
    QCOMPARE(service.bootProtocol()->expectedType(), "VK");
}

// Signatures are normalised so indexOfSignal finds them on both the boot protocol and the service.
void TestDeviceService::bootSignalsAreRelayed_data()
{
    QTest::addColumn<QByteArray>("signal"); // normalised signature
    QTest::addColumn<QVariantList>("args");

    FirmwareInfo info;
    info.version = "RQ_M_K715_V3";
    info.fileSize = 4096;
    QTest::newRow("handshake") << QByteArray("bootHandshakeProgress(QString,QString)") << QVariantList{"Identity", "VK_boot"};
    QTest::newRow("loaded") << QByteArray("bootFirmwareLoaded(FirmwareInfo)") << QVariantList{QVariant::fromValue(info)};
    QTest::newRow("transfer") << QByteArray("bootTransferProgress(int,int,int)") << QVariantList{1, 2, 50};
    QTest::newRow("status") << QByteArray("bootUpgradeStatus(QString)") << QVariantList{"Sending finish command..."};
    QTest::newRow("finished") << QByteArray("bootUpgradeFinished(bool,QString)") << QVariantList{false, "Timeout: 3 transfer"};
    QTest::newRow("mode") << QByteArray("bootModeDetected(bool)") << QVariantList{true};
    QTest::newRow("reboot reply") << QByteArray("systemRebootReplyReceived()") << QVariantList{};
    QTest::newRow("version") << QByteArray("deviceVersionReceived(QString)") << QVariantList{"VK_M_K715_version1.0.3"};
}

// Each boot protocol signal is invoked directly through its meta method, and the service's signal
// of the same signature must fire once with the same arguments.
void TestDeviceService::bootSignalsAreRelayed()
{
    QFETCH(QByteArray, signal);
    QFETCH(QVariantList, args);

    SerialManager serial;
    DeviceService service(&serial);
    BootProtocol *boot = service.bootProtocol();
    const QMetaMethod source = boot->metaObject()->method(boot->metaObject()->indexOfSignal(signal));
    const QMetaMethod relay = service.metaObject()->method(service.metaObject()->indexOfSignal(signal));
    QVERIFY(source.isValid());
    QVERIFY(relay.isValid());
    QSignalSpy spy(&service, relay);

    // Three slots cover the longest signature, bootTransferProgress; unused slots stay empty
    // arguments, and each filled one points into args, which outlives the invoke.
    QGenericArgument a[3];
    for (int i = 0; i < args.size(); ++i)
        a[i] = QGenericArgument(args.at(i).typeName(), args.at(i).constData());
    QVERIFY(source.invoke(boot, Qt::DirectConnection, a[0], a[1], a[2]));

    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().size(), args.size());
    for (int i = 0; i < args.size(); ++i) {
        // FirmwareInfo is checked on its version and fileSize fields rather than compared as a
        // QVariant.
        if (args.at(i).userType() == qMetaTypeId<FirmwareInfo>()) {
            const FirmwareInfo got = spy.first().at(i).value<FirmwareInfo>();
            QCOMPARE(got.version, "RQ_M_K715_V3");
            QCOMPARE(got.fileSize, 4096);
        } else {
            QCOMPARE(spy.first().at(i), args.at(i));
        }
    }
}

// With "VK" expected, requestIdentity logs nothing while the debug log is off; once on, the sent
// request and the RQ_boot mismatch are both logged.
void TestDeviceService::bootLogReachesTheMainLog()
{
    SerialManager serial;
    QPointer<DeviceSimulator> device = plugDevice(serial);
    QVERIFY(device);
    DeviceService service(&serial);
    QSignalSpy log(&service, &DeviceService::deviceMainLog);
    service.bootProtocol()->setExpectedType("VK");

    service.bootProtocol()->requestIdentity();
    QCOMPARE(log.size(), 0); // only with the debug log on

    debugLogEnabled = true;
    service.bootProtocol()->requestIdentity();
    emit serial.rawDataReceived("RQ_boot\r\n");
    QVERIFY(log.contains({"[BOOT TX] VK_identity", QColor(Qt::blue), false, true, true}));
    // The mismatch line is red, where the sent request is blue.
    QVERIFY(log.contains({"[BOOT Detect] *** MISMATCH *** expected: VK, got: RQ", QColor(Qt::red), false, true, true}));
}

// The ESP32 enciphers with OpenSSL in the simulator; the service deciphers
// with our own AES.
void TestDeviceService::cameraTestThroughTheDevice()
{
    // The connect reply is the line "Camera connect:ok"; the test reply's "decrypted" object must
    // equal the profile's test data as JSON.
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial);
    QSignalSpy links(&service, &DeviceService::cameraConnectResponse);
    QSignalSpy tests(&service, &DeviceService::cameraTestResponse);
    QVERIFY(serial.openPort(device.portName(), SerialManager::DeviceBaudRate));

    service.uartProtocol()->sendCameraConnect();
    QTRY_COMPARE(links.size(), 1);
    QCOMPARE(links.first().first().toString(), "Camera connect:ok");
    service.uartProtocol()->sendCameraTest();
    QTRY_COMPARE(tests.size(), 1);

    const QJsonObject reply = tests.first().first().toJsonObject();
    QVERIFY(reply.value("msg").toString().startsWith("Test"));
    QCOMPARE(reply.value("decrypted").toObject(), device.profile().camera.testData.toJson());
}

// A QCoreApplication gives the event loop that QTRY_COMPARE and the simulated port rely on.
QTEST_GUILESS_MAIN(TestDeviceService)
#include "tst_deviceservice.moc"
