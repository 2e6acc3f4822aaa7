#include "bootrig.h"
#include "app/debugflags.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using firmwareimages::header;
using firmwareimages::image;
using Chunks = QList<QByteArray>;

Q_DECLARE_METATYPE(BootState)

namespace {

constexpr qsizetype kImage = 6500; // four sectors, the last one short
const QByteArray kFourSectors = image(kImage);

QByteArray sectorOf(const QByteArray &bytes, int index)
{
    return firmware::sector(bytes, index);
}

} // namespace

class TestBootProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void firmwareInfoIsAMetaType();
    void loadFirmware_data();
    void loadFirmware();
    void refusedFileIsNeverSent_data();
    void refusedFileIsNeverSent();
    void rejectedHeaderIsLoggedAndKept();
    void loadFirmwareData_data();
    void loadFirmwareData();

    void startUpgrade_data();
    void startUpgrade();
    void startCommand_data();
    void startCommand();

    void rawHandler_data();
    void rawHandler();
    void lineHandler_data();
    void lineHandler();
    void transferActsOncePerReply_data();
    void transferActsOncePerReply();

    void timeouts_data();
    void timeouts();
    void cancelUpgrade_data();
    void cancelUpgrade();
    void queries_data();
    void queries();

    void diagnosticLines_data();
    void diagnosticLines();
    void noDiagnosticsWithoutDebugLog();

private:
    void writeFile(const QString &path, const QByteArray &bytes);
    QTemporaryDir m_dir;
};

void TestBootProtocol::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // No scan of the machine's ports: the rig opens its own pty by path.
    SerialManager::setPortLister([] { return QList<PortEntry>{}; });
}

void TestBootProtocol::cleanup()
{
    debugLogEnabled = false;
}

void TestBootProtocol::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void TestBootProtocol::firmwareInfoIsAMetaType()
{
    BootRig rig;
    const QMetaType type = QMetaType::fromName("FirmwareInfo");
    QVERIFY(type.isValid());
    FirmwareInfo info;
    info.version = "VK_1";
    info.fileSize = 300;
    const QVariant variant = QVariant::fromValue(info);
    QCOMPARE(variant.metaType(), type);
    QCOMPARE(variant.value<FirmwareInfo>().version, "VK_1");
    QCOMPARE(variant.value<FirmwareInfo>().fileSize, 300);
}

void TestBootProtocol::loadFirmware_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: no such file
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QStringList>("events"); // "%path" stands for the file
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("sectors");

    QTest::newRow("no such file") << QByteArray() << false
                                  << QStringList{"status:Failed to open firmware file: %path"} << "" << 0;
    QTest::newRow("255 bytes") << image(256).left(255) << false
                               << QStringList{"status:Firmware file too small (missing header)"} << "" << 0;
    QTest::newRow("256 bytes: header alone")
        << image(256) << true
        << QStringList{"loaded:VK_M_K715_V1.2.0:256", "status:Firmware loaded: 256 bytes"} << "" << 0;
    QTest::newRow("2305 bytes") << image(2305, "RQ_M_K715_V2") << true
                                << QStringList{"loaded:RQ_M_K715_V2:2305", "status:Firmware loaded: 2305 bytes"}
                                << "" << 2;
    QTest::newRow("binsize that disagrees with the file")
        << header("NORV", "VK_M_K715", "VK_9", 1) + QByteArray(3000, 'b') << true
        << QStringList{"loaded:VK_9:3256", "status:Firmware loaded: 3256 bytes"} << "" << 2;
    QTest::newRow("wrong logo") << header("NORW", "VK_M_K715", "VK_1") + "body" << false
                                << QStringList{"status:Failed to parse firmware header"}
                                << "[Firmware Header] Invalid logo: NORW" << 0;
    QTest::newRow("empty logo") << header("", "VK_M_K715", "VK_1") << false
                                << QStringList{"status:Failed to parse firmware header"}
                                << "[Firmware Header] Invalid logo: " << 0;
    QTest::newRow("wrong type") << header("NORV", "VK_M_K716", "VK_1") << false
                                << QStringList{"status:Failed to parse firmware header"}
                                << "[Firmware Header] Invalid type: VK_M_K716" << 0;
    QTest::newRow("lower-case vk") << header("NORV", "VK_M_K715", "vk_M_K715_V1") << false
                                   << QStringList{"status:Failed to parse firmware header"}
                                   << "[Firmware Header] Invalid version prefix: vk_M_K715_V1" << 0;
}

