/*
 * Tests BootProtocol through a BootRig: loading and checking firmware files and data, the start of
 * an upgrade, each step of the session exchange, timeouts, cancelling, mode and version queries,
 * and debug log lines. Most tests walk the rig to a named point of the exchange, feed replies in
 * chosen reads, then compare the bytes sent, the state, the recorded events and the armed reply
 * timer. One test runs a whole exchange against a scripted bootloader in many read splittings and
 * requires the same record each time. The debugLogEnabled flag is global and is turned off again
 * after every test.
 */
#include "bootrig.h"
#include "core/common/debugflags.h"
#include "firetimer.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QtTest>

#include <functional>

using firmwareimages::header;
using firmwareimages::image;
using Chunks = QList<QByteArray>;

Q_DECLARE_METATYPE(BootState)

namespace {

// The sector counts in these tests fit 2048 bytes per sector after the 256-byte header, with
// sector 0 also carrying the header: 6500 − 256 = 6244 gives three full sectors and one of 100
// bytes.
constexpr qsizetype kImage = 6500; // four sectors, the last one short
const QByteArray kFourSectors = image(kImage);

// The bytes the protocol sends for sector index, used to build the expected output.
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

    void session_data();
    void session();
    void exchangeIsTheSameWhateverTheReads_data();
    void exchangeIsTheSameWhateverTheReads();

    void timeouts_data();
    void timeouts();
    void cancelUpgrade_data();
    void cancelUpgrade();
    void queries_data();
    void queries();

    void diagnosticLines_data();
    void diagnosticLines();
    void noDiagnosticsWithoutDebugLog();
    void endingsForgetTheQuestions_data();
    void endingsForgetTheQuestions();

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

// Some tests turn the global debug flag on; turning it off here stops their diagnostics from
// reaching later tests, whose log lists would then differ.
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

// FirmwareInfo must be found by its name and must keep its fields through a QVariant. The rig is
// built first, so a BootProtocol exists when the lookup runs.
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
    // With no bytes, no file is written, so opening the path fails.
    QTest::addColumn<QByteArray>("bytes"); // empty: no such file
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QStringList>("events"); // "%path" stands for the file
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("sectors");

    QTest::newRow("no such file") << QByteArray() << false
                                  << QStringList{"status:Failed to open firmware file: %path"} << "" << 0;
    // One byte short of the 256-byte header.
    QTest::newRow("255 bytes") << image(256).left(255) << false
                               << QStringList{"status:Firmware file too small (missing header)"} << "" << 0;
    // A header alone loads, with no sectors to transfer.
    QTest::newRow("256 bytes: header alone")
        << image(256) << true
        << QStringList{"loaded:VK_M_K715_V1.2.0:256", "status:Firmware loaded: 256 bytes"} << "" << 0;
    QTest::newRow("2305 bytes") << image(2305, "RQ_M_K715_V2") << true
                                << QStringList{"loaded:RQ_M_K715_V2:2305", "status:Firmware loaded: 2305 bytes"}
                                << "" << 2;
    // The binsize field says 1, yet the load succeeds with the real length: 3256 − 256 = 3000
    // bytes make two sectors, so the count follows the file, not the field.
    QTest::newRow("binsize that disagrees with the file")
        << header("NORV", "VK_M_K715", "VK_9", 1) + QByteArray(3000, 'b') << true
        << QStringList{"loaded:VK_9:3256", "status:Firmware loaded: 3256 bytes"} << "" << 2;
    // A header that fails its checks is refused with one status and one warning naming the bad
    // field.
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

    // Each row gets its own file, named after its tag, so no row reads a file that another row
    // wrote.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".bin");
    if (!bytes.isEmpty())
        writeFile(path, bytes);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

    BootRig rig;
    QCOMPARE(rig.boot.loadFirmware(path), loaded);
    // The data rows cannot know the temporary path, so "%path" in them is replaced here.
    QCOMPARE(rig.events, events.replaceInStrings("%path", path));
    QTEST(rig.boot.totalSectors(), "sectors");
    // A refused file leaves no data and a file size of zero.
    QCOMPARE(rig.boot.firmwareData(), loaded ? bytes : QByteArray());
    QCOMPARE(rig.boot.firmwareInfo().fileSize, loaded ? bytes.size() : 0);
}

