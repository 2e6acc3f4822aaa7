/*
 * Tests a simulated K715 device at three levels: its firmware objects fed bytes directly, the
 * DeviceSimulator driven over real serial ports, and the standalone devsim tool started as a
 * process. The helpers in the anonymous namespace build firmware images, which are a 256-byte
 * header followed by a body. They also cut images into the sectors the application sends and
 * render each Exchange as one transcript line, so whole conversations can be compared as string
 * lists. The table-driven slots cover fault parsing, the sector plan, the image check, bootloader
 * and application replies, restarts that change the port name, dropped data, reply timing and
 * command-line validation. The simulator tests rely on the event loop and QTRY waits, bounded by
 * Timeout, for restarts and replies that happen later.
 */
#include "appfirmware.h"
#include "bootloader.h"
#include "cameramodule.h"
#include "core/crypto/aes.h"
#include "core/crypto/checksum.h"
#include "core/crypto/scrambler.h"
#include "core/esp32/esp32frames.h"
#include "devicesimulator.h"
#include "simtesthelpers.h"
#include "simulatedports.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

// Lets DeviceProfile be a QTest data column and be read back with QFETCH, as several data
// functions below do.
Q_DECLARE_METATYPE(DeviceProfile)

char *toString(const PortEntry &entry)
{
    // QTest uses this overload when a QCOMPARE of PortEntry values or lists of them fails,
    // printing each entry as "port|serial". QTest::toString returns a new[]-allocated string that
    // the framework frees.
    return QTest::toString(entry.portName + QLatin1Char('|') + entry.serialNumber);
}

namespace {

// Upper bound in milliseconds for every QTRY wait, qWaitFor and process wait below. The restart
// timings the tests set are 10 to 150 ms, so only a hang or a missing event reaches it.
constexpr int Timeout = 5000;
// The version every happy-path image carries. Once the bootloader accepts such an image, the
// application reports this text verbatim as its VK_version reply.
const QByteArray NewVersion = "VK_M_K715_version1.2.0";

// Printable ASCII as is, CR and LF as \r and \n, anything else as \xNN.
QString printable(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        // Taken as unsigned so bytes above 0x7f compare as 128 to 255 instead of negative values,
        // and so they print as two hex digits.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == '\n')
            out += QLatin1String("\\n");
        else if (u >= 0x20 && u < 0x7f && c != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// "<command> -> <reply>[ late <ms>][ restart| vanish]", "-" for silence.
QString line(const Exchange &exchange)
{
    const DeviceReply &reply = exchange.reply;
    // The command text comes from describe. The expected transcripts show that it renders a sector
    // payload as "sector N (L bytes)" instead of its bytes. An empty reply becomes a single dash,
    // so silence stays visible in a transcript.
    QString out = describe(exchange.command) + QLatin1String(" -> ")
        + (reply.bytes.isEmpty() ? QStringLiteral("-") : printable(reply.bytes));
    // A zero delay adds nothing. The late rows expect, for example, " late 700" after the reply
    // text.
    if (reply.delayMs)
        out += QStringLiteral(" late %1").arg(reply.delayMs);
    // At most one of the two suffixes is added, and After::Nothing adds none. A late reply that
    // also restarts therefore reads "... late 250 restart".
    if (reply.after == DeviceReply::After::Restart)
        out += QLatin1String(" restart");
    else if (reply.after == DeviceReply::After::Vanish)
        out += QLatin1String(" vanish");
    return out;
}

// An image as the catalogue delivers it: header fields at their offsets,
// binsize and crc big-endian, crc the CRC-16/MODBUS of the body unless given.
QByteArray makeImage(const QByteArray &version, const QByteArray &body, int crc = -1)
{
    // The zero fill leaves every unused header byte and the tail of each text field NUL.
    QByteArray header(256, '\0');
    // Copies the raw text with no terminator of its own. The zero fill supplies one, unless the
    // text fills its field, as the 32-character version row does from offset 64 through 95.
    const auto put = [&header](int offset, const QByteArray &text) {
        std::memcpy(header.data() + offset, text.constData(), size_t(text.size()));
    };
    put(0, "NORV");
    put(32, "VK_M_K715");
    put(64, version);
    // The body length goes big-endian into bytes 96 to 99. A 4096-byte body, for example, writes
    // 00 00 10 00.
    qToBigEndian<quint32>(quint32(body.size()), header.data() + 96);
    // A negative crc (the default) computes CRC-16/MODBUS over the body only. Any value of zero or
    // more is stored as given, so rows can plant a wrong CRC or a known check value.
    const quint16 value = crc >= 0
        ? quint16(crc)
        : crc16Modbus(reinterpret_cast<const quint8 *>(body.constData()), body.size());
    // Stored big-endian at bytes 100 and 101. For example, 0x4B37 is stored as 4B then 37.
    qToBigEndian<quint16>(value, header.data() + 100);
    // The result is 256 + body bytes long, which is the size startCommand and the sector plan work
    // from.
    return header + body;
}

// A body with command words in it, which the bootloader must read as data.
QByteArray makeBody(int size)
{
    // The fill (i*131+17)%251 is deterministic, so each test can rebuild the same image. It gives
    // values 0 to 250: i=0 gives 17, i=1 gives 148, and i=2 gives 279-251=28.
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = char((i * 131 + 17) % 251);
    // These 57 bytes spell several bootloader commands. A bootloader that searched sector payloads
    // for commands would act on them in the middle of a transfer instead of storing them.
    const QByteArray words = "VK_endVK_Dev_ID0x00000010VK_M_K715_version0.99VK_identity";
    // These are body offsets. Offset 100 falls in sector 0 (body bytes 0 to 2047), while 2100 and
    // 3000 fall in sector 1. A copy that would overrun the body is skipped, so a 2049-byte body
    // gets only the copy at 100 and a 100-byte body gets none.
    for (const int at : {100, 2100, 3000}) {
        if (at + words.size() <= size)
            std::memcpy(body.data() + at, words.constData(), size_t(words.size()));
    }
    return body;
}

// Builds the start command: "0x", the body length (the image minus its 256-byte header) as eight
// uppercase hex digits, then the type and a fixed suffix. A 4352-byte image gives
// "0x00001000VK_M_K715_version0.99", and a 2305-byte image gives "0x00000801...".
QByteArray startCommand(const QByteArray &image, const QByteArray &type = "VK")
{
    return "0x" + QByteArray::number(image.size() - 256, 16).toUpper().rightJustified(8, '0')
        + type + "_M_K715_version0.99";
}

// The application's sector plan: the header with the first 2048 body bytes,
// then 2048 bytes at a time.
QList<QByteArray> sectorsOf(const QByteArray &image)
{
    // The first sector is 2304 bytes and mid() returns a short tail for the last one. A 5000-byte
    // image, for example, is cut 2304, 2048, 648, and a 256-byte image gives a single 256-byte
    // sector.
    QList<QByteArray> out{image.left(2304)};
    for (int at = 2304; at < image.size(); at += 2048)
        out << image.mid(at, 2048);
    return out;
}

// Builds a default profile with one fault. The delay is set first because parse leaves delayMs
// untouched, as faultParse checks. qFatal stops the whole run on a bad table entry, so a typo
// cannot quietly leave a row with no fault.
DeviceProfile faulty(const QString &text, int delayMs = 2000)
{
    DeviceProfile profile;
    profile.fault.delayMs = delayMs;
    if (!DeviceFault::parse(text, profile.fault))
        qFatal("bad fault in a test table: %s", qPrintable(text));
    return profile;
}

} // namespace

// Each private slot is a QTest test function. A slot ending in _data fills the table that QTest
// runs its namesake over, one row at a time.
class TestSimFirmware : public QObject
{
    Q_OBJECT

private slots:
    void faultParse_data();
    void faultParse();

    void sectorPlan_data();
    void sectorPlan();
    void imageCheck_data();
    void imageCheck();
    void bootloaderConversation_data();
    void bootloaderConversation();
    void bootloaderSplitAnywhere();
    void applicationReboot_data();
    void applicationReboot();
    void installedVersion_data();
    void installedVersion();


    // From here on, tests drive DeviceSimulator, AppPort, SimulatedPorts or the devsim process
    // through real port I/O and the event loop, instead of feeding firmware objects directly.
    void rebootAndUpgrade_data();
    void rebootAndUpgrade();
    void imageCheckFailure();
    void vanishMidTransfer();
    void noWayBack_data();
    void noWayBack();
    void portNameChangesOnEachRestart_data();
    void portNameChangesOnEachRestart();
    void dropsWhatNobodyReads();
    void timing_data();
    void timing();
    void standaloneToolBootloader();
    void standaloneToolAfterImage_data();
    void standaloneToolAfterImage();
    void standaloneToolRefusesBadOptions_data();
    void standaloneToolRefusesBadOptions();
};

void TestSimFirmware::faultParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    // Kind and step are stored as int, so the table needs no meta-type registration for the two
    // enums.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("sector");

    using K = DeviceFault::Kind;
    using S = DeviceFault::Step;
    // An accepted text is kind:step, or kind:sector:N. Without a number, as in "vanish:sector",
    // the fault applies to every sector and sector stays -1.
    QTest::newRow("silent end") << "silent:end" << true << int(K::Silent) << int(S::End) << -1;
    QTest::newRow("fail sector 1") << "fail:sector:1" << true << int(K::Fail) << int(S::Sector) << 1;
    QTest::newRow("every sector") << "vanish:sector" << true << int(K::Vanish) << int(S::Sector) << -1;
    QTest::newRow("case ignored") << "LATE:Any" << true << int(K::Late) << int(S::Any) << -1;
    QTest::newRow("garbage at the device id") << "garbage:devid" << true << int(K::Garbage)
                                              << int(S::DeviceId) << -1;
    QTest::newRow("reboot") << "silent:reboot" << true << int(K::Silent) << int(S::Reboot) << -1;
    QTest::newRow("stay at the end") << "stay:end" << true << int(K::Stay) << int(S::End) << -1;
    // Refused rows are: an unknown kind or step, a missing step, a number after a step other than
    // sector, a negative or non-numeric number, and four parts. Their zeros are never read.
    QTest::newRow("unknown kind") << "loud:end" << false << 0 << 0 << 0;
    QTest::newRow("unknown step") << "silent:middle" << false << 0 << 0 << 0;
    QTest::newRow("no step") << "silent" << false << 0 << 0 << 0;
    QTest::newRow("sector number on another step") << "fail:version:2" << false << 0 << 0 << 0;
    QTest::newRow("negative sector") << "fail:sector:-1" << false << 0 << 0 << 0;
    QTest::newRow("sector not a number") << "fail:sector:x" << false << 0 << 0 << 0;
    QTest::newRow("too many parts") << "fail:sector:1:2" << false << 0 << 0 << 0;
}

void TestSimFirmware::faultParse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, kind);
    QFETCH(int, step);
    QFETCH(int, sector);

    DeviceFault fault;
    // A delay planted before parsing. A successful parse must keep it, which is why faulty sets
    // the delay first.
    fault.delayMs = 1234;
    QString error;
    // The error pointer is optional; faulty passes none.
    QCOMPARE(DeviceFault::parse(text, fault, &error), ok);
    if (!ok) {
        QVERIFY(!error.isEmpty());
        // A refused text leaves the fault as it was.
        QCOMPARE(fault.kind, DeviceFault::Kind::None);
        return;
    }
    QCOMPARE(int(fault.kind), kind);
    QCOMPARE(int(fault.step), step);
    QCOMPARE(fault.sector, sector);
    QCOMPARE(fault.delayMs, 1234);
}