void TestBootProtocol::loadFirmware()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loaded);
    QFETCH(QStringList, events);
    QFETCH(QString, warning);

    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".bin");
    if (!bytes.isEmpty())
        writeFile(path, bytes);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

    BootRig rig;
    QCOMPARE(rig.boot.loadFirmware(path), loaded);
    QCOMPARE(rig.events, events.replaceInStrings("%path", path));
    QTEST(rig.boot.totalSectors(), "sectors");
    QCOMPARE(rig.boot.firmwareData(), loaded ? bytes : QByteArray());
    QCOMPARE(rig.boot.firmwareInfo().fileSize, loaded ? bytes.size() : 0);
}

// A refused file leaves the image loaded before as it was, and only that
// image ever reaches the device.
void TestBootProtocol::refusedFileIsNeverSent_data()
{
    QTest::addColumn<QByteArray>("refused"); // empty: no such file
    QTest::addColumn<bool>("loadedBefore");

    const QByteArray badHeader = header("NORV", "VK_M_K715", "XX_1") + QByteArray(4000, 'r');
    QTest::newRow("unreadable, nothing before") << QByteArray() << false;
    QTest::newRow("too small, nothing before") << QByteArray(200, 'r') << false;
    QTest::newRow("bad header, nothing before") << badHeader << false;
    QTest::newRow("unreadable after a good image") << QByteArray() << true;
    QTest::newRow("too small after a good image") << QByteArray(200, 'r') << true;
    QTest::newRow("bad header after a good image") << badHeader << true;
}

void TestBootProtocol::refusedFileIsNeverSent()
{
    QFETCH(QByteArray, refused);
    QFETCH(bool, loadedBefore);

    const QByteArray good = image(4352, "VK_M_K715_GOOD");
    const QString goodPath = m_dir.filePath("good.bin");
    const QString refusedPath = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".bin");
    writeFile(goodPath, good);
    if (!refused.isEmpty())
        writeFile(refusedPath, refused);
    if (refused.startsWith("NORV"))
        QTest::ignoreMessage(QtWarningMsg, "[Firmware Header] Invalid version prefix: XX_1");

    BootRig rig;
    QVERIFY(rig.open());
    if (loadedBefore)
        QVERIFY(rig.boot.loadFirmware(goodPath));
    QVERIFY(!rig.boot.loadFirmware(refusedPath));
    rig.forget();

    if (!loadedBefore) {
        QCOMPARE(rig.boot.firmwareData(), QByteArray());
        QCOMPARE(rig.boot.totalSectors(), 0);
        rig.boot.startUpgrade();
        QCOMPARE(rig.events, QStringList{"status:No firmware loaded"});
        QCOMPARE(rig.boot.state(), BootState::Idle);
        QCOMPARE(rig.sent(), QByteArray());
        return;
    }

    QCOMPARE(rig.boot.firmwareData(), good);
    QCOMPARE(rig.boot.firmwareInfo().version, "VK_M_K715_GOOD");
    QCOMPARE(rig.boot.firmwareInfo().fileSize, 4352);
    QCOMPARE(rig.boot.totalSectors(), 2);

    // Everything sent after the start command is the good image, once.
    rig.boot.startUpgrade();
    rig.receive(BootRig::DeviceId);
    rig.receive("VK_boot\r\n");
    rig.receive(BootRig::VersionLine);
    QCOMPARE(rig.sent(), "VK_Dev_IDVK_identityVK_version" + BootRig::startCommand(4352));
    QByteArray image;
    for (const char *reply : {"update_vkxx\r\n", "ack_vkxx\r\n", "ack_vkxx\r\n"}) {
        rig.receive(reply);
        image += rig.sent();
    }
    QCOMPARE(image, good + "VK_end");
}

void TestBootProtocol::rejectedHeaderIsLoggedAndKept()
{
    debugLogEnabled = true;
    BootRig rig;
    FirmwareInfo info;
    info.fileSize = 5;
    QTest::ignoreMessage(QtWarningMsg, "[Firmware Header] Invalid type: VK_M_K7");
    QVERIFY(!rig.boot.parseFirmwareHeader(header("NORV", "VK_M_K7", "VK_3", 70000, 65535), info));
    QCOMPARE(rig.logs, QStringList{"[Firmware Header] logo: NORV, type: VK_M_K7, version: VK_3, "
                                   "binsize: 70000, crc: 65535|#0000ff"});
    QCOMPARE(info.type, "VK_M_K7");
    QCOMPARE(info.version, "VK_3");
    QCOMPARE(info.binSize, 70000u);
    QCOMPARE(info.crc, quint16(65535));
    QCOMPARE(info.fileSize, 5);
}