// A refused file leaves the image loaded before as it was, and only that
// image ever reaches the device.
void TestBootProtocol::refusedFileIsNeverSent_data()
{
    QTest::addColumn<QByteArray>("refused"); // empty: no such file
    QTest::addColumn<bool>("loadedBefore");

    // Passes the logo and type checks but fails the version prefix, with 4000 bytes of body behind
    // it.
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
    // Only the bad-header rows reach the header parser, so only they log the prefix warning.
    if (refused.startsWith("NORV"))
        QTest::ignoreMessage(QtWarningMsg, "[Firmware Header] Invalid version prefix: XX_1");

    BootRig rig;
    QVERIFY(rig.open());
    if (loadedBefore)
        QVERIFY(rig.boot.loadFirmware(goodPath));
    QVERIFY(!rig.boot.loadFirmware(refusedPath));
    rig.forget();

    // With nothing loaded before, the start is refused at once: one status, no state change,
    // nothing written to the port.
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
    // 4352 − 256 = 4096 = 0x1000, so the start command announces 00001000.
    QCOMPARE(rig.sent(), "VK_Dev_IDVK_identityVK_version" + BootRig::startCommand(4352));
    QByteArray image;
    // update_vkxx brings sector 0 and each ack the next part; the two sectors and VK_end together
    // must equal the good file, header included, so sectors are contiguous slices of the file.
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
    // Even when the parse fails, the header's fields are copied into info. fileSize is not touched
    // and keeps the 5 set above.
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

    // The version "1.0.3" lacks a type prefix, so the header is refused and defaults apply: type,
    // "_M_K715_" and the given version; the file length as binsize; crc 0.
    const QByteArray broken = header("NORV", "VK_M_K715", "1.0.3") + QByteArray(2000, 'b');
    QTest::newRow("good header is read")
        << image(4352, "RQ_M_K715_V7") << "VK" << "VK" << "NORV" << "RQ_M_K715_V7" << 4096u
        << quint16(0x1234) << 2 << false;
    // 2256 − 256 = 2000 bytes make one sector.
    QTest::newRow("broken header: defaults with the device type")
        << broken << "" << "VK" << "NORV" << "VK_M_K715_1.0.3" << 2256u << quint16(0) << 1 << true;
    // For the default version, the expected type is used before the device type.
    QTest::newRow("broken header: the expected type first")
        << broken << "RQ" << "VK" << "NORV" << "RQ_M_K715_1.0.3" << 2256u << quint16(0) << 1 << true;
    QTest::newRow("broken header, no type known") << broken << "" << "" << "NORV" << "_M_K715_1.0.3"
                                                  << 2256u << quint16(0) << 1 << true;
    // Under 256 bytes the header is never read, so only the fallback warning is logged and there
    // are no sectors.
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
    // Whether the header was read or defaulted, the type is always VK_M_K715 and fileSize is the
    // data's length.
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
    // The image's version prefix RQ is checked against the expected type VK before anything is
    // sent. The upgrade fails straight to Error, and no timer is armed.
    QTest::newRow("image for another type")
        << image(4352, "RQ_M_K715_V1") << "VK" << BootState::Error << QByteArray()
        << QStringList{"finished:false:Firmware identity mismatch"} << 0;
    // With no expected type there is no check: the device ID is requested and a 5000 ms wait is
    // armed.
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
    // The walk stops with the identity confirmed, so the version line below is what triggers the
    // start command.
    QCOMPARE(rig.walk("Version", image(size, "RQ_M_K715_V1")), BootState::HandshakeVersion);

    rig.receive(BootRig::VersionLine);
    QCOMPARE(rig.sent(), command);
    QCOMPARE(rig.boot.state(), BootState::BootReadyForTransfer);
    QCOMPARE(rig.events, QStringList({"handshake:Version=VK_M_K715_version1.0.3",
                                      QStringLiteral("status:Sending firmware size: %1 bytes").arg(size - 256)}));
    // Once the size is announced, the reply timer waits 15000 ms for the device to be ready.
    QCOMPARE(rig.armed(), 15000);
}