// Each row lists the sector lengths for an image size. The first sector holds up to 2304 bytes
// (header plus 2048 of body) and each later one up to 2048, so 2305 becomes 2304 and 1, and 4352
// fills exactly two sectors.
void TestSimFirmware::sectorPlan_data()
{
    QTest::addColumn<qint64>("imageSize");
    QTest::addColumn<QList<int>>("lengths");

    QTest::newRow("header only") << qint64(256) << QList<int>{256};
    QTest::newRow("one body byte") << qint64(257) << QList<int>{257};
    QTest::newRow("one full sector") << qint64(2304) << QList<int>{2304};
    QTest::newRow("one byte more") << qint64(2305) << QList<int>{2304, 1};
    QTest::newRow("two full sectors") << qint64(4352) << QList<int>{2304, 2048};
    QTest::newRow("three sectors, short last") << qint64(5000) << QList<int>{2304, 2048, 648};
}

void TestSimFirmware::sectorPlan()
{
    QFETCH(qint64, imageSize);
    QFETCH(QList<int>, lengths);

    QList<int> got;
    // sectorLength returns 0 (or less) for an index past the last sector, which ends the loop.
    for (int i = 0; BootloaderFirmware::sectorLength(imageSize, i) > 0; ++i)
        got << BootloaderFirmware::sectorLength(imageSize, i);
    QCOMPARE(got, lengths);

    // The same plan as the application's cut of a real image.
    QList<int> application;
    // Only the size matters to the cut, so the image is filled with 'x'.
    for (const QByteArray &sector : sectorsOf(QByteArray(int(imageSize), 'x')))
        application << int(sector.size());
    QCOMPARE(got, application);
}

void TestSimFirmware::imageCheck_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("version");

    const QByteArray body = makeBody(4096);
    // The body's true CRC, computed once so the tamper rows below can derive wrong values from it.
    const quint16 crc = crc16Modbus(reinterpret_cast<const quint8 *>(body.constData()), body.size());

    // The published check value pins the CRC, whatever our own routine says.
    QTest::newRow("check value of 123456789") << makeImage(NewVersion, "123456789", 0x4B37) << true
                                              << QString::fromLatin1(NewVersion);
    // This version text lacks the "version" word, and the whole field is still reported as the
    // version.
    QTest::newRow("good image") << makeImage("RQ_M_K715_V2", body) << true << "RQ_M_K715_V2";
    // Flipping the lowest bit is the smallest possible CRC error.
    QTest::newRow("crc off by one") << makeImage(NewVersion, body, crc ^ 1) << false
                                    << QString::fromLatin1(NewVersion);
    // The two CRC bytes are swapped. The refusal shows the check reads the stored CRC big-endian,
    // as makeImage writes it.
    QTest::newRow("crc read little-endian")
        << makeImage(NewVersion, body, quint16((crc >> 8) | (crc << 8))) << false
        << QString::fromLatin1(NewVersion);
    // The CRC is computed over the whole image, header included, and then written into the header.
    // The refusal shows the check covers only the bytes after offset 256.
    QTest::newRow("crc over the header too")
        << [&] {
               QByteArray image = makeImage(NewVersion, body);
               const quint16 whole = crc16Modbus(
                   reinterpret_cast<const quint8 *>(image.constData()), image.size());
               qToBigEndian<quint16>(whole, image.data() + 100);
               return image;
           }()
        << false << QString::fromLatin1(NewVersion);
    // CRC-16/MODBUS starts from 0xFFFF, so its value over no bytes is 0xFFFF. The computed header
    // therefore passes, while the next row's stored 0 does not match and is refused.
    QTest::newRow("empty body, initial value") << makeImage(NewVersion, {}) << true
                                               << QString::fromLatin1(NewVersion);
    QTest::newRow("empty body, zero crc") << makeImage(NewVersion, {}, 0) << false
                                          << QString::fromLatin1(NewVersion);
    // 17 + 15 = 32 characters fill offsets 64 to 95 with no NUL before the size at 96. The
    // expected version shows the reader stops at the field's end and does not run on into the size
    // bytes.
    QTest::newRow("version filling its field")
        << makeImage("VK_M_K715_version1.2.3456789ABCD", body) << true
        << "VK_M_K715_version1.2.3456789ABCD";
    // The image is 255 bytes, one short of a header, and is refused. imageVersion still returns
    // the version because offsets 64 to 95 lie inside those 255 bytes.
    QTest::newRow("shorter than a header") << makeImage(NewVersion, {}).left(255) << false
                                           << QString::fromLatin1(NewVersion);
}

