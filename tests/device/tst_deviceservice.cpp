#include "devicesimulator.h"
#include "simcipher.h"
#include "simulatedports.h"
#include "app/debugflags.h"
#include "device/deviceservice.h"
#include "device/esp32frames.h"
#include "device/uartprotocol.h"
#include "serial/serialmanager.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using Chunks = QList<QByteArray>;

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
    void cpuIdentifierFromTheDevice();
};

void TestDeviceService::cleanup()
{
    debugLogEnabled = false;
    SerialManager::setPortLister({});
}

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
    QTest::newRow("RQ before VK whatever the order in the text")
        << Chunks{"VK_User RQ_User"} << QStringList{"RQ_User"} << "RQ";
    QTest::newRow("user before boot") << Chunks{"RQ_boot VK_User"} << QStringList{"VK_User"} << "VK";
    QTest::newRow("word split over two chunks is not seen")
        << Chunks{"VK_Us", "er\r\n"} << QStringList{} << "";
    QTest::newRow("no word") << Chunks{"VK_M_K715_version1.0\r\n"} << QStringList{} << "";
}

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
    QCOMPARE(line.at(0).toString(), "[DeviceService] Device identity: RQ_boot, type: RQ");
    QCOMPARE(line.at(1).value<QColor>(), QColor(Qt::blue));
    QCOMPARE(line.at(2).toBool(), false);
    QCOMPARE(line.at(3).toBool(), true);
    QCOMPARE(line.at(4).toBool(), true);
}

void TestDeviceService::disconnection_data()
{
    QTest::addColumn<bool>("upgrading");
    QTest::addColumn<QStringList>("changes");

    QTest::newRow("outside an upgrade") << false << QStringList{"VK_User", ""};
    QTest::newRow("during an upgrade") << true << QStringList{"VK_User"};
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
}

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

void TestDeviceService::cpuIdentifierFromRawChunks()
{
    SerialManager serial;
    DeviceService service(&serial);
    QSignalSpy ids(&service, &DeviceService::cpuIdReceived);

    emit serial.rawDataReceived(QByteArray::fromHex("00ff0d0aABCDEF0123456789"));
    emit serial.rawDataReceived(QByteArray(13, 'x'));
    QCOMPARE(ids.size(), 1);
    QCOMPARE(ids.first().first().toString(), "00ff0d0aabcdef0123456789");
}

void TestDeviceService::cpuIdentifierFromTheDevice()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial);
    QSignalSpy ids(&service, &DeviceService::cpuIdReceived);
    QVERIFY(serial.openPort(device.portName(), 115200));

    service.uartProtocol()->sendDevIdQuery();
    QTRY_COMPARE(ids.size(), 1);
    const QString id = ids.first().first().toString();
    QCOMPARE(id, QString::fromLatin1(device.profile().cpuId.toHex()));
    QVERIFY(QRegularExpression("^[0-9a-f]{24}$").match(id).hasMatch());
}

QTEST_GUILESS_MAIN(TestDeviceService)
#include "tst_deviceservice.moc"