void TestBootProtocol::loadFirmwareData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expectedType");
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<QString>("logo");
    QTest::addColumn<QString>("version");
    QTest::addColumn<quint32>("binSize");
    QTest::addColumn<quint16>("crc");
    QTest::addColumn<int>("sectors");
    QTest::addColumn<bool>("defaults");

    const QByteArray broken = header("NORV", "VK_M_K715", "1.0.3") + QByteArray(2000, 'b');
    QTest::newRow("good header is read")
        << image(4352, "RQ_M_K715_V7") << "VK" << "VK" << "NORV" << "RQ_M_K715_V7" << 4096u
        << quint16(0x1234) << 2 << false;
    QTest::newRow("broken header: defaults with the device type")
        << broken << "" << "VK" << "NORV" << "VK_M_K715_1.0.3" << 2256u << quint16(0) << 1 << true;
    QTest::newRow("broken header: the expected type first")
        << broken << "RQ" << "VK" << "NORV" << "RQ_M_K715_1.0.3" << 2256u << quint16(0) << 1 << true;
    QTest::newRow("broken header, no type known") << broken << "" << "" << "NORV" << "_M_K715_1.0.3"
                                                  << 2256u << quint16(0) << 1 << true;
    QTest::newRow("shorter than a header") << QByteArray(100, 'x') << "" << "RQ" << "NORV"
                                           << "RQ_M_K715_1.0.3" << 100u << quint16(0) << 0 << true;
}

void TestBootProtocol::loadFirmwareData()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expectedType);
    QFETCH(QString, deviceType);
    QFETCH(QString, version);
    QFETCH(bool, defaults);

    BootRig rig;
    rig.boot.setExpectedType(expectedType);
    rig.boot.setDeviceType(deviceType);
    if (defaults) {
        if (data.size() >= 256)
            QTest::ignoreMessage(QtWarningMsg, "[Firmware Header] Invalid version prefix: 1.0.3");
        QTest::ignoreMessage(QtWarningMsg, "[BOOT] Failed to parse firmware header, using defaults");
    }
    rig.boot.loadFirmwareData(data, "1.0.3");

    // Downloads report the record only, no status text.
    QCOMPARE(rig.events, QStringList{QStringLiteral("loaded:%1:%2").arg(version).arg(data.size())});
    const FirmwareInfo info = rig.boot.firmwareInfo();
    QTEST(info.logo, "logo");
    QCOMPARE(info.type, "VK_M_K715");
    QCOMPARE(info.version, version);
    QTEST(info.binSize, "binSize");
    QTEST(info.crc, "crc");
    QCOMPARE(info.fileSize, data.size());
    QTEST(rig.boot.totalSectors(), "sectors");
    QCOMPARE(rig.boot.firmwareData(), data);
}

void TestBootProtocol::startUpgrade_data()
{
    QTest::addColumn<QByteArray>("image"); // empty: none loaded
    QTest::addColumn<QString>("expectedType");
    QTest::addColumn<BootState>("state");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("armed");

    QTest::newRow("no image") << QByteArray() << "" << BootState::Idle << QByteArray()
                              << QStringList{"status:No firmware loaded"} << 0;
    QTest::newRow("image for another type")
        << image(4352, "RQ_M_K715_V1") << "VK" << BootState::Error << QByteArray()
        << QStringList{"finished:false:Firmware identity mismatch"} << 0;
    QTest::newRow("no expected type: no check")
        << image(4352, "RQ_M_K715_V1") << "" << BootState::HandshakeDeviceId << QByteArray("VK_Dev_ID")
        << QStringList{"status:Starting upgrade: requesting device ID..."} << 5000;
    QTest::newRow("matching type") << image(4352, "RQ_M_K715_V1") << "RQ" << BootState::HandshakeDeviceId
                                   << QByteArray("VK_Dev_ID")
                                   << QStringList{"status:Starting upgrade: requesting device ID..."} << 5000;
}

void TestBootProtocol::startUpgrade()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, expectedType);

    BootRig rig;
    QVERIFY(rig.open());
    if (!image.isEmpty())
        rig.boot.loadFirmwareData(image, "1");
    rig.boot.setExpectedType(expectedType);
    rig.events.clear();

    rig.boot.startUpgrade();
    QTEST(rig.boot.state(), "state");
    QTEST(rig.sent(), "sent");
    QTEST(rig.events, "events");
    QTEST(rig.armed(), "armed");
}

void TestBootProtocol::startCommand_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expectedType");
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("100000 bytes, device type") << 100000 << "" << "VK"
                                               << QByteArray("0x000185A0VK_M_K715_version0.99");
    QTest::newRow("the expected type goes first") << 100000 << "RQ" << "VK"
                                                  << QByteArray("0x000185A0RQ_M_K715_version0.99");
    QTest::newRow("header alone") << 256 << "" << "RQ" << QByteArray("0x00000000RQ_M_K715_version0.99");
}