void TestSimFirmware::imageCheck()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, accepted);
    QFETCH(QString, version);

    QCOMPARE(BootloaderFirmware::checkImage(image), accepted);
    QCOMPARE(BootloaderFirmware::imageVersion(image), version);
}

void TestSimFirmware::bootloaderConversation_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<QList<QByteArray>>("input");
    QTest::addColumn<QStringList>("transcript");
    QTest::addColumn<QByteArray>("image");   // what the bootloader holds afterwards
    QTest::addColumn<QString>("accepted");   // the version a restart would run

    // 4352 bytes: sector 0 of 2304 and sector 1 of 2048. The start command carries 0x00001000.
    const QByteArray image = makeImage(NewVersion, makeBody(4096));
    const QList<QByteArray> sectors = sectorsOf(image);
    const QByteArray start = startCommand(image);
    // The order in which the application speaks to the bootloader: identify, then announce, send
    // and finish the image.
    const QList<QByteArray> full = {"VK_Dev_ID", "VK_identity", "VK_version", start,
                                    sectors.at(0), sectors.at(1), "VK_end"};
    const QString accepted = QString::fromLatin1(NewVersion);
    const DeviceProfile standard;
    // The device-id reply is the profile's cpuId exactly as stored, with no framing suffix. That
    // is why cpu carries no eol while every other line does.
    const QString cpu = QLatin1String("VK_Dev_ID -> ") + printable(standard.cpuId);
    // eol is the escaped text that printable produces ("\\r\\n" for CR LF, "\\n" for LF, empty
    // when unframed), not the raw bytes. The VK_end line always ends with " restart".
    const auto lines = [&](const QString &eol) {
        return QStringList{
            cpu,
            "VK_identity -> VK_boot" + eol,
            "VK_version -> VK_S_K715_version0.99" + eol,
            start + " -> update_vkxx" + eol,
            "sector 0 (2304 bytes) -> ack_vkxx" + eol,
            "sector 1 (2048 bytes) -> ack_vkxx" + eol,
            "VK_end -> end_vkxx" + eol + " restart",
        };
    };
    const QStringList crlf = lines("\\r\\n");
    // Replaces lines of the CR LF transcript by index: 0 is the device id, 3 the start command, 4
    // and 5 the sectors, and 6 VK_end. Rows that stop early trim the result with mid.
    const auto changed = [&crlf](const QMap<int, QString> &changes) {
        QStringList out = crlf;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            out[it.key()] = it.value();
        return out;
    };

    DeviceProfile lf;
    lf.framing = ReplyFraming::Lf;
    DeviceProfile bare;
    bare.framing = ReplyFraming::None;
    DeviceProfile rq;
    rq.bootType = "RQ";

    QTest::newRow("CR LF") << standard << full << crlf << image << accepted;
    QTest::newRow("lone LF") << lf << full << lines("\\n") << image << accepted;
    QTest::newRow("unterminated") << bare << full << lines("") << image << accepted;
    // All seven inputs arrive as one chunk. The bootloader has to end the start command exactly
    // where it ends and count the next 2304 bytes as sector 0.
    QTest::newRow("all in one chunk: sector data follows the start at once")
        << standard << QList<QByteArray>{full.join()} << crlf << image << accepted;
    // Three junk bytes are reported as one exchange with no reply, and then the command is
    // answered. Nothing is transferred, so there is no image and no version.
    QTest::newRow("junk before a command")
        << standard << QList<QByteArray>{QByteArray("\x00zz", 3), "VK_Dev_ID"}
        << QStringList{"skipped 3 bytes -> -", cpu} << QByteArray() << QString();
    // A different boot type changes only the identity reply; the transfer and acceptance go on as
    // usual.
    QTest::newRow("wrong boot type") << rq << full
                                     << changed({{1, "VK_identity -> RQ_boot\\r\\n"}}) << image
                                     << accepted;

    // A silent fault drops a single reply. The conversation carries on and the image is still
    // accepted.
    QTest::newRow("silent at the device id") << faulty("silent:devid") << full
                                             << changed({{0, "VK_Dev_ID -> -"}}) << image
                                             << accepted;
    QTest::newRow("silent at the identity") << faulty("silent:identity") << full
                                            << changed({{1, "VK_identity -> -"}}) << image
                                            << accepted;
    QTest::newRow("silent at the version") << faulty("silent:version") << full
                                           << changed({{2, "VK_version -> -"}}) << image
                                           << accepted;
    QTest::newRow("silent at the start, takes the sectors all the same")
        << faulty("silent:start") << full << changed({{3, start + " -> -"}}) << image << accepted;
    QTest::newRow("silent at sector 1") << faulty("silent:sector:1") << full
                                        << changed({{5, "sector 1 (2048 bytes) -> -"}}) << image
                                        << accepted;
    // Without a sector number, both sectors go unanswered and are still stored.
    QTest::newRow("silent at every sector")
        << faulty("silent:sector") << full
        << changed({{4, "sector 0 (2304 bytes) -> -"}, {5, "sector 1 (2048 bytes) -> -"}})
        << image << accepted;
    QTest::newRow("silent after VK_end, restarts into the good image")
        << faulty("silent:end") << full << changed({{6, "VK_end -> - restart"}}) << image
        << accepted;

    // After a stay at VK_end the same bootloader keeps answering: identity is still VK_boot, a
    // second VK_end is silent again, and no version is accepted.
    QTest::newRow("stays after VK_end: no verdict, no restart, still its bootloader")
        << faulty("stay:end") << full + QList<QByteArray>{"VK_identity", "VK_end"}
        << changed({{6, "VK_end -> -"}})
               + QStringList{"VK_identity -> VK_boot\\r\\n", "VK_end -> -"}
        << image << QString();

    // Once a sector is refused the transfer is over, so VK_end arrives as an ordinary command and
    // is refused too. A failure at sector 0 keeps nothing, and with only six inputs the transcript
    // is cut to six lines.
    QTest::newRow("fail at sector 0")
        << faulty("fail:sector:0") << full.mid(0, 5) + QList<QByteArray>{"VK_end"}
        << changed({{4, "sector 0 (2304 bytes) -> fail_vkxx\\r\\n"},
                    {5, "VK_end -> fail_vkxx\\r\\n"}})
               .mid(0, 6)
        << QByteArray() << QString();
    // A failure at sector 1 leaves only sector 0 stored.
    QTest::newRow("fail at sector 1")
        << faulty("fail:sector:1") << full
        << changed({{5, "sector 1 (2048 bytes) -> fail_vkxx\\r\\n"},
                    {6, "VK_end -> fail_vkxx\\r\\n"}})
        << sectors.at(0) << QString();
    // After a refused start, the following bytes are read as commands, so VK_identity is answered
    // normally.
    QTest::newRow("fail at the start: what follows is commands")
        << faulty("fail:start") << full.mid(0, 4) + QList<QByteArray>{"VK_identity"}
        << changed({{3, start + " -> fail_vkxx\\r\\n"}, {4, "VK_identity -> VK_boot\\r\\n"}})
               .mid(0, 5)
        << QByteArray() << QString();
    // Every byte arrived, but the verdict is refused: the image is kept, no version is accepted
    // and no restart follows.
    QTest::newRow("fail at the end: image refused")
        << faulty("fail:end") << full << changed({{6, "VK_end -> fail_vkxx\\r\\n"}}) << image
        << QString();
    // The fault's default garbage bytes replace the single reply; the transfer itself is
    // unaffected.
    QTest::newRow("garbage at the identity")
        << faulty("garbage:identity") << full
        << changed({{1, "VK_identity -> " + printable(DeviceFault().garbage)}}) << image
        << accepted;
    QTest::newRow("garbage at sector 0")
        << faulty("garbage:sector:0") << full
        << changed({{4, "sector 0 (2304 bytes) -> " + printable(DeviceFault().garbage)}})
        << image << accepted;
    // Only the timing changes. The reply bytes are the usual ones and the delay shows as " late
    // 700".
    QTest::newRow("late version") << faulty("late:version", 700) << full
                                  << changed({{2, "VK_version -> VK_S_K715_version0.99\\r\\n late 700"}})
                                  << image << accepted;
    // late:any delays every reply by 250 ms, the device-id reply included. Because line() puts "
    // late" before " restart", the last line has its 8-character " restart" chopped off and then
    // appended again after " late 250".
    QTest::newRow("late everywhere")
        << faulty("late:any", 250) << full
        << [&] {
               QStringList out = crlf;
               for (QString &l : out) {
                   const bool restart = l.endsWith(" restart");
                   if (restart)
                       l.chop(8);
                   l += " late 250";
                   if (restart)
                       l += " restart";
               }
               return out;
           }()
        << image << accepted;
    // The vanishing sector's bytes are still stored (2304 + 2048 = the whole 4352-byte image), but
    // it gets no reply and no version is accepted. Nothing is fed after it.
    QTest::newRow("vanish at sector 1")
        << faulty("vanish:sector:1") << full.mid(0, 6)
        << changed({{5, "sector 1 (2048 bytes) -> - vanish"}}).mid(0, 6) << image << QString();

    // The CRC of the body (image bytes 256 to 4351) with its top bit flipped. Every sector is
    // acknowledged and only VK_end refuses, while the bytes stay in the image.
    const QByteArray badCrc = makeImage(
        NewVersion, makeBody(4096),
        crc16Modbus(reinterpret_cast<const quint8 *>(image.constData()) + 256, 4096) ^ 0x8000);
    // Starts straight with the start command, without the identification steps, and the bootloader
    // still accepts the transfer.
    QTest::newRow("image fails its check")
        << standard
        << QList<QByteArray>{startCommand(badCrc), sectorsOf(badCrc).at(0),
                             sectorsOf(badCrc).at(1), "VK_end"}
        << QStringList{start + " -> update_vkxx\\r\\n", "sector 0 (2304 bytes) -> ack_vkxx\\r\\n",
                       "sector 1 (2048 bytes) -> ack_vkxx\\r\\n", "VK_end -> fail_vkxx\\r\\n"}
        << badCrc << QString();
    // VK_end with nothing received is refused.
    QTest::newRow("VK_end without a transfer") << standard << QList<QByteArray>{"VK_end"}
                                               << QStringList{"VK_end -> fail_vkxx\\r\\n"}
                                               << QByteArray() << QString();

    DeviceProfile small;
    // One byte below the 4352-byte image, so the start command is refused and the following
    // VK_identity is read as a command.
    small.maxImageSize = 4351;
    QTest::newRow("image larger than the flash")
        << small << QList<QByteArray>{start, "VK_identity"}
        << QStringList{start + " -> fail_vkxx\\r\\n", "VK_identity -> VK_boot\\r\\n"}
        << QByteArray() << QString();

    // With an empty body the start command carries length 0 and the whole 256-byte image is sector
    // 0. Its CRC over no bytes is the initial value, so the image is accepted.
    const QByteArray headerOnly = makeImage("VK_M_K715_version0.0.1", {});
    QTest::newRow("header-only image")
        << standard << QList<QByteArray>{startCommand(headerOnly), headerOnly, "VK_end"}
        << QStringList{"0x00000000VK_M_K715_version0.99 -> update_vkxx\\r\\n",
                       "sector 0 (256 bytes) -> ack_vkxx\\r\\n",
                       "VK_end -> end_vkxx\\r\\n restart"}
        << headerOnly << "VK_M_K715_version0.0.1";

    // A 2049-byte body makes a 2305-byte image. The start command carries 0x801, sector 0 is 2304
    // bytes and sector 1 is a single byte.
    const QByteArray oneMore = makeImage(NewVersion, makeBody(2049));
    QTest::newRow("one byte past the first sector")
        << standard << QList<QByteArray>{startCommand(oneMore), oneMore.left(2304), oneMore.mid(2304), "VK_end"}
        << QStringList{"0x00000801VK_M_K715_version0.99 -> update_vkxx\\r\\n",
                       "sector 0 (2304 bytes) -> ack_vkxx\\r\\n",
                       "sector 1 (1 bytes) -> ack_vkxx\\r\\n", "VK_end -> end_vkxx\\r\\n restart"}
        << oneMore << accepted;
}