// The session reader, read by read, from a point of the exchange.
void TestBootProtocol::session_data()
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
    const QString idEvent = QStringLiteral("handshake:Device ID=0d0a00ff3a1b2c3d4e5f6071");
    const QByteArray two = image(4352);
    const QByteArray start = BootRig::startCommand(kImage);
    const QString sizeStatus = QStringLiteral("status:Sending firmware size: %1 bytes").arg(kImage - 256);
    const QStringList sector1{"transfer:1/4:25", "status:Transferring... (25%)"};

    // The first five bytes send nothing; the other seven complete the identifier and the identity
    // question goes out.
    QTest::newRow("identifier split 5 + 7")
        << kFourSectors << "DeviceId" << "" << Chunks{id.left(5), id.mid(5)} << Chunks{"", "VK_identity"}
        << BootState::HandshakeIdentity << QStringList{idEvent} << 5000 << "";
    QTest::newRow("identifier with CR LF inside, whole, then the identity")
        << kFourSectors << "DeviceId" << "" << Chunks{id, "VK_boot\r\n"} << Chunks{"VK_identity", "VK_version"}
        << BootState::HandshakeVersion << QStringList{idEvent, "identity:VK_boot", "handshake:Identity=VK_boot"}
        << 5000 << "";
    // The three bytes left after the identifier are joined with the next read to make VK_boot.
    QTest::newRow("15 bytes leave 3 for the identity step")
        << kFourSectors << "DeviceId" << "" << Chunks{id + "VK_", "boot"} << Chunks{"VK_identity", "VK_version"}
        << BootState::HandshakeVersion << QStringList{idEvent, "identity:VK_boot", "handshake:Identity=VK_boot"}
        << 5000 << "";
    // Five bytes are under the twelve an identifier needs, so the step keeps waiting.
    QTest::newRow("a short line is no identifier") << kFourSectors << "DeviceId" << "" << Chunks{"abc\r\n"}
                                                   << Chunks{""} << BootState::HandshakeDeviceId << QStringList{}
                                                   << 5000 << "";
    // The start command goes out only once the version line is complete; the read that is only
    // part of it sends nothing.
    QTest::newRow("a version is read to its line end, however split")
        << kFourSectors << "Identity" << "" << Chunks{"VK_boot\r\n", "VK_M_K715_ver", "sion1.0.3\r\n"}
        << Chunks{"VK_version", "", start} << BootState::BootReadyForTransfer
        << QStringList{"identity:VK_boot", "handshake:Identity=VK_boot", "handshake:Version=VK_M_K715_version1.0.3",
                       sizeStatus}
        << 15000 << "";
    QTest::newRow("the boot word that comes first")
        << kFourSectors << "Identity" << "" << Chunks{"RQ_boot VK_boot"} << Chunks{"VK_version"}
        << BootState::HandshakeVersion << QStringList{"identity:RQ_boot", "handshake:Identity=RQ_boot"} << 5000 << "";
    // The device answers with a boot word of another type than VK: the upgrade fails and the timer
    // is stopped.
    QTest::newRow("boot word of another type")
        << kFourSectors << "Identity" << "VK" << Chunks{"RQ_boot\r\n"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Firmware identity mismatch"} << 0 << "";
    QTest::newRow("the application's word fails the identity step")
        << kFourSectors << "Identity" << "" << Chunks{"VK_User\r\n"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Invalid identity response: VK_User"} << 0 << "";
    QTest::newRow("text without a line end keeps the identity step waiting")
        << kFourSectors << "Identity" << "" << Chunks{"hello"} << Chunks{""} << BootState::HandshakeIdentity
        << QStringList{} << 5000 << "";
    // Without a line end the version is not taken from the read; the reply timer keeps its 5000
    // ms.
    QTest::newRow("a version without a line end waits for quiet")
        << kFourSectors << "Version" << "" << Chunks{"VK_M_K71", "5_"} << Chunks{"", ""}
        << BootState::HandshakeVersion << QStringList{} << 5000 << "";
    QTest::newRow("a short version is taken from its line")
        << kFourSectors << "Version" << "" << Chunks{"V1.0\r\n"} << Chunks{start} << BootState::BootReadyForTransfer
        << QStringList{"handshake:Version=V1.0", sizeStatus} << 15000 << "";
    // 51 bytes of noise and half a word stay under the limit, so they wait; the second read
    // completes the word and sector 0 goes out.
    QTest::newRow("noise before update_vkxx waits with it")
        << kFourSectors << "Ready" << "" << Chunks{QByteArray(51, 'n') + "update_v", "kxx"}
        << Chunks{"", sectorOf(kFourSectors, 0)} << BootState::BootTransferring
        << QStringList{"status:Device ready for firmware transfer"} << 15000 << "";
    // Once the 101st byte arrives, 91 bytes are let go with a warning, leaving 10; "update_v"
    // brings that to 18, under the limit, and "kxx" completes the word.
    QTest::newRow("long noise before update_vkxx is let go, the word kept")
        << kFourSectors << "Ready" << "" << Chunks{QByteArray(101, 'n') + "update_v", "kxx"}
        << Chunks{"", sectorOf(kFourSectors, 0)} << BootState::BootTransferring
        << QStringList{"status:Device ready for firmware transfer"} << 15000
        << "[BOOT] Unexpected response in BootReadyForTransfer: " + QString(91, 'n');
    QTest::newRow("anything but update_vkxx fails the start")
        << kFourSectors << "Ready" << "" << Chunks{"busy\r\n"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Device not ready: busy"} << 0 << "";
    // Each ack in the read is handled in turn, so sectors 1 and 2 go out together; the lone "x"
    // sends nothing.
    QTest::newRow("two acks in one read, one after the other")
        << kFourSectors << "Transfer0" << "" << Chunks{"ack_vkxxack_vkxx", "x"}
        << Chunks{sectorOf(kFourSectors, 1) + sectorOf(kFourSectors, 2), ""} << BootState::BootTransferring
        << QStringList{"transfer:1/4:25", "status:Transferring... (25%)", "transfer:2/4:50",
                       "status:Transferring... (50%)"}
        << 15000 << "";
    // An empty line is not an acknowledgement, so nothing is sent until the real ack comes.
    QTest::newRow("an empty line is no acknowledgement")
        << kFourSectors << "Transfer0" << "" << Chunks{"\r\n", "\r\nack_vkxx\r\n"}
        << Chunks{"", sectorOf(kFourSectors, 1)} << BootState::BootTransferring << sector1 << 15000 << "";
    QTest::newRow("other text while transferring is ignored")
        << kFourSectors << "Transfer0" << "" << Chunks{"hello\r\n"} << Chunks{""} << BootState::BootTransferring
        << QStringList{} << 15000 << "";
    // The fail names sector 1, the sector sent just before it.
    QTest::newRow("ack, then fail: one text for a refused sector")
        << kFourSectors << "Transfer0" << "" << Chunks{"ack_vkxx\r\nfail_vkxx\r\n"}
        << Chunks{sectorOf(kFourSectors, 1)} << BootState::Error
        << sector1 + QStringList{"finished:false:Transfer failed: 1"} << 0 << "";
    QTest::newRow("fail during the transfer")
        << kFourSectors << "Transfer2" << "" << Chunks{"xxfail_vkxx"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Transfer failed: 2"} << 0 << "";
    // 96 + 5 = 101 bytes reach the limit: 91 go and "nnnnnack_v" stays, which "kxx" then
    // completes.
    QTest::newRow("long noise while transferring is let go, the word kept")
        << kFourSectors << "Transfer0" << "" << Chunks{QByteArray(96, 'n') + "ack_v", "kxx"}
        << Chunks{"", sectorOf(kFourSectors, 1)} << BootState::BootTransferring << sector1 << 15000
        << "[BOOT] Unexpected response in BootTransferring: " + QString(91, 'n');
    // With a 256-byte image, the whole file goes out as sector 0, and the first ack brings VK_end
    // and a 5000 ms wait for the verdict.
    QTest::newRow("header-only image: first ack ends the transfer")
        << image(256) << "Ready" << "" << Chunks{"update_vkxx", "ack_vkxx"} << Chunks{image(256), "VK_end"}
        << BootState::BootFinishing
        << QStringList{"status:Device ready for firmware transfer", "status:Sending finish command..."} << 5000 << "";
    // Progress is reported only for the first ack; the second ack, for the last sector, brings
    // VK_end with no progress event.
    QTest::newRow("4352-byte image: one progress signal, then VK_end")
        << two << "Ready" << "" << Chunks{"update_vkxx", "ack_vkxx", "ack_vkxx"}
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
    // Noise ahead of end_vkxx waits with it, as in the ready step, and the split word still
    // counts.
    QTest::newRow("noise before end_vkxx waits with it")
        << kFourSectors << "Finishing" << "" << Chunks{QByteArray(51, 'n') + "end_v", "kxx"} << Chunks{"", ""}
        << BootState::Idle << QStringList{"finished:true:Upgrade completed successfully"} << 0 << "";
    QTest::newRow("anything but the verdict fails the finish")
        << kFourSectors << "Finishing" << "" << Chunks{"hello\r\n"} << Chunks{""} << BootState::Error
        << QStringList{"finished:false:Unexpected finish response: hello"} << 0 << "";
    // Once in Error, no reply sends anything or changes the state.
    QTest::newRow("nothing moves after an error")
        << kFourSectors << "Error" << "" << Chunks{"ack_vkxx", "end_vkxx"} << Chunks{"", ""} << BootState::Error
        << QStringList{} << 0 << "";
}

void TestBootProtocol::session()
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
    // The warning to ignore is set after the walk, so only the reads below must produce it.
    rig.walk(from, image);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

    for (int i = 0; i < chunks.size(); ++i) {
        rig.receive(chunks.at(i));
        // Each read is checked on its own, so a row shows which read triggered each write.
        QCOMPARE(rig.sent(), sent.at(i));
    }
    QTEST(rig.boot.state(), "state");
    QTEST(rig.events, "events");
    QTEST(rig.armed(), "armed");
}

// A whole exchange against a scripted bootloader, in each framing: whatever
// the reads its replies arrive in (whole, byte by byte, cut at every
// position, cut at random), the exchange sends the same bytes and reports
// the same steps, the same progress and the same verdict.
void TestBootProtocol::exchangeIsTheSameWhateverTheReads_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addRow("CR LF") << QByteArray("\r\n");
    QTest::addRow("LF") << QByteArray("\n");
    QTest::addRow("CR") << QByteArray("\r");
    QTest::addRow("none") << QByteArray();
}

void TestBootProtocol::exchangeIsTheSameWhateverTheReads()
{
    QFETCH(QByteArray, lineEnd);
    // 4353 − 256 = 4097 bytes: two full sectors and one of a single byte.
    const QByteArray fw = image(4353); // three sectors, the last of one byte

    // Runs the exchange; `cut` gives the reads that carry one reply.
    const auto run = [&](const std::function<Chunks(const QByteArray &)> &cut) {
        BootRig rig;
        // A rig whose port failed to open gives a log that cannot match the whole-reply run.
        if (!rig.open())
            return QStringList{"port not opened"};
        rig.boot.loadFirmwareData(fw, "1");
        rig.events.clear();
        QStringList log;
        rig.boot.startUpgrade();
        // At most 20 rounds. Each round answers what was just sent, so an exchange that stalls
        // ends the loop instead of hanging.
        for (int step = 0; step < 20; ++step) {
            const QByteArray sent = rig.sent();
            // Only the first 40 bytes of each write are logged, as hex, which is enough to tell
            // writes apart.
            log << "sent:" + QString::fromLatin1(sent.left(40).toHex());
            // Nothing sent means the protocol is waiting, and Idle or Error means it has ended;
            // either way there is nothing to answer.
            if (sent.isEmpty() || rig.boot.state() == BootState::Idle || rig.boot.state() == BootState::Error)
                break;
            QByteArray reply;
            if (sent == "VK_Dev_ID")
                reply = BootRig::DeviceId; // binary: no line end of its own
            else if (sent == "VK_identity")
                reply = "VK_boot" + lineEnd;
            else if (sent == "VK_version")
                reply = "VK_S_K715_version0.99" + lineEnd;
            else if (sent.startsWith("0x"))
                reply = "update_vkxx" + lineEnd;
            else if (sent == "VK_end")
                reply = "end_vkxx" + lineEnd;
            else
                reply = "ack_vkxx" + lineEnd;
            for (const QByteArray &chunk : cut(reply))
                rig.receive(chunk);
            // A bootloader that ends no reply with a line end has said its
            // version once it falls quiet.
            const int quietMs = rig.quietTimer()->interval();
            // The quiet timer is fired at once after every reply; the run records it only when the
            // timer was running.
            if (fireTimer(rig.quietTimer()))
                log << QStringLiteral("quiet:%1").arg(quietMs);
        }
        return log + rig.events;
    };

    const QStringList whole = run([](const QByteArray &reply) { return Chunks{reply}; });
    QVERIFY2(whole.contains("finished:true:Upgrade completed successfully"), qPrintable(whole.join('\n')));
    QVERIFY(whole.contains("handshake:Version=VK_S_K715_version0.99"));
    QVERIFY(whole.contains("transfer:2/3:66"));
    // The quiet wait must appear in the log exactly when replies carry no line end.
    QCOMPARE(whole.contains(QStringLiteral("quiet:%1").arg(BootProtocol::VersionQuietMs)), lineEnd.isEmpty());

    QCOMPARE(run([](const QByteArray &reply) {
                 Chunks bytes;
                 for (char c : reply)
                     bytes << QByteArray(1, c);
                 return bytes;
             }),
             whole);
    // "VK_S_K715_version0.99" is 21 bytes, so cuts at 1 to 21 cover every split of the longest
    // reply; a cut at or past a reply's end leaves it whole.
    for (int at = 1; at < 22; ++at) {
        QCOMPARE(run([at](const QByteArray &reply) {
                     return at < reply.size() ? Chunks{reply.left(at), reply.mid(at)} : Chunks{reply};
                 }),
                 whole);
    }
    // The fixed seed makes the random splits repeat from run to run; bounded(1, 6) gives reads of
    // 1 to 5 bytes.
    QRandomGenerator random(715);
    for (int round = 0; round < 20; ++round) {
        QCOMPARE(run([&random](const QByteArray &reply) {
                     Chunks chunks;
                     for (qsizetype at = 0; at < reply.size();) {
                         const qsizetype length = random.bounded(1, 6);
                         chunks << reply.mid(at, length);
                         at += length;
                     }
                     return chunks;
                 }),
                 whole);
    }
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
    QTest::newRow("transfer ready") << "Ready" << 15000 << "false:Timeout: Waiting for transfer ready"
                                         << BootState::Error;
    QTest::newRow("sector 0") << "Transfer0" << 15000 << "false:Timeout: 0 transfer" << BootState::Error;
    QTest::newRow("sector 2") << "Transfer2" << 15000 << "false:Timeout: 2 transfer" << BootState::Error;
    // Silence after VK_end counts as success, because the device may already be rebooting.
    QTest::newRow("silence after VK_end") << "Finishing" << 5000
                                          << "true:Upgrade completed successfully (device rebooting)"
                                          << BootState::Idle;
    // The walk sent all four sectors; the 20000-byte image loaded while the verdict is awaited has
    // more than four, so this silence is a failure.
    QTest::newRow("finish with sectors left") << "FinishingReplaced" << 5000 << "false:Timeout: Finish confirmation"
                                              << BootState::Error;
    // A timeout with no exchange running is reported as a failure in an unknown state.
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

    // The timeout slot is called directly by name, so the test does not wait for the timer.
    QVERIFY(QMetaObject::invokeMethod(&rig.boot, "onBootTimeout"));
    QCOMPARE(rig.events, QStringList{"finished:" + finished});
    QTEST(rig.boot.state(), "state");
    QCOMPARE(rig.armed(), 0);
    // After a timeout nothing more is written to the port.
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

    // A cancel reports itself even from Idle or Error, stops the timer and resets the current
    // sector to 0, and writes nothing to the port.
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
    // A boot word of another type fails the mode check and reports the mismatch, with mode false.
    QTest::newRow("bootloader of another type")
        << "identity" << "VK" << Chunks{"RQ_boot\r\n"}
        << QStringList{"finished:false:Firmware identity mismatch", "mode:false"};
    QTest::newRow("reboot reply") << "identity" << "" << Chunks{"VK_reset\r\n"} << QStringList{"reset"};
    QTest::newRow("application firmware") << "identity" << "" << Chunks{"VK_User\r\n"} << QStringList{"mode:false"};
    // Only the first answer is judged: "hello" gives mode false, and the boot word after it is
    // ignored.
    QTest::newRow("only the first answer is judged")
        << "identity" << "" << Chunks{"hello\r\n", "VK_boot\r\n"} << QStringList{"mode:false"};
    // An empty line answers nothing, and a boot word split across two reads still counts.
    QTest::newRow("an empty line answers nothing")
        << "identity" << "" << Chunks{"\r\n", "VK_bo", "ot"} << QStringList{"identity:VK_boot", "mode:true"};
    // Application traffic does not answer a reboot request, and a reset reply split across reads,
    // with no line end, still confirms it.
    QTest::newRow("reboot confirmed without a line end")
        << "reboot" << "" << Chunks{"VK_User\r\n", "VK_re", "set"} << QStringList{"reset"};
    // A reset reply that no request is waiting for is ignored.
    QTest::newRow("reboot reply nobody asked for") << "none" << "" << Chunks{"VK_reset\r\n"} << QStringList{};
    QTest::newRow("version line") << "version" << "" << Chunks{"VK_M_K715_version1.2.0\r\n"}
                                  << QStringList{"version:VK_M_K715_version1.2.0"};
    QTest::newRow("type word only") << "version" << "" << Chunks{"RQ_M_K715\r\n"} << QStringList{"version:RQ_M_K715"};
    // Traffic that is not a version reply leaves the question open; the first version reply
    // answers it, and later ones are ignored.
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
    else if (query == "version")
        rig.boot.requestVersion();
    else if (query == "reboot")
        rig.boot.requestReboot();
    // Each request writes "VK_" followed by its own name.
    QCOMPARE(rig.sent(), query == "none" ? QByteArray() : "VK_" + query.toLatin1());

    for (const QByteArray &chunk : chunks)
        rig.receive(chunk);
    QTEST(rig.events, "events");
    // Queries never start an exchange, so the state stays Idle.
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
    // Start and Query only need an image loaded; every other row is walked to its point first.
    if (at == "Start" || at == "Query") {
        rig.boot.loadFirmwareData(kFourSectors, "1");
    } else {
        rig.walk(at, kFourSectors);
    }
    // Debug logging is turned on only after the setup, so the line must come from the step under
    // test.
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
    // The query, the walk and the accepted verdict must log nothing while the debug flag is off,
    // even though the upgrade succeeds.
    rig.walk("Finishing", kFourSectors);
    rig.receive("end_vkxx\r\n");
    QCOMPARE(rig.events.last(), "finished:true:Upgrade completed successfully");
    QCOMPARE(rig.logs, QStringList());
}

// A question given up is not answered later by whatever comes next.
void TestBootProtocol::endingsForgetTheQuestions_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("given up") << "forget";
    QTest::newRow("an exchange begins") << "start";
}

void TestBootProtocol::endingsForgetTheQuestions()
{
    QFETCH(QString, ending);
    BootRig rig;
    QVERIFY(rig.open());
    rig.boot.loadFirmwareData(kFourSectors, "1");
    rig.boot.requestIdentity();
    rig.boot.requestReboot();
    // Each ending must drop both open questions; starting an exchange counts as one, so the cancel
    // after it must not bring them back.
    if (ending == "cancel") {
        rig.boot.cancelUpgrade();
    } else if (ending == "forget") {
        rig.boot.forgetQueries();
    } else {
        rig.boot.startUpgrade();
        rig.boot.cancelUpgrade();
    }
    rig.events.clear();
    // An identity, a reset and application traffic arrive together; none of them may produce an
    // event.
    rig.receive("VK_boot\r\nVK_reset\r\nVK_User\r\n");
    QCOMPARE(rig.events, QStringList());
}

QTEST_GUILESS_MAIN(TestBootProtocol)
#include "tst_bootprotocol.moc"