void TestBootProtocol::startCommand()
{
    QFETCH(int, size);
    QFETCH(QString, expectedType);
    QFETCH(QString, deviceType);
    QFETCH(QByteArray, command);

    BootRig rig;
    QVERIFY(rig.open());
    rig.boot.setDeviceType(deviceType);
    rig.boot.setExpectedType(expectedType);
    QCOMPARE(rig.walk("Version", image(size, "RQ_M_K715_V1")), BootState::HandshakeVersion);

    rig.receive(BootRig::VersionLine);
    QCOMPARE(rig.sent(), command);
    QCOMPARE(rig.boot.state(), BootState::BootReadyForTransfer);
    QCOMPARE(rig.events, QStringList({"handshake:Version=VK_M_K715_version1.0.3",
                                      QStringLiteral("status:Sending firmware size: %1 bytes").arg(size - 256)}));
    QCOMPARE(rig.armed(), 15000);
}

// The raw handler alone, chunk by chunk, from a point of the exchange.
void TestBootProtocol::rawHandler_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("expectedType");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Chunks>("sent"); // per chunk
    QTest::addColumn<BootState>("state");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("armed");
    QTest::addColumn<QString>("warning");

    const QByteArray id = BootRig::DeviceId;
    const QByteArray two = image(4352);
    const QByteArray start = BootRig::startCommand(kImage);
    const QString sizeStatus = QStringLiteral("status:Sending firmware size: %1 bytes").arg(kImage - 256);

    QTest::newRow("identifier split 5 + 7")
        << kFourSectors << "DeviceId" << "" << Chunks{id.left(5), id.mid(5)} << Chunks{"", "VK_identity"}
        << BootState::HandshakeIdentity << QStringList{"handshake:Device ID=0d0a00ff3a1b2c3d4e5f6071"} << 5000 << "";
    QTest::newRow("15 bytes leave 3 for the identity step")
        << kFourSectors << "DeviceId" << "" << Chunks{id + "VK_", "boot"} << Chunks{"VK_identity", "VK_version"}
        << BootState::HandshakeVersion
        << QStringList{"handshake:Device ID=0d0a00ff3a1b2c3d4e5f6071", "identity:VK_boot", "handshake:Identity=VK_boot"}
        << 5000 << "";
    QTest::newRow("VK_boot goes with the byte after it")
        << kFourSectors << "Identity" << "" << Chunks{"VK_bootX", "123456789", "0"}
        << Chunks{"VK_version", "", start} << BootState::BootReadyForTransfer
        << QStringList{"identity:VK_boot", "handshake:Identity=VK_boot", "handshake:Version=1234567890", sizeStatus}
        << 15000 << "";
    QTest::newRow("VK_boot wins over RQ_boot")
        << kFourSectors << "Identity" << "" << Chunks{"RQ_boot VK_boot\n"} << Chunks{"VK_version"}
        << BootState::HandshakeVersion << QStringList{"identity:VK_boot", "handshake:Identity=VK_boot"} << 5000 << "";
    QTest::newRow("boot word of another type")
        << kFourSectors << "Identity" << "VK" << Chunks{"RQ_boot\r\n"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Firmware identity mismatch"} << 0 << "";
    QTest::newRow("other words keep the identity step waiting")
        << kFourSectors << "Identity" << "" << Chunks{"VK_User\r\n", "hello"} << Chunks{"", ""}
        << BootState::HandshakeIdentity << QStringList{} << 5000 << "";
    QTest::newRow("nine version bytes wait, the tenth completes them")
        << kFourSectors << "Version" << "" << Chunks{"VK_M_K71", "5_"} << Chunks{"", start}
        << BootState::BootReadyForTransfer << QStringList{"handshake:Version=VK_M_K715_", sizeStatus} << 15000 << "";
    QTest::newRow("noise before update_vkxx is kept")
        << kFourSectors << "ReadyRaw" << "" << Chunks{QByteArray(51, 'n') + "update_v", "kxx"}
        << Chunks{"", sectorOf(kFourSectors, 0)} << BootState::BootTransferring
        << QStringList{"status:Device ready for firmware transfer"} << 15000
        << "[BOOT] Unexpected response in BootReadyForTransfer: " + QString(51, 'n') + "update_v";
    QTest::newRow("two acks in one chunk act one at a time")
        << kFourSectors << "Transfer0" << "" << Chunks{"ack_vkxxack_vkxx", "x"}
        << Chunks{sectorOf(kFourSectors, 1), sectorOf(kFourSectors, 2)} << BootState::BootTransferring
        << QStringList{"transfer:1/4:25", "status:Transferring... (25%)", "transfer:2/4:50",
                       "status:Transferring... (50%)"}
        << 15000 << "";
    QTest::newRow("fail during the transfer")
        << kFourSectors << "Transfer2" << "" << Chunks{"xxfail_vkxx"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Transfer failed: 2"} << 0 << "";
    QTest::newRow("noise while transferring is dropped")
        << kFourSectors << "Transfer0" << "" << Chunks{QByteArray(96, 'n') + "ack_v", "kxx"} << Chunks{"", ""}
        << BootState::BootTransferring << QStringList{} << 15000
        << "[BOOT] Unexpected response in BootTransferring: " + QString(96, 'n') + "ack_v";
    QTest::newRow("header-only image: first ack ends the transfer")
        << image(256) << "ReadyRaw" << "" << Chunks{"update_vkxx", "ack_vkxx"} << Chunks{image(256), "VK_end"}
        << BootState::BootFinishing
        << QStringList{"status:Device ready for firmware transfer", "status:Sending finish command..."} << 5000 << "";
    QTest::newRow("4352-byte image: one progress signal, then VK_end")
        << two << "ReadyRaw" << "" << Chunks{"update_vkxx", "ack_vkxx", "ack_vkxx"}
        << Chunks{sectorOf(two, 0), sectorOf(two, 1), "VK_end"} << BootState::BootFinishing
        << QStringList{"status:Device ready for firmware transfer", "transfer:1/2:50", "status:Transferring... (50%)",
                       "status:Sending finish command..."}
        << 5000 << "";
    QTest::newRow("image accepted") << kFourSectors << "Finishing" << "" << Chunks{"end_vkxx\r\n"} << Chunks{""}
                                    << BootState::Idle << QStringList{"finished:true:Upgrade completed successfully"}
                                    << 0 << "";
    QTest::newRow("image check failed") << kFourSectors << "Finishing" << "" << Chunks{"fail_vkxx"} << Chunks{""}
                                        << BootState::Error
                                        << QStringList{"finished:false:Upgrade failed: CRC verification error"} << 0
                                        << "";
    QTest::newRow("noise before end_vkxx is kept")
        << kFourSectors << "Finishing" << "" << Chunks{QByteArray(51, 'n') + "end_v", "kxx"} << Chunks{"", ""}
        << BootState::Idle << QStringList{"finished:true:Upgrade completed successfully"} << 0
        << "[BOOT] Unexpected response in BootFinishing: " + QString(51, 'n') + "end_v";
    QTest::newRow("nothing moves after an error")
        << kFourSectors << "Error" << "" << Chunks{"ack_vkxx", "end_vkxx"} << Chunks{"", ""} << BootState::Error
        << QStringList{} << 0 << "";
}

void TestBootProtocol::rawHandler()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, from);
    QFETCH(QString, expectedType);
    QFETCH(Chunks, chunks);
    QFETCH(Chunks, sent);
    QFETCH(QString, warning);

    BootRig rig;
    QVERIFY(rig.open());
    rig.boot.setExpectedType(expectedType);
    rig.walk(from, image);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

    for (int i = 0; i < chunks.size(); ++i) {
        rig.boot.handleRawData(chunks.at(i));
        QCOMPARE(rig.sent(), sent.at(i));
    }
    QTEST(rig.boot.state(), "state");
    QTEST(rig.events, "events");
    QTEST(rig.armed(), "armed");
}