void TestSimFirmware::bootloaderConversation()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(QList<QByteArray>, input);
    QFETCH(QStringList, transcript);
    QFETCH(QByteArray, image);
    QFETCH(QString, accepted);

    BootloaderFirmware boot(profile);
    QStringList got;
    for (const QByteArray &chunk : input) {
        // feed returns the exchanges completed by this chunk, in order. A chunk may complete none
        // or several.
        for (const Exchange &exchange : boot.feed(chunk))
            got << line(exchange);
    }
    QCOMPARE(got, transcript);
    QCOMPARE(boot.image(), image);
    // The accepted version is handed out once; the next call returns empty, as the following line
    // checks.
    QCOMPARE(boot.takeAcceptedVersion(), accepted);
    QVERIFY(boot.takeAcceptedVersion().isEmpty());
}

// Sectors are read by count, so where the pty cuts the stream must not matter,
// least of all around sector boundaries.
void TestSimFirmware::bootloaderSplitAnywhere()
{
    const QByteArray image = makeImage(NewVersion, makeBody(4096));
    const QList<QByteArray> sectors = sectorsOf(image);
    const QByteArray head = "VK_Dev_IDVK_identityVK_version" + startCommand(image);
    // The trailing VK_version comes after the restart verdict. The reference transcript therefore
    // has eight lines: seven for the transfer and one for this command.
    const QByteArray stream = head + image + "VK_endVK_version";

    // A fresh bootloader for every split, so no state carries over from one split to the next.
    const auto run = [](const QList<QByteArray> &chunks, QByteArray *received) {
        BootloaderFirmware boot;
        QStringList out;
        for (const QByteArray &chunk : chunks) {
            for (const Exchange &exchange : boot.feed(chunk))
                out << line(exchange);
        }
        *received = boot.image();
        return out;
    };
    QByteArray received;
    const QStringList reference = run({stream}, &received);
    QCOMPARE(reference.size(), 8);
    QCOMPARE(received, image);

    QList<int> cuts;
    // Cuts at 1, 62, 123 and so on, each splitting the stream into two chunks.
    for (int cut = 1; cut < stream.size(); cut += 61)
        cuts << cut;
    // The three boundaries are the start of sector 0, the start of sector 1 and the start of
    // VK_end. Cutting one byte before, at and after each one catches an off-by-one in the byte
    // count.
    for (const int boundary : {int(head.size()), int(head.size() + sectors.at(0).size()),
                               int(head.size() + image.size())}) {
        cuts << boundary - 1 << boundary << boundary + 1;
    }
    for (const int cut : cuts) {
        QCOMPARE(run({stream.left(cut), stream.mid(cut)}, &received), reference);
        QCOMPARE(received, image);
    }
    // The most extreme split: one byte per chunk.
    QList<QByteArray> bytes;
    for (const char c : stream)
        bytes << QByteArray(1, c);
    QCOMPARE(run(bytes, &received), reference);
    QCOMPARE(received, image);
}

