/*
 * Checks the firmware header reader and the sector splitter against images built by the
 * firmwareimages helpers. Each header row goes through readHeader, then checkHeader, and every
 * parsed field is compared with the row's expected value. A read that is too short must leave the
 * record as it was. The sector rows check each sector's size and that the sectors, joined in
 * order, rebuild the image exactly. The last test checks the fixed fields of a default record.
 */
#include "core/boot/firmwareimage.h"
#include "firmwareimages.h"

#include <QtTest>

using firmware::HeaderFault;
using firmwareimages::header;

// HeaderFault must be registered as a metatype before it can be a QTest column type.
Q_DECLARE_METATYPE(HeaderFault)

class TestFirmwareImage : public QObject
{
    Q_OBJECT

private slots:
    void headerFields_data();
    void headerFields();
    void shortHeaderLeavesRecordUntouched();
    void sectorPlan_data();
    void sectorPlan();
    void defaultRecord();
};

void TestFirmwareImage::headerFields_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<HeaderFault>("fault");
    QTest::addColumn<QString>("logo");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<quint32>("binSize");
    QTest::addColumn<quint16>("crc");

    // Thirty-two bytes with no NUL fill the whole text field, so the parsed text is all 32
    // characters.
    const QByteArray full32 = QByteArray(32, 'Z');
    QTest::newRow("valid VK")
        << header("NORV", "VK_M_K715", "VK_M_K715_V1.2.0", 4096, 0x1234) << HeaderFault::None
        << "NORV" << "VK_M_K715" << "VK_M_K715_V1.2.0" << 4096u << quint16(0x1234);
    QTest::newRow("valid RQ") << header("NORV", "VK_M_K715", "RQ_M_K715_V2") << HeaderFault::None
                              << "NORV" << "VK_M_K715" << "RQ_M_K715_V2" << 0u << quint16(0);
    // Upper-case "VK" and "RQ" pass but "vk" gives VersionPrefix, so the prefix check is
    // case-sensitive.
    QTest::newRow("lower-case vk is no type word")
        << header("NORV", "VK_M_K715", "vk_M_K715_V1") << HeaderFault::VersionPrefix << "NORV"
        << "VK_M_K715" << "vk_M_K715_V1" << 0u << quint16(0);
    QTest::newRow("empty logo") << header("", "VK_M_K715", "VK_1") << HeaderFault::Logo << ""
                                << "VK_M_K715" << "VK_1" << 0u << quint16(0);
    // With no NUL the logo is read as the full 32-byte field, and that text fails the logo check.
    QTest::newRow("logo without NUL is all 32 bytes")
        << header("NORV" + QByteArray(28, 'X'), "VK_M_K715", "VK_1") << HeaderFault::Logo
        << "NORV" + QString(28, 'X') << "VK_M_K715" << "VK_1" << 0u << quint16(0);
    QTest::newRow("type without NUL") << header("NORV", full32, "VK_1") << HeaderFault::Type
                                      << "NORV" << QString(full32) << "VK_1" << 0u << quint16(0);
    // A version that fills all 32 bytes with no NUL still gives None.
    QTest::newRow("version without NUL") << header("NORV", "VK_M_K715", "VK" + QByteArray(30, '9'))
                                         << HeaderFault::None << "NORV" << "VK_M_K715"
                                         << "VK" + QString(30, '9') << 0u << quint16(0);
    QTest::newRow("text after the first NUL is ignored")
        << header(QByteArray("NORV\0junk", 9), "VK_M_K715", QByteArray("RQ\0VK", 5))
        << HeaderFault::None << "NORV" << "VK_M_K715" << "RQ" << 0u << quint16(0);
    // All three fields are wrong here but only Logo is reported, so the first failing check is the
    // one returned.
    QTest::newRow("logo checked before type")
        << header("ABCD", "XX", "vk") << HeaderFault::Logo << "ABCD" << "XX" << "vk" << 0u << quint16(0);
    QTest::newRow("type checked before version")
        << header("NORV", "VK_M_K716", "vk") << HeaderFault::Type << "NORV" << "VK_M_K716" << "vk"
        << 0u << quint16(0);
    // 0xfffffffe is read back unchanged, so binSize is neither clipped nor sign-extended.
    QTest::newRow("binsize and crc big-endian, any value")
        << header("NORV", "VK_M_K715", "VK_1", 0xfffffffeu, 0xabcd) << HeaderFault::None << "NORV"
        << "VK_M_K715" << "VK_1" << 0xfffffffeu << quint16(0xabcd);
    QTest::newRow("UTF-8 text") << header("NORV", "VK_M_K715", "VK_版本1") << HeaderFault::None
                                << "NORV" << "VK_M_K715" << QString::fromUtf8("VK_版本1") << 0u
                                << quint16(0);
    // Bytes past the first 256 change nothing.
    QTest::newRow("only the first 256 bytes count")
        << header("NORV", "VK_M_K715", "VK_1") + QByteArray(5000, '\0') << HeaderFault::None
        << "NORV" << "VK_M_K715" << "VK_1" << 0u << quint16(0);
}