// Chunks as the system delivers them, whole and then as lines: what only
// the line handler acts on.
void TestBootProtocol::lineHandler_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Chunks>("sent"); // per chunk
    QTest::addColumn<BootState>("state");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("armed");

    const QByteArray id = BootRig::DeviceId;
    QTest::newRow("an empty line acknowledges")
        << "Transfer0" << Chunks{"\r\n"} << Chunks{sectorOf(kFourSectors, 1)} << BootState::BootTransferring
        << QStringList{"transfer:1/4:25", "status:Transferring... (25%)"} << 15000;
    QTest::newRow("the application's word fails the identity step")
        << "Identity" << Chunks{"VK_User\r\n"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Invalid identity response: VK_User"} << 0;
    QTest::newRow("a short version is taken from its line")
        << "Version" << Chunks{"V1.0\r\n"} << Chunks{BootRig::startCommand(kImage)} << BootState::BootReadyForTransfer
        << QStringList{"handshake:Version=V1.0",
                       QStringLiteral("status:Sending firmware size: %1 bytes").arg(kImage - 256)}
        << 10000;
    QTest::newRow("anything but update_vkxx fails the start")
        << "ReadyRaw" << Chunks{"busy\r\n"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Device not ready: busy"} << 0;
    QTest::newRow("other text while transferring is ignored")
        << "Transfer0" << Chunks{"hello\r\n"} << Chunks{""} << BootState::BootTransferring << QStringList{} << 15000;
    QTest::newRow("anything but the verdict fails the finish")
        << "Finishing" << Chunks{"hello\r\n"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Unexpected finish response: hello"} << 0;
    QTest::newRow("ack taken whole, fail taken as its line")
        << "Transfer0" << Chunks{"ack_vkxx\r\nfail_vkxx\r\n"} << Chunks{sectorOf(kFourSectors, 1)}
        << BootState::Error
        << QStringList{"transfer:1/4:25", "status:Transferring... (25%)", "finished:false:Transfer failed1"} << 0;
    QTest::newRow("no line judges the identifier")
        << "DeviceId" << Chunks{"abc\r\n"} << Chunks{""} << BootState::HandshakeDeviceId << QStringList{} << 5000;
    QTest::newRow("identifier with CR LF inside, split")
        << "DeviceId" << Chunks{id.left(5), id.mid(5)} << Chunks{"", "VK_identity"} << BootState::HandshakeIdentity
        << QStringList{"handshake:Device ID=0d0a00ff3a1b2c3d4e5f6071"} << 5000;
    QTest::newRow("identifier with CR LF inside, whole, then the identity")
        << "DeviceId" << Chunks{id, "VK_boot\r\n"} << Chunks{"VK_identity", "VK_version"}
        << BootState::HandshakeVersion
        << QStringList{"handshake:Device ID=0d0a00ff3a1b2c3d4e5f6071", "identity:VK_boot", "handshake:Identity=VK_boot"}
        << 5000;
    QTest::newRow("a version line split after ten bytes is read once")
        << "Version" << Chunks{"VK_M_K715_ver", "sion1.0.3\r\n", "update_vkxx\r\n"}
        << Chunks{BootRig::startCommand(kImage), "", sectorOf(kFourSectors, 0)} << BootState::BootTransferring
        << QStringList{"handshake:Version=VK_M_K715_ver",
                       QStringLiteral("status:Sending firmware size: %1 bytes").arg(kImage - 256),
                       "status:Device ready for firmware transfer"}
        << 15000;
}

void TestBootProtocol::lineHandler()
{
    QFETCH(QString, from);
    QFETCH(Chunks, chunks);
    QFETCH(Chunks, sent);

    BootRig rig;
    QVERIFY(rig.open());
    rig.walk(from, kFourSectors);
    for (int i = 0; i < chunks.size(); ++i) {
        rig.receive(chunks.at(i));
        QCOMPARE(rig.sent(), sent.at(i));
    }
    QTEST(rig.boot.state(), "state");
    QTEST(rig.events, "events");
    QTEST(rig.armed(), "armed");
}

// A whole exchange against a scripted bootloader: every reply, however it
// is framed and cut into chunks, moves the exchange exactly one step.
void TestBootProtocol::transferActsOncePerReply_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<QString>("cut"); // whole, "split": line end in a chunk of its own, "bytes"

    for (const auto &[name, end] : {std::pair{"CR LF", QByteArray("\r\n")}, std::pair{"LF", QByteArray("\n")},
                                    std::pair{"CR", QByteArray("\r")}, std::pair{"none", QByteArray()}}) {
        QTest::addRow("%s, whole replies", name) << end << "whole";
        QTest::addRow("%s, line end in the next chunk", name) << end << "split";
        QTest::addRow("%s, byte by byte", name) << end << "bytes";
    }
}

void TestBootProtocol::transferActsOncePerReply()
{
    QFETCH(QByteArray, lineEnd);
    QFETCH(QString, cut);

    const QByteArray fw = image(4353); // three sectors, the last of one byte
    BootRig rig;
    QVERIFY(rig.open());
    rig.boot.loadFirmwareData(fw, "1");
    rig.events.clear();

    const auto reply = [&](const QByteArray &text) {
        const QByteArray bytes = text + lineEnd;
        if (cut == "whole") {
            rig.receive(bytes);
        } else if (cut == "split") {
            rig.receive(text);
            rig.receive(lineEnd);
        } else {
            for (char c : bytes)
                rig.receive(QByteArray(1, c));
        }
    };

    QList<QByteArray> out;
    rig.boot.startUpgrade();
    for (int step = 0; step < 20 && rig.boot.state() != BootState::Idle && rig.boot.state() != BootState::Error;
         ++step) {
        const QByteArray sent = rig.sent();
        out << sent;
        if (sent == "VK_Dev_ID")
            reply(BootRig::DeviceId); // binary: no line end of its own
        else if (sent == "VK_identity")
            reply("VK_boot");
        else if (sent == "VK_version")
            reply("VK_M_K715_version1.0.3");
        else if (sent.startsWith("0x"))
            reply("update_vkxx");
        else if (sent == "VK_end")
            reply("end_vkxx");
        else if (!sent.isEmpty())
            reply("ack_vkxx");
        else
            break;
    }

    QCOMPARE(out, QList<QByteArray>({"VK_Dev_ID", "VK_identity", "VK_version", BootRig::startCommand(4353),
                                     sectorOf(fw, 0), sectorOf(fw, 1), sectorOf(fw, 2), "VK_end"}));
    QCOMPARE(rig.boot.state(), BootState::Idle);
    QCOMPARE(rig.events.filter(QRegularExpression("^(transfer|finished|identity)")),
             QStringList({"identity:VK_boot", "transfer:1/3:33", "transfer:2/3:66",
                          "finished:true:Upgrade completed successfully"}));
}

void TestBootProtocol::timeouts_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("armed");
    QTest::addColumn<QString>("finished");
    QTest::addColumn<BootState>("state");

    QTest::newRow("device id") << "DeviceId" << 5000 << "false:Timeout: Device ID request" << BootState::Error;
    QTest::newRow("identity") << "Identity" << 5000 << "false:Timeout: Identity confirmation" << BootState::Error;
    QTest::newRow("version") << "Version" << 5000 << "false:Timeout: Version request" << BootState::Error;
    QTest::newRow("transfer ready, raw") << "ReadyRaw" << 15000 << "false:Timeout: Waiting for transfer ready"
                                         << BootState::Error;
    QTest::newRow("transfer ready, line") << "ReadyLine" << 10000 << "false:Timeout: Waiting for transfer ready"
                                          << BootState::Error;
    QTest::newRow("sector 0") << "Transfer0" << 15000 << "false:Timeout: 0 transfer" << BootState::Error;
    QTest::newRow("sector 2") << "Transfer2" << 15000 << "false:Timeout: 2 transfer" << BootState::Error;
    QTest::newRow("silence after VK_end") << "Finishing" << 5000
                                          << "true:Upgrade completed successfully (device rebooting)"
                                          << BootState::Idle;
    QTest::newRow("finish with sectors left") << "FinishingReplaced" << 5000 << "false:Timeout: Finish confirmation"
                                              << BootState::Error;
    QTest::newRow("idle") << "Idle" << 0 << "false:Timeout: Unknown state" << BootState::Error;
    QTest::newRow("error") << "Error" << 0 << "false:Timeout: Unknown state" << BootState::Error;
}