void TestSimFirmware::applicationReboot_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("after");

    const int restart = int(DeviceReply::After::Restart);
    const int nothing = int(DeviceReply::After::Nothing);
    DeviceProfile lf;
    lf.framing = ReplyFraming::Lf;
    DeviceProfile bare;
    bare.framing = ReplyFraming::None;

    QTest::newRow("CR LF") << DeviceProfile() << QByteArray("VK_reset\r\n") << 0 << restart;
    QTest::newRow("lone LF") << lf << QByteArray("VK_reset\n") << 0 << restart;
    QTest::newRow("unterminated") << bare << QByteArray("VK_reset") << 0 << restart;
    QTest::newRow("silent, restarts all the same") << faulty("silent:reboot") << QByteArray() << 0
                                                   << restart;
    // A refused reboot answers fail_vkxx and does not restart.
    QTest::newRow("refuses") << faulty("fail:reboot") << QByteArray("fail_vkxx\r\n") << 0 << nothing;
    QTest::newRow("garbage") << faulty("garbage:reboot") << DeviceFault().garbage << 0 << restart;
    QTest::newRow("late") << faulty("late:reboot", 300) << QByteArray("VK_reset\r\n") << 300
                          << restart;
    QTest::newRow("vanishes") << faulty("vanish:reboot") << QByteArray() << 0
                              << int(DeviceReply::After::Vanish);
    QTest::newRow("stays, neither answers nor restarts") << faulty("stay:reboot") << QByteArray()
                                                         << 0 << nothing;
    // A fault aimed at a bootloader step leaves the application's reboot untouched.
    QTest::newRow("fault at a bootloader step leaves the reboot alone")
        << faulty("silent:version") << QByteArray("VK_reset\r\n") << 0 << restart;
}

void TestSimFirmware::applicationReboot()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(QByteArray, bytes);
    QFETCH(int, delayMs);
    QFETCH(int, after);

    ApplicationFirmware firmware(profile);
    // A bare "VK_reboot" with no terminator is taken as one complete command and yields exactly
    // one exchange.
    const QList<Exchange> out = firmware.feed("VK_reboot");
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.at(0).command.bytes, QByteArray("VK_reboot"));
    QCOMPARE(out.at(0).reply.bytes, bytes);
    QCOMPARE(out.at(0).reply.delayMs, delayMs);
    QCOMPARE(int(out.at(0).reply.after), after);

    // The application firmware's own replies keep their CR LF.
    QCOMPARE(firmware.feed("VK_identity").at(0).reply.bytes, QByteArray("VK_User\r\n"));
}

void TestSimFirmware::installedVersion_data()
{
    QTest::addColumn<QString>("headerVersion");
    QTest::addColumn<QByteArray>("versionReply");
    QTest::addColumn<QString>("softVersion");

    // The info reply's softVersion is "1.2.0" for a header with the version word and "V2" for one
    // without it.
    QTest::newRow("with the version word") << "VK_M_K715_version1.2.0"
                                           << QByteArray("VK_M_K715_version1.2.0\r\n") << "1.2.0";
    QTest::newRow("without it") << "RQ_M_K715_V2" << QByteArray("RQ_M_K715_V2\r\n") << "V2";
}

void TestSimFirmware::installedVersion()
{
    QFETCH(QString, headerVersion);
    QFETCH(QByteArray, versionReply);
    QFETCH(QString, softVersion);

    ApplicationFirmware firmware;
    // The installed header version becomes the VK_version reply, followed by CR LF.
    firmware.install(headerVersion);
    QCOMPARE(firmware.feed("VK_version").at(0).reply.bytes, versionReply);
    // A JSON request with cmd 1001; the reply's data object carries softVersion.
    const QByteArray info = firmware.feed("{\"cmd\":1001,\"data\":{}}\r\n").at(0).reply.bytes;
    QCOMPARE(QJsonDocument::fromJson(info).object()["data"].toObject()["softVersion"].toString(),
             softVersion);
}

void TestSimFirmware::rebootAndUpgrade_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<QByteArray>("eol");
    QTest::addColumn<bool>("endAnswered");
    QTest::addColumn<QString>("versionAfter"); // the application's, once back

    DeviceProfile crlf;
    DeviceProfile lf;
    lf.framing = ReplyFraming::Lf;
    DeviceProfile bare;
    bare.framing = ReplyFraming::None;
    DeviceProfile keeps;
    // The image is taken and acknowledged but not installed, so the version stays at 1.0.3.
    keeps.installsImages = false;
    QTest::newRow("CR LF") << crlf << QByteArray("\r\n") << true << "1.2.0";
    QTest::newRow("lone LF") << lf << QByteArray("\n") << true << "1.2.0";
    QTest::newRow("unterminated") << bare << QByteArray() << true << "1.2.0";
    QTest::newRow("silent after VK_end") << faulty("silent:end") << QByteArray("\r\n") << false
                                         << "1.2.0";
    QTest::newRow("image taken, old version kept") << keeps << QByteArray("\r\n") << true
                                                   << "1.0.3";
}

// The whole road of an upgrade as the application walks it: version, reboot,
// the bootloader on a new port, the transfer, and the application firmware
// back on a third port, with the image's version unless told otherwise.
void TestSimFirmware::rebootAndUpgrade()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(QByteArray, eol);
    QFETCH(bool, endAnswered);
    QFETCH(QString, versionAfter);

    // The serial becomes the tail of the USB serial number, which is expected as
    // "NORV_K715_004711" on every port. The two short restart timings keep both restarts well
    // inside Timeout.
    profile.serial = "004711";
    profile.restartVanishMs = 20;
    profile.restartReturnMs = 150;
    DeviceSimulator sim(profile);
    // The spies are connected before the first plug, so that plug counts as 1 and each return adds
    // one.
    QSignalSpy plugged(&sim, &DeviceSimulator::plugged);
    QSignalSpy unplugged(&sim, &DeviceSimulator::unplugged);
    QSignalSpy modes(&sim, &DeviceSimulator::modeChanged);
    QVERIFY(sim.plug());
    const QString applicationPort = sim.portName();

    AppPort app;
    QVERIFY(app.open(applicationPort));
    ASK(app, "VK_version", "VK_M_K715_version1.0.3\r\n");
    // After the reset reply the device unplugs, and the old handle is closed because its port is
    // gone.
    ASK(app, "VK_reboot", "VK_reset" + eol);
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 1, Timeout);
    app.port.close();

    // The second plug is the bootloader, on a new port name but with the same USB serial.
    QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 2, Timeout);
    QCOMPARE(sim.mode(), DeviceSimulator::Mode::Bootloader);
    const QString bootPort = sim.portName();
    QVERIFY(bootPort != applicationPort);
    QCOMPARE(sim.usbSerialNumber(), QStringLiteral("NORV_K715_004711"));

    const QByteArray image = makeImage(NewVersion, makeBody(4096));
    const QList<QByteArray> sectors = sectorsOf(image);
    QCOMPARE(image.size(), 4352);
    QVERIFY(app.open(bootPort));
    ASK(app, "VK_Dev_ID", profile.cpuId);
    ASK(app, "VK_identity", "VK_boot" + eol);
    ASK(app, "VK_version", "VK_S_K715_version0.99" + eol);
    ASK(app, startCommand(image), "update_vkxx" + eol);
    ASK(app, sectors.at(0), "ack_vkxx" + eol);
    ASK(app, sectors.at(1), "ack_vkxx" + eol);
    // When VK_end goes unanswered it is written without waiting. The check after the unplug
    // confirms that no bytes arrived.
    if (endAnswered) {
        ASK(app, "VK_end", "end_vkxx" + eol);
    } else {
        app.in.clear();
        app.port.write("VK_end");
    }
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 2, Timeout);
    QVERIFY(endAnswered || app.in.isEmpty());
    app.port.close();
    // The received image survives the restart.
    QCOMPARE(sim.receivedImage(), image);

    QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 3, Timeout);
    QCOMPARE(sim.mode(), DeviceSimulator::Mode::Application);
    QVERIFY(sim.portName() != bootPort);
    QCOMPARE(sim.usbSerialNumber(), QStringLiteral("NORV_K715_004711"));
    QVERIFY(app.open(sim.portName()));
    ASK(app, "VK_identity", "VK_User\r\n");
    // 1.2.0 comes from the installed image; 1.0.3 is the version kept when the profile does not
    // install images.
    ASK(app, "VK_version", "VK_M_K715_version" + versionAfter.toLatin1() + "\r\n");
    QCOMPARE(sim.profile().softVersion, versionAfter);

    // Exactly two mode changes, one into the bootloader and one back; the first plug emits none.
    QCOMPARE(modes.count(), 2);
    QCOMPARE(modes.at(0).at(0).value<DeviceSimulator::Mode>(), DeviceSimulator::Mode::Bootloader);
    QCOMPARE(modes.at(1).at(0).value<DeviceSimulator::Mode>(), DeviceSimulator::Mode::Application);
    // The log holds every command read across both firmwares and both restarts, with sectors
    // listed by their description.
    QCOMPARE(sim.commandLog(),
             (QStringList{"VK_version", "VK_reboot", "VK_Dev_ID", "VK_identity", "VK_version",
                          QString::fromLatin1(startCommand(image)), "sector 0 (2304 bytes)",
                          "sector 1 (2048 bytes)", "VK_end", "VK_identity", "VK_version"}));
}