void TestFirmwareImage::headerFields()
{
    QFETCH(QByteArray, bytes);
    QFETCH(HeaderFault, fault);

    FirmwareInfo info;
    // 77 is a sentinel. The last compare shows that neither readHeader nor checkHeader writes
    // fileSize.
    info.fileSize = 77; // never the header's business
    // readHeader succeeds on every row, including bad ones, so faults are reported only by
    // checkHeader.
    QVERIFY(firmware::readHeader(bytes, info));
    QCOMPARE(firmware::checkHeader(info), fault);
    QTEST(info.logo, "logo");
    QTEST(info.type, "type");
    QTEST(info.version, "version");
    QTEST(info.binSize, "binSize");
    QTEST(info.crc, "crc");
    QCOMPARE(info.fileSize, 77);
}

void TestFirmwareImage::shortHeaderLeavesRecordUntouched()
{
    FirmwareInfo info;
    info.logo = "keep";
    info.binSize = 9;
    // At 255 bytes the input is one byte short of a header, so the read must fail without a
    // partial write.
    QVERIFY(!firmware::readHeader(header("NORV", "VK_M_K715", "VK_1").left(255), info));
    QCOMPARE(info.logo, "keep");
    QCOMPARE(info.binSize, 9u);
}

void TestFirmwareImage::sectorPlan_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QList<int>>("sectorSizes"); // sectors 0 .. count - 1

    QTest::newRow("empty") << 0 << QList<int>{};
    QTest::newRow("255 bytes: no header") << 255 << QList<int>{};
    // The header alone yields zero sectors. A sector plan starts only at 257 bytes.
    QTest::newRow("256 bytes: header alone, no sector") << 256 << QList<int>{};
    QTest::newRow("257 bytes") << 257 << QList<int>{257};
    // Sector 0 carries the 256-byte header plus up to 2048 body bytes, so 2304 bytes fill it
    // exactly.
    QTest::newRow("2304 bytes") << 2304 << QList<int>{2304};
    QTest::newRow("2305 bytes") << 2305 << QList<int>{2304, 1};
    QTest::newRow("4352 bytes") << 4352 << QList<int>{2304, 2048};
    QTest::newRow("4353 bytes") << 4353 << QList<int>{2304, 2048, 1};
    QList<int> large(49, 2048);
    large.first() = 2304;
    // The body is 100000 - 256 = 99744 bytes. Sector 0 takes 2048 of them, sectors 1 to 47 take
    // 2048 each, and sector 48 takes the remaining 1440, for 49 sectors in all.
    large.last() = 99744 - 48 * 2048;
    QTest::newRow("100000 bytes") << 100000 << large;
}

void TestFirmwareImage::sectorPlan()
{
    QFETCH(int, fileSize);
    QFETCH(QList<int>, sectorSizes);

    const QByteArray image = firmwareimages::body(fileSize);
    QCOMPARE(firmware::sectorCount(fileSize), sectorSizes.size());

    QByteArray joined;
    for (int i = 0; i < sectorSizes.size(); ++i) {
        const QByteArray s = firmware::sector(image, i);
        QCOMPARE(s.size(), sectorSizes.at(i));
        joined += s;
    }
    // When no sectors are expected, nothing was joined, so there is nothing to compare.
    if (!sectorSizes.isEmpty())
        QCOMPARE(joined, image); // every byte once, in order, nothing padded
    // The index one past the last sector must return empty. For images of 256 bytes or less, index
    // 0 still returns the header, so the probe moves to index 1.
    QCOMPARE(firmware::sector(image, sectorSizes.size() + (fileSize > 256 ? 0 : 1)), QByteArray());
    // The header rides in sector 0 even when no body follows it.
    QCOMPARE(firmware::sector(image, 0), image.left(2304));
}

void TestFirmwareImage::defaultRecord()
{
    // The expected version is the fixed type and the given number joined by an underscore, and crc
    // is zero.
    const FirmwareInfo info = firmware::defaultRecord(1234, "VK", "1.0.3");
    QCOMPARE(info.logo, "NORV");
    QCOMPARE(info.type, "VK_M_K715");
    QCOMPARE(info.version, "VK_M_K715_1.0.3");
    QCOMPARE(info.binSize, 1234u);
    QCOMPARE(info.crc, quint16(0));
}

// The test needs no GUI application. The moc include is required because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