void TestBootProtocol::timeouts()
{
    QFETCH(QString, at);
    QFETCH(QString, finished);

    BootRig rig;
    QVERIFY(rig.open());
    if (at == "FinishingReplaced") {
        rig.walk("Finishing", kFourSectors);
        // A larger image taken in while the verdict is awaited.
        rig.boot.loadFirmwareData(image(20000), "1");
        rig.events.clear();
    } else {
        rig.walk(at, kFourSectors);
    }
    QTEST(rig.armed(), "armed");

    QVERIFY(QMetaObject::invokeMethod(&rig.boot, "onBootTimeout"));
    QCOMPARE(rig.events, QStringList{"finished:" + finished});
    QTEST(rig.boot.state(), "state");
    QCOMPARE(rig.armed(), 0);
    QCOMPARE(rig.sent(), QByteArray()); // no retries
}

void TestBootProtocol::cancelUpgrade_data()
{
    QTest::addColumn<QString>("at");
    QTest::newRow("idle") << "Idle";
    QTest::newRow("transferring") << "Transfer2";
    QTest::newRow("after an error") << "Error";
}

void TestBootProtocol::cancelUpgrade()
{
    QFETCH(QString, at);
    BootRig rig;
    QVERIFY(rig.open());
    rig.walk(at, kFourSectors);

    rig.boot.cancelUpgrade();
    QCOMPARE(rig.events, QStringList{"finished:false:Upgrade cancelled by user"});
    QCOMPARE(rig.boot.state(), BootState::Idle);
    QCOMPARE(rig.armed(), 0);
    QCOMPARE(rig.boot.currentSector(), 0);
    QCOMPARE(rig.sent(), QByteArray());
}