// A refused image keeps the device in its bootloader, on the same port.
void TestSimFirmware::imageCheckFailure()
{
    DeviceSimulator sim;
    sim.setMode(DeviceSimulator::Mode::Bootloader);
    QSignalSpy plugged(&sim, &DeviceSimulator::plugged);
    QVERIFY(sim.plug());
    AppPort app;
    QVERIFY(app.open(sim.portName()));

    const QByteArray body = makeBody(4096);
    // The body's CRC with bit 8 flipped, so only the final check at VK_end can refuse the image.
    const QByteArray image = makeImage(
        NewVersion, body,
        crc16Modbus(reinterpret_cast<const quint8 *>(body.constData()), body.size()) ^ 0x0100);
    ASK(app, startCommand(image), "update_vkxx\r\n");
    ASK(app, sectorsOf(image).at(0), "ack_vkxx\r\n");
    ASK(app, sectorsOf(image).at(1), "ack_vkxx\r\n");
    ASK(app, "VK_end", "fail_vkxx\r\n");
    // Refusal arms no restart. The next command is answered by the same bootloader, and the plug
    // count stays 1.
    QVERIFY(!sim.isRestarting());
    ASK(app, "VK_identity", "VK_boot\r\n");
    QCOMPARE(plugged.count(), 1);
    QCOMPARE(sim.mode(), DeviceSimulator::Mode::Bootloader);
    QCOMPARE(sim.receivedImage(), image);
    // The profile's version line still shows the version from before the transfer.
    QCOMPARE(sim.profile().effectiveVersionLine(), QStringLiteral("VK_M_K715_version1.0.3"));
}

void TestSimFirmware::vanishMidTransfer()
{
    DeviceSimulator sim(faulty("vanish:sector:1"));
    sim.setMode(DeviceSimulator::Mode::Bootloader);
    QVERIFY(sim.plug());
    QSignalSpy unplugged(&sim, &DeviceSimulator::unplugged);
    AppPort app;
    QVERIFY(app.open(sim.portName()));
    QSignalSpy errors(&app.port, &QSerialPort::errorOccurred);

    // A 6000-byte body makes a 6256-byte image, cut 2304, 2048 and 1904, so sector 1 is a middle
    // sector.
    const QByteArray image = makeImage(NewVersion, makeBody(6000));
    const QList<QByteArray> sectors = sectorsOf(image);
    QCOMPARE(sectors.size(), 3);
    ASK(app, startCommand(image), "update_vkxx\r\n");
    ASK(app, sectors.at(0), "ack_vkxx\r\n");
    // Written raw instead of asked, because the vanishing sector gets no reply.
    app.in.clear();
    app.port.write(sectors.at(1));
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 1, Timeout);
    QVERIFY(!sim.isPlugged());
    QVERIFY(!sim.isRestarting());
    // The application side notices the vanished port as a serial error.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), Timeout);
    QVERIFY(app.in.isEmpty());
    // The vanishing sector is stored before the device leaves; sector 2 never arrives.
    QCOMPARE(sim.receivedImage(), sectors.at(0) + sectors.at(1));
    app.port.close();
}

void TestSimFirmware::noWayBack_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<QByteArray>("command");   // the one that would restart it
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("gone");

    DeviceProfile lost;
    // The device restarts and vanishes but never plugs back in by itself.
    lost.returnsAfterRestart = false;
    QTest::newRow("bootloader stays after VK_end")
        << faulty("stay:end") << true << QByteArray("VK_end") << QByteArray() << false;
    QTest::newRow("application stays after VK_reboot")
        << faulty("stay:reboot") << false << QByteArray("VK_reboot") << QByteArray() << false;
    QTest::newRow("gone for good after the image")
        << lost << true << QByteArray("VK_end") << QByteArray("end_vkxx\r\n") << true;
    QTest::newRow("gone for good after the reboot")
        << lost << false << QByteArray("VK_reboot") << QByteArray("VK_reset\r\n") << true;
}

// A device that does not come back: it either never leaves (and goes on
// answering as the same firmware on the same port) or leaves and never returns
// by itself. Plugged in by hand it runs what the restart would have run.
void TestSimFirmware::noWayBack()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(bool, bootloader);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(bool, gone);

    // Short restart timings, so a wrongly armed return would still show within the QTRY waits.
    profile.restartVanishMs = 10;
    profile.restartReturnMs = 50;
    DeviceSimulator sim(profile);
    using Mode = DeviceSimulator::Mode;
    const Mode before = bootloader ? Mode::Bootloader : Mode::Application;
    const Mode after = bootloader ? Mode::Application : Mode::Bootloader;
    sim.setMode(before);
    QSignalSpy plugged(&sim, &DeviceSimulator::plugged);
    QSignalSpy unplugged(&sim, &DeviceSimulator::unplugged);
    QVERIFY(sim.plug());
    const QString port = sim.portName();
    AppPort app;
    QVERIFY(app.open(port));

    // A 3000-byte body makes a 3256-byte image, cut 2304 and 952.
    const QByteArray image = makeImage(NewVersion, makeBody(3000));
    if (bootloader) {
        ASK(app, startCommand(image), "update_vkxx\r\n");
        for (const QByteArray &sector : sectorsOf(image))
            ASK(app, sector, "ack_vkxx\r\n");
    }
    const QByteArray identity = bootloader ? "VK_boot\r\n" : "VK_User\r\n";
    if (!gone) {
        // One line: anything said to the command would come before the identity.
        app.in.clear();
        app.port.write(command + "VK_identity");
        QTRY_COMPARE_WITH_TIMEOUT(app.in, identity, Timeout);
        // Neither a restart nor a mode change took place; the stay fault kept the same firmware on
        // the same port.
        QVERIFY(!sim.isRestarting());
        QCOMPARE(sim.mode(), before);
        QCOMPARE(sim.portName(), port);
        // A restart is armed when its command is read, so none is under way
        // now; the next answer comes on the same port.
        ASK(app, "VK_identity", identity);
        QCOMPARE(unplugged.count(), 0);
        QCOMPARE(sim.portName(), port);
        // Without a restart nothing is installed, so the version stays 1.0.3.
        QCOMPARE(sim.profile().softVersion, QStringLiteral("1.0.3"));
        return;
    }

    // The spy is connected before the command, so the error from the port vanishing is caught.
    QSignalSpy errors(&app.port, &QSerialPort::errorOccurred);
    ASK(app, command, reply);
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 1, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), Timeout);
    app.port.close();
    QVERIFY(!sim.isPlugged());
    QVERIFY(!sim.isRestarting());
    // While unplugged, the device has already switched to the firmware the restart would have run.
    QCOMPARE(sim.mode(), after);
    // Gone for good: no return is pending, and the next plug is ours.
    QVERIFY(!sim.isPlugged());
    QCOMPARE(plugged.count(), 1);

    // A manual plug brings up the other firmware. After the bootloader case it reports the new
    // image's version, which shows the image was installed even without the return.
    QVERIFY(sim.plug());
    QCOMPARE(plugged.count(), 2);
    QVERIFY(app.open(sim.portName()));
    ASK(app, "VK_identity", bootloader ? "VK_User\r\n" : "VK_boot\r\n");
    if (bootloader)
        ASK(app, "VK_version", NewVersion + "\r\n");
}