void TestBootProtocol::queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expectedType");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("bootloader answers") << "identity" << "" << Chunks{"VK_boot\r\n"}
                                        << QStringList{"identity:VK_boot", "mode:true"};
    QTest::newRow("bootloader of the expected type") << "identity" << "RQ" << Chunks{"RQ_boot\n"}
                                                     << QStringList{"identity:RQ_boot", "mode:true"};
    QTest::newRow("bootloader of another type")
        << "identity" << "VK" << Chunks{"RQ_boot\r\n"}
        << QStringList{"mode:false", "finished:false:Firmware identity mismatch"};
    QTest::newRow("reboot reply") << "identity" << "" << Chunks{"VK_reset\r\n"} << QStringList{"reset"};
    QTest::newRow("application firmware") << "identity" << "" << Chunks{"VK_User\r\n"} << QStringList{"mode:false"};
    QTest::newRow("only the next chunk is judged")
        << "identity" << "" << Chunks{"x", "VK_boot\r\n"} << QStringList{"mode:false"};
    QTest::newRow("version line") << "version" << "" << Chunks{"VK_M_K715_version1.2.0\r\n"}
                                  << QStringList{"version:VK_M_K715_version1.2.0"};
    QTest::newRow("type word only") << "version" << "" << Chunks{"RQ_M_K715\r\n"} << QStringList{"version:RQ_M_K715"};
    QTest::newRow("other traffic leaves it pending")
        << "version" << "" << Chunks{"VK_User\r\n", "K715 version 2\r\n", "VK_M_again\r\n"}
        << QStringList{"version:K715 version 2"};
}

void TestBootProtocol::queries()
{
    QFETCH(QString, query);
    QFETCH(QString, expectedType);
    QFETCH(Chunks, chunks);

    BootRig rig;
    QVERIFY(rig.open());
    rig.boot.setExpectedType(expectedType);
    if (query == "identity")
        rig.boot.requestIdentity();
    else
        rig.boot.requestVersion();
    QCOMPARE(rig.sent(), query == "identity" ? "VK_identity" : "VK_version");

    for (const QByteArray &chunk : chunks)
        rig.receive(chunk);
    QTEST(rig.events, "events");
    QCOMPARE(rig.boot.state(), BootState::Idle);
}

void TestBootProtocol::diagnosticLines_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("expectedType");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QString>("line"); // text|colour

    QTest::newRow("start") << "Start" << "" << Chunks{}
                           << "[BOOT] startUpgrade: firmwareVersion: VK_M_K715_V1.2.0\nfwIdentity: VK\n"
                              "expectedDeviceType: \ndeviceType: VK|#0000ff";
    QTest::newRow("command") << "Start" << "" << Chunks{} << "[BOOT TX] VK_Dev_ID|#0000ff";
    QTest::newRow("raw identity step") << "Identity" << "VK" << Chunks{"VK_b"}
                                       << "[BOOT RAW] HandshakeIdentity, expectedType: VK|#0000ff";
    QTest::newRow("raw identity mismatch") << "Identity" << "VK" << Chunks{"RQ_boot"}
                                           << "[BOOT RAW] *** IDENTITY MISMATCH *** expected: VK, got: RQ|#ff0000";
    QTest::newRow("line identity step")
        << "Identity" << "VK" << Chunks{"VK_User\r\n"}
        << "[BOOT] HandshakeIdentity response: VK_User, expectedType: VK, currentDeviceType: VK|#0000ff";
    QTest::newRow("line received") << "Transfer0" << "" << Chunks{"hello\r\n"} << "[BOOT RX] hello (state: 5)|#0000ff";
    QTest::newRow("start command")
        << "Version" << "" << Chunks{BootRig::VersionLine}
        << QStringLiteral("[BOOT] Firmware start command: %1, cmdType: VK, headerType: VK_M_K715, size: %2|#0000ff")
               .arg(QString(BootRig::startCommand(kImage)))
               .arg(kImage - 256);
    QTest::newRow("sector refused") << "Transfer2" << "" << Chunks{"fail_vkxx"}
                                    << "[BOOT RX] FAIL received for sector 2|#ff0000";
    QTest::newRow("detected") << "Query" << "VK" << Chunks{"VK_boot"}
                              << "[BOOT Detect] Mode detected: VK_boot, expectedType: VK|#0000ff";
    QTest::newRow("detected mismatch") << "Query" << "VK" << Chunks{"RQ_boot"}
                                       << "[BOOT Detect] *** MISMATCH *** expected: VK, got: RQ|#ff0000";
}

void TestBootProtocol::diagnosticLines()
{
    QFETCH(QString, at);
    QFETCH(QString, expectedType);
    QFETCH(Chunks, chunks);
    QFETCH(QString, line);

    BootRig rig;
    QVERIFY(rig.open());
    rig.boot.setExpectedType(expectedType);
    if (at == "Start" || at == "Query") {
        rig.boot.loadFirmwareData(kFourSectors, "1");
    } else {
        rig.walk(at, kFourSectors);
    }
    debugLogEnabled = true;
    if (at == "Start")
        rig.boot.startUpgrade();
    if (at == "Query")
        rig.boot.requestIdentity();
    for (const QByteArray &chunk : chunks)
        rig.receive(chunk);
    QVERIFY2(rig.logs.contains(line), qPrintable(rig.logs.join("\n---\n")));
}

void TestBootProtocol::noDiagnosticsWithoutDebugLog()
{
    BootRig rig;
    QVERIFY(rig.open());
    rig.boot.requestIdentity();
    rig.receive("VK_boot\r\n");
    rig.walk("Finishing", kFourSectors);
    rig.receive("end_vkxx\r\n");
    QCOMPARE(rig.events.last(), "finished:true:Upgrade completed successfully");
    QCOMPARE(rig.logs, QStringList());
}

QTEST_GUILESS_MAIN(TestBootProtocol)
#include "tst_bootprotocol.moc"