void TestSimFirmware::portNameChangesOnEachRestart_data()
{
    QTest::addColumn<bool>("keepOldPortOpen");
    QTest::newRow("application closes the lost port") << false;
    QTest::newRow("application still holds the lost port") << true;
}

void TestSimFirmware::portNameChangesOnEachRestart()
{
    QFETCH(bool, keepOldPortOpen);

    DeviceProfile profile;
    profile.serial = "000777";
    profile.restartVanishMs = 20;
    profile.restartReturnMs = 150;
    DeviceSimulator sim(profile);
    QVERIFY(sim.plug());
    // Lists the simulator's ports the way a port search would see them.
    const SimulatedPorts ports{&sim};
    // Connected after the first plug, so after round i it holds i+1 returns.
    QSignalSpy plugged(&sim, &DeviceSimulator::plugged);
    // What a port search sees while the device is away.
    QList<QList<PortEntry>> listedWhileAway;
    // Takes the listing at the moment the device leaves; each such listing must be empty.
    connect(&sim, &DeviceSimulator::unplugged, this,
            [&] { listedWhileAway << ports.ports(); });
    QStringList names{sim.portName()};
    std::unique_ptr<AppPort> held;

    using Mode = DeviceSimulator::Mode;
    // Three restarts that switch the firmware each time, to bootloader, application, then
    // bootloader again.
    const QList<Mode> modes{Mode::Bootloader, Mode::Application, Mode::Bootloader};
    for (int i = 0; i < modes.size(); ++i) {
        auto app = std::make_unique<AppPort>();
        QVERIFY(app->open(sim.portName()));
        sim.restart(modes.at(i));
        QVERIFY(sim.isRestarting());
        QTRY_COMPARE_WITH_TIMEOUT(listedWhileAway.size(), i + 1, Timeout);
        QVERIFY(listedWhileAway.last().isEmpty());
        // Assigning to held destroys the AppPort kept from the previous round, so at most one
        // stale handle is open at a time.
        if (keepOldPortOpen)
            held = std::move(app); // its descriptor stays open across the return
        else
            app->port.close();

        QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), i + 1, Timeout);
        QCOMPARE(sim.mode(), modes.at(i));
        // The plugged signal carries the new port name.
        QCOMPARE(plugged.last().at(0).toString(), sim.portName());
        // Each name is compared only with the previous one.
        QVERIFY(sim.portName() != names.last());
        names << sim.portName();
        QCOMPARE(ports.ports(),
                 (QList<PortEntry>{{sim.portName(), QStringLiteral("NORV_K715_000777")}}));

        // A fresh handle confirms that the new port answers as the expected firmware, whatever
        // becomes of the held one.
        AppPort fresh;
        QVERIFY(fresh.open(sim.portName()));
        ASK(fresh, "VK_identity",
            modes.at(i) == Mode::Bootloader ? QByteArray("VK_boot\r\n") : QByteArray("VK_User\r\n"));
        fresh.port.close();
    }
}

void TestSimFirmware::dropsWhatNobodyReads()
{
    DeviceSimulator sim;
    QVERIFY(sim.plug());
    QSignalSpy dropped(&sim, &DeviceSimulator::dataDropped);
    QSignalSpy sent(&sim, &DeviceSimulator::dataSent);
    // No application port counts as open before anyone opens it.
    QVERIFY(!sim.isApplicationPortOpen());

    AppPort app;
    QVERIFY(app.open(sim.portName()));
    QVERIFY(sim.isApplicationPortOpen());
    sim.send("first");
    QTRY_COMPARE_WITH_TIMEOUT(app.in, QByteArray("first"), Timeout);

    app.port.close();
    QVERIFY(!sim.isApplicationPortOpen());
    sim.send("lost while closed");
    // With the port closed, send drops the bytes and reports them through dataDropped, once per
    // send.
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.at(0).at(0).toByteArray(), QByteArray("lost while closed"));

    QVERIFY(app.open(sim.portName()));
    sim.send("second");
    QTRY_COMPARE_WITH_TIMEOUT(app.in, QByteArray("second"), Timeout);
    app.port.close();

    // Written while open, never read before the close.
    const QByteArray path = QFile::encodeName(sim.portPath());
    // A raw descriptor, bypassing QSerialPort. O_NONBLOCK makes a read with nothing waiting return
    // -1 with EAGAIN instead of blocking.
    const int reader = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    sent.clear();
    sim.send("unread");
    // Counted as sent, not dropped, because a descriptor was open.
    QCOMPARE(sent.count(), 1);
    ::close(reader);
    // Closing the raw descriptor also counts as closing the application port.
    QVERIFY(!sim.isApplicationPortOpen());
    const int next = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(next >= 0);
    char buffer[32];
    const ssize_t n = ::read(next, buffer, sizeof buffer);
    const int error = errno;
    ::close(next);
    // The new opener finds nothing to read: bytes left unread at the close do not carry over to
    // the next session.
    QCOMPARE(n, ssize_t(-1));
    QCOMPARE(error, EAGAIN);
}

void TestSimFirmware::timing_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<int>("wireRate");
    QTest::addColumn<QByteArray>("setup");   // answered before the clock starts
    QTest::addColumn<QByteArray>("request"); // empty: the device sends on its own
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("minimumMs");

    // A 2048-byte body makes a 2304-byte image, so sector 0 is the whole image. The setup sends
    // the start command, and its reply is cleared so only the sector's ack is timed.
    const QByteArray image = makeImage(NewVersion, makeBody(2048));
    // 1152 bytes that the simulator sends on its own, with no request.
    const QByteArray bulk(1152, 'x');
    QTest::newRow("device to application at the wire rate")
        << DeviceProfile() << false << DeviceSimulator::WireRate << QByteArray() << QByteArray()
        << bulk << 100;
    QTest::newRow("sector answered once it could have crossed")
        << DeviceProfile() << true << DeviceSimulator::WireRate << startCommand(image)
        << sectorsOf(image).at(0) << QByteArray("ack_vkxx\r\n") << 200;
    // The late rows pass a wire rate of 0, and their bound is the fault's delay.
    QTest::newRow("late version") << faulty("late:version", 400) << true << 0 << QByteArray()
                                  << QByteArray("VK_version")
                                  << QByteArray("VK_S_K715_version0.99\r\n") << 400;
    QTest::newRow("late reboot reply") << faulty("late:reboot", 300) << false << 0 << QByteArray()
                                       << QByteArray("VK_reboot") << QByteArray("VK_reset\r\n")
                                       << 300;
}

// Lower bounds only: a loaded machine may be slower, never faster.
void TestSimFirmware::timing()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(bool, bootloader);
    QFETCH(int, wireRate);
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, minimumMs);

    DeviceSimulator sim(profile);
    if (bootloader)
        sim.setMode(DeviceSimulator::Mode::Bootloader);
    sim.setWireRate(wireRate);
    QVERIFY(sim.plug());
    AppPort app;
    QVERIFY(app.open(sim.portName()));
    if (!setup.isEmpty()) {
        app.port.write(setup);
        QTRY_VERIFY_WITH_TIMEOUT(!app.in.isEmpty(), Timeout);
        app.in.clear();
    }

    // The clock starts only after the setup exchange, so its reply does not count.
    QElapsedTimer clock;
    clock.start();
    if (request.isEmpty())
        sim.send(reply);
    else
        app.port.write(request);
    // The wait ends on the exact reply, so the elapsed time covers both the crossing and any
    // delay.
    QTRY_COMPARE_WITH_TIMEOUT(app.in, reply, Timeout);
    const qint64 elapsed = clock.elapsed();
    // A timer may fire up to a millisecond early.
    QVERIFY2(elapsed >= minimumMs - 2, qPrintable(QString::number(elapsed)));
}

void TestSimFirmware::standaloneToolBootloader()
{
    QProcess tool;
    // The tool's path comes from the K715_DEVSIM_PATH macro. The options select the bootloader, LF
    // framing, serial 77 and a refusal of sector 0.
    tool.start(QStringLiteral(K715_DEVSIM_PATH),
               {"--boot", "--framing", "lf", "--serial", "77", "--fault", "fail:sector:0"});
    QVERIFY2(tool.waitForStarted(Timeout), qPrintable(tool.errorString()));
    // The first stdout line names the port and the USB serial, separated by one space.
    QTRY_VERIFY_WITH_TIMEOUT(tool.canReadLine(), Timeout);
    const QStringList fields = QString::fromLocal8Bit(tool.readLine()).trimmed().split(' ');
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(1), QStringLiteral("NORV_K715_77"));

    // A header-only image: its 256 bytes are the whole of sector 0, which the fault refuses. LF
    // framing gives replies ending in "\n".
    const QByteArray image = makeImage(NewVersion, {});
    AppPort app;
    QVERIFY2(app.open(fields.at(0)), qPrintable(app.port.errorString()));
    ASK(app, "VK_identity", "VK_boot\n");
    ASK(app, startCommand(image), "update_vkxx\n");
    ASK(app, image, "fail_vkxx\n");
    // The tool keeps running until it is killed.
    tool.kill();
    QVERIFY(tool.waitForFinished(Timeout));
    app.port.close();
}

void TestSimFirmware::standaloneToolAfterImage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("endReply");
    // Empty: the port stays; "gone": it goes for good; else the version the
    // application reports on the port it comes back on.
    QTest::addColumn<QByteArray>("outcome");

    QTest::newRow("installs the image") << QStringList{} << QByteArray("end_vkxx\r\n")
                                        << NewVersion;
    QTest::newRow("keeps its version") << QStringList{"--keep-version"}
                                       << QByteArray("end_vkxx\r\n")
                                       << QByteArray("VK_M_K715_version1.0.3");
    QTest::newRow("stays in the bootloader") << QStringList{"--fault", "stay:end"} << QByteArray()
                                             << QByteArray();
    QTest::newRow("never returns") << QStringList{"--no-return"} << QByteArray("end_vkxx\r\n")
                                   << QByteArray("gone");
}

void TestSimFirmware::standaloneToolAfterImage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, endReply);
    QFETCH(QByteArray, outcome);

    QProcess tool;
    tool.start(QStringLiteral(K715_DEVSIM_PATH), QStringList{"--boot", "--verbose"} + arguments);
    QVERIFY2(tool.waitForStarted(Timeout), qPrintable(tool.errorString()));
    // Waits for the next stdout line and returns its first field, the port name. It returns an
    // empty string on timeout, which the callers' QVERIFY then catches.
    const auto nextPort = [&tool]() -> QString {
        if (!QTest::qWaitFor([&tool] { return tool.canReadLine(); }, Timeout))
            return {};
        return QString::fromLocal8Bit(tool.readLine()).section(QLatin1Char(' '), 0, 0);
    };
    const QString bootPort = nextPort();
    QVERIFY(!bootPort.isEmpty());

    // A 100-byte body makes a 356-byte image, sent as one sector; none of makeBody's command words
    // fit into the body.
    const QByteArray image = makeImage(NewVersion, makeBody(100));
    AppPort app;
    QVERIFY2(app.open(bootPort), qPrintable(app.port.errorString()));
    ASK(app, startCommand(image), "update_vkxx\r\n");
    ASK(app, image, "ack_vkxx\r\n");
    QByteArray errorText;
    // With stay:end, VK_end is silent, so writing it together with VK_identity must bring back
    // only the identity reply.
    if (outcome.isEmpty()) {
        app.in.clear();
        app.port.write("VK_endVK_identity");
        QTRY_COMPARE_WITH_TIMEOUT(app.in, QByteArray("VK_boot\r\n"), Timeout);
    } else {
        ASK(app, "VK_end", endReply);
        // Collects stderr until a "-- port gone" line appears. The "for good" wording must appear
        // only for --no-return.
        QVERIFY(QTest::qWaitFor(
            [&] {
                errorText += tool.readAllStandardError();
                return errorText.contains("-- port gone");
            },
            Timeout));
        app.port.close();
        QCOMPARE(errorText.contains("-- port gone for good"), outcome == "gone");
        if (outcome != "gone") {
            // When the device returns, the tool prints the new port on stdout. The version reply
            // tells an installed image from a kept one.
            const QString back = nextPort();
            QVERIFY(!back.isEmpty());
            QVERIFY(back != bootPort);
            QVERIFY(app.open(back));
            ASK(app, "VK_identity", "VK_User\r\n");
            ASK(app, "VK_version", outcome + "\r\n");
        }
    }
    tool.kill();
    QVERIFY(tool.waitForFinished(Timeout));
    app.port.close();
}

void TestSimFirmware::standaloneToolRefusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("framing") << QStringList{"--framing", "cr"};
    QTest::newRow("fault") << QStringList{"--fault", "fail:middle"};
    QTest::newRow("boot type") << QStringList{"--boot-type", "XX"};
    QTest::newRow("delay") << QStringList{"--fault", "late:any", "--delay", "soon"};
    QTest::newRow("camera silence") << QStringList{"--camera-silent", "connect,sleep"};
    QTest::newRow("camera test key") << QStringList{"--camera-test", "colour=2"};
    QTest::newRow("camera test integer") << QStringList{"--camera-test", "make=2,detID=two"};
    QTest::newRow("wifi network without a mode") << QStringList{"--wifi-network", "Lab:pw:3"};
    QTest::newRow("wifi network mode") << QStringList{"--wifi-network", "Lab:pw:3:4/9"};
    // Seventeen networks are refused; the table does not show where the limit lies.
    QTest::newRow("seventeen wifi networks") << [] {
        QStringList arguments;
        for (int i = 0; i < 17; ++i)
            arguments << "--wifi-network" << QStringLiteral("Net%1:pw:3:4").arg(i);
        return arguments;
    }();
    QTest::newRow("wifi saved network") << QStringList{"--wifi-saved", "Lab;pw"};
    QTest::newRow("wifi station") << QStringList{"--wifi-station", "Lab;pw;WPA"};
    QTest::newRow("wifi fault") << QStringList{"--wifi-fault", "garble"};
    QTest::newRow("wifi marker") << QStringList{"--wifi-marker", "CC"};
    QTest::newRow("wifi reboot time") << QStringList{"--wifi-reboot-ms", "-1"};
    QTest::newRow("wifi heartbeat period") << QStringList{"--wifi-heartbeat-ms", "0"};
    QTest::newRow("wifi saved slots a frame") << QStringList{"--wifi-saved-per-frame", "17"};
}

void TestSimFirmware::standaloneToolRefusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QProcess tool;
    tool.start(QStringLiteral(K715_DEVSIM_PATH), arguments);
    // A bad option ends the tool before it opens any port. It exits normally with code 2, prints
    // nothing on stdout and starts its stderr with its own name.
    QVERIFY(tool.waitForFinished(Timeout));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY(tool.readAllStandardOutput().isEmpty());
    QVERIFY(tool.readAllStandardError().startsWith("k715-devsim: "));
}

// Runs the tests with a core application and no GUI. The event loop it provides drives the
// simulator's timers and the port I/O that the QTRY waits poll.
QTEST_GUILESS_MAIN(TestSimFirmware)
#include "tst_simfirmware.moc"
