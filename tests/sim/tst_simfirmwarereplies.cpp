// The simulated firmware on its own, fed command by command: fault texts,
// the bootloader's sector plan and image check, its whole conversation
// however the stream is cut, and the application firmware's reboot reply
// and installed version.

#include "appfirmware.h"
#include "bootloader.h"
#include "core/crypto/checksum.h"
#include "devicereply.h"
#include "simfirmwarehelpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QtEndian>
#include <QtTest>

namespace {

// Printable ASCII as is, CR and LF as \r and \n, anything else as \xNN.
QString printable(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        // The cast makes bytes from 0x80 up compare as 128 to 255 rather than as negatives, so
        // they take the \xNN branch and print as two hex digits, for example 0xff as \xff.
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
    // An empty reply prints as "-", so a silent device shows up as its own transcript entry
    // instead of vanishing from the list.
    QString out = describe(exchange.command) + QLatin1String(" -> ")
        + (reply.bytes.isEmpty() ? QStringLiteral("-") : printable(reply.bytes));
    // The delay is added only when it is nonzero. It comes before the restart or vanish word, and
    // the "late everywhere" row relies on that order.
    if (reply.delayMs)
        out += QStringLiteral(" late %1").arg(reply.delayMs);
    // Restart and Vanish are mutually exclusive here, and any other value of after adds nothing.
    if (reply.after == DeviceReply::After::Restart)
        out += QLatin1String(" restart");
    else if (reply.after == DeviceReply::After::Vanish)
        out += QLatin1String(" vanish");
    return out;
}

} // namespace

// Every slot with a matching _data slot is data-driven: QtTest calls the _data slot first, then
// the test slot once for each row it added. bootloaderSplitAnywhere has no rows and runs once.
class TestSimFirmwareReplies : public QObject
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
};

void TestSimFirmwareReplies::faultParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("sector");

    using K = DeviceFault::Kind;
    using S = DeviceFault::Step;
    // The sector column is -1 whenever the text names no sector. The conversation rows show that
    // "silent:sector" then applies to every sector.
    QTest::newRow("silent end") << "silent:end" << true << int(K::Silent) << int(S::End) << -1;
    QTest::newRow("fail sector 1") << "fail:sector:1" << true << int(K::Fail) << int(S::Sector) << 1;
    QTest::newRow("every sector") << "vanish:sector" << true << int(K::Vanish) << int(S::Sector) << -1;
    // Both kind and step are matched without regard to case.
    QTest::newRow("case ignored") << "LATE:Any" << true << int(K::Late) << int(S::Any) << -1;
    QTest::newRow("garbage at the device id") << "garbage:devid" << true << int(K::Garbage)
                                              << int(S::DeviceId) << -1;
    QTest::newRow("reboot") << "silent:reboot" << true << int(K::Silent) << int(S::Reboot) << -1;
    QTest::newRow("stay at the end") << "stay:end" << true << int(K::Stay) << int(S::End) << -1;
    // Refused rows give zeros in the last three columns, but faultParse returns before reading
    // them.
    QTest::newRow("unknown kind") << "loud:end" << false << 0 << 0 << 0;
    QTest::newRow("unknown step") << "silent:middle" << false << 0 << 0 << 0;
    QTest::newRow("no step") << "silent" << false << 0 << 0 << 0;
    // A sector number is accepted only after the sector step.
    QTest::newRow("sector number on another step") << "fail:version:2" << false << 0 << 0 << 0;
    QTest::newRow("negative sector") << "fail:sector:-1" << false << 0 << 0 << 0;
    QTest::newRow("sector not a number") << "fail:sector:x" << false << 0 << 0 << 0;
    // The text may have at most three colon-separated parts.
    QTest::newRow("too many parts") << "fail:sector:1:2" << false << 0 << 0 << 0;
}

void TestSimFirmwareReplies::faultParse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, kind);
    QFETCH(int, step);
    QFETCH(int, sector);

    DeviceFault fault;
    // The delay is preset to a value that parse must leave alone. This shows that parsing sets
    // kind, step and sector but never the delay.
    fault.delayMs = 1234;
    QString error;
    QCOMPARE(DeviceFault::parse(text, fault, &error), ok);
    if (!ok) {
        // A refused text must also come with a message in error.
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

void TestSimFirmwareReplies::sectorPlan_data()
{
    QTest::addColumn<qint64>("imageSize");
    QTest::addColumn<QList<int>>("lengths");

    // The first sector carries the 256-byte header plus up to 2048 body bytes, so it holds at most
    // 2304 bytes. Every later sector holds up to 2048.
    QTest::newRow("header only") << qint64(256) << QList<int>{256};
    QTest::newRow("one body byte") << qint64(257) << QList<int>{257};
    QTest::newRow("one full sector") << qint64(2304) << QList<int>{2304};
    QTest::newRow("one byte more") << qint64(2305) << QList<int>{2304, 1};
    QTest::newRow("two full sectors") << qint64(4352) << QList<int>{2304, 2048};
    // 5000 bytes give 2304 for the first sector and 2048 for the second, which is 4352. The
    // remaining 648 bytes form a short third sector.
    QTest::newRow("three sectors, short last") << qint64(5000) << QList<int>{2304, 2048, 648};
}

void TestSimFirmwareReplies::sectorPlan()
{
    QFETCH(qint64, imageSize);
    QFETCH(QList<int>, lengths);

    QList<int> got;
    // The plan ends at the first index whose length is zero or less. sectorLength is called twice
    // for each index: once for the test and once for the value.
    for (int i = 0; BootloaderFirmware::sectorLength(imageSize, i) > 0; ++i)
        got << BootloaderFirmware::sectorLength(imageSize, i);
    QCOMPARE(got, lengths);

    // The same plan as the application's cut of a real image.
    QList<int> application;
    // Only the sizes matter here, so a dummy image filled with 'x' is cut the way the application
    // cuts a real one.
    for (const QByteArray &sector : sectorsOf(QByteArray(int(imageSize), 'x')))
        application << int(sector.size());
    QCOMPARE(got, application);
}

void TestSimFirmwareReplies::imageCheck_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("version");

    const QByteArray body = makeBody(4096);
    // The CRC covers only the body, not the header. The rows below change this value or the field
    // that stores it.
    const quint16 crc = crc16Modbus(reinterpret_cast<const quint8 *>(body.constData()), body.size());

    // The published check value pins the CRC, whatever our own routine says.
    QTest::newRow("check value of 123456789") << makeImage(NewVersion, "123456789", 0x4B37) << true
                                              << QString::fromLatin1(NewVersion);
    QTest::newRow("good image") << makeImage("RQ_M_K715_V2", body) << true << "RQ_M_K715_V2";
    // Flipping the lowest bit must be enough to get the image refused.
    QTest::newRow("crc off by one") << makeImage(NewVersion, body, crc ^ 1) << false
                                    << QString::fromLatin1(NewVersion);
    // The two CRC bytes are swapped, so an image whose stored CRC was written in the other byte
    // order is refused.
    QTest::newRow("crc read little-endian")
        << makeImage(NewVersion, body, quint16((crc >> 8) | (crc << 8))) << false
        << QString::fromLatin1(NewVersion);
    // The image is given a CRC computed over header and body together instead of over the body
    // alone, and that must be refused.
    QTest::newRow("crc over the header too")
        << [&] {
               QByteArray image = makeImage(NewVersion, body);
               const quint16 whole = crc16Modbus(
                   reinterpret_cast<const quint8 *>(image.constData()), image.size());
               // The two bytes at offset 100, which this row treats as the CRC field, are
               // overwritten in big-endian order. The whole-image CRC was computed while the old
               // CRC was still in place.
               qToBigEndian<quint16>(whole, image.data() + 100);
               return image;
           }()
        << false << QString::fromLatin1(NewVersion);
    // With an empty body, the default CRC equals the routine's value for no data, and the image is
    // accepted.
    QTest::newRow("empty body, initial value") << makeImage(NewVersion, {}) << true
                                               << QString::fromLatin1(NewVersion);
    // An explicit zero CRC on an empty body does not match, so the image is refused.
    QTest::newRow("empty body, zero crc") << makeImage(NewVersion, {}, 0) << false
                                          << QString::fromLatin1(NewVersion);
    // This 32-character version fills the whole field. imageVersion must stop at the end of the
    // field, since no terminator follows the text.
    QTest::newRow("version filling its field")
        << makeImage("VK_M_K715_version1.2.3456789ABCD", body) << true
        << "VK_M_K715_version1.2.3456789ABCD";
    // An image one byte shorter than the header is refused. imageVersion still reads the version
    // from what remains of the header.
    QTest::newRow("shorter than a header") << makeImage(NewVersion, {}).left(255) << false
                                           << QString::fromLatin1(NewVersion);
}

void TestSimFirmwareReplies::imageCheck()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, accepted);
    QFETCH(QString, version);

    // Acceptance and the version are checked separately: the version column is filled even for
    // refused images.
    QCOMPARE(BootloaderFirmware::checkImage(image), accepted);
    QCOMPARE(BootloaderFirmware::imageVersion(image), version);
}

void TestSimFirmwareReplies::bootloaderConversation_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<QList<QByteArray>>("input");
    QTest::addColumn<QStringList>("transcript");
    // An empty array here means the bootloader kept no sector data.
    QTest::addColumn<QByteArray>("image");   // what the bootloader holds afterwards
    QTest::addColumn<QString>("accepted");   // the version a restart would run

    // A 4096-byte body makes a 4352-byte image, which splits into sectors of 2304 and 2048 bytes.
    const QByteArray image = makeImage(NewVersion, makeBody(4096));
    const QList<QByteArray> sectors = sectorsOf(image);
    const QByteArray start = startCommand(image);
    // Indices 0 to 6 of this list line up with the transcript lines, and the changed() calls below
    // use those indices.
    const QList<QByteArray> full = {"VK_Dev_ID", "VK_identity", "VK_version", start,
                                    sectors.at(0), sectors.at(1), "VK_end"};
    const QString accepted = QString::fromLatin1(NewVersion);
    const DeviceProfile standard;
    // The CPU id is raw profile bytes, so it goes through printable just as line() renders every
    // reply.
    const QString cpu = QLatin1String("VK_Dev_ID -> ") + printable(standard.cpuId);
    // The lambda builds the good-path transcript for one end-of-line spelling. Only the VK_end
    // line is followed by a restart.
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
    // The end of line is written with escaped backslashes because printable renders CR LF as the
    // four characters \r\n.
    const QStringList crlf = lines("\\r\\n");
    // changed copies the CR LF transcript and replaces only the lines whose indices are given as
    // keys.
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
    // The whole stream arrives as one chunk. The bytes right after the start command must be
    // counted off as sector data rather than parsed as a command.
    QTest::newRow("all in one chunk: sector data follows the start at once")
        << standard << QList<QByteArray>{full.join()} << crlf << image << accepted;
    // Three bytes that begin no command are reported as a skipped entry with no reply. Nothing is
    // stored and no version is accepted.
    QTest::newRow("junk before a command")
        << standard << QList<QByteArray>{QByteArray("\x00zz", 3), "VK_Dev_ID"}
        << QStringList{"skipped 3 bytes -> -", cpu} << QByteArray() << QString();
    // A profile with another boot type changes only the identity reply. The transfer goes on as
    // usual.
    QTest::newRow("wrong boot type") << rq << full
                                     << changed({{1, "VK_identity -> RQ_boot\\r\\n"}}) << image
                                     << accepted;

    QTest::newRow("silent at the device id") << faulty("silent:devid") << full
                                             << changed({{0, "VK_Dev_ID -> -"}}) << image
                                             << accepted;
    QTest::newRow("silent at the identity") << faulty("silent:identity") << full
                                            << changed({{1, "VK_identity -> -"}}) << image
                                            << accepted;
    QTest::newRow("silent at the version") << faulty("silent:version") << full
                                           << changed({{2, "VK_version -> -"}}) << image
                                           << accepted;
    // Even with no reply to the start command, the bytes that follow are still taken as sectors
    // and the image is accepted.
    QTest::newRow("silent at the start, takes the sectors all the same")
        << faulty("silent:start") << full << changed({{3, start + " -> -"}}) << image << accepted;
    QTest::newRow("silent at sector 1") << faulty("silent:sector:1") << full
                                        << changed({{5, "sector 1 (2048 bytes) -> -"}}) << image
                                        << accepted;
    QTest::newRow("silent at every sector")
        << faulty("silent:sector") << full
        << changed({{4, "sector 0 (2304 bytes) -> -"}, {5, "sector 1 (2048 bytes) -> -"}})
        << image << accepted;
    QTest::newRow("silent after VK_end, restarts into the good image")
        << faulty("silent:end") << full << changed({{6, "VK_end -> - restart"}}) << image
        << accepted;

    // After VK_end the bootloader gives no reply and no restart. The VK_identity that follows is
    // still answered as VK_boot, and no version is accepted.
    QTest::newRow("stays after VK_end: no verdict, no restart, still its bootloader")
        << faulty("stay:end") << full + QList<QByteArray>{"VK_identity", "VK_end"}
        << changed({{6, "VK_end -> -"}})
               + QStringList{"VK_identity -> VK_boot\\r\\n", "VK_end -> -"}
        << image << QString();

    // The input stops after sector 0 and then sends VK_end, so the transcript keeps only indices 0
    // to 5, with index 5 rewritten as the VK_end reply. The failed sector is not kept.
    QTest::newRow("fail at sector 0")
        << faulty("fail:sector:0") << full.mid(0, 5) + QList<QByteArray>{"VK_end"}
        << changed({{4, "sector 0 (2304 bytes) -> fail_vkxx\\r\\n"},
                    {5, "VK_end -> fail_vkxx\\r\\n"}})
               .mid(0, 6)
        << QByteArray() << QString();
    // Only sector 0 stays in the image. VK_end then fails, so no version is accepted.
    QTest::newRow("fail at sector 1")
        << faulty("fail:sector:1") << full
        << changed({{5, "sector 1 (2048 bytes) -> fail_vkxx\\r\\n"},
                    {6, "VK_end -> fail_vkxx\\r\\n"}})
        << sectors.at(0) << QString();
    // Once the start command fails, no sector data is expected, and the next bytes are answered as
    // the command VK_identity.
    QTest::newRow("fail at the start: what follows is commands")
        << faulty("fail:start") << full.mid(0, 4) + QList<QByteArray>{"VK_identity"}
        << changed({{3, start + " -> fail_vkxx\\r\\n"}, {4, "VK_identity -> VK_boot\\r\\n"}})
               .mid(0, 5)
        << QByteArray() << QString();
    QTest::newRow("fail at the end: image refused")
        << faulty("fail:end") << full << changed({{6, "VK_end -> fail_vkxx\\r\\n"}}) << image
        << QString();
    QTest::newRow("garbage at the identity")
        << faulty("garbage:identity") << full
        << changed({{1, "VK_identity -> " + printable(DeviceFault().garbage)}}) << image
        << accepted;
    QTest::newRow("garbage at sector 0")
        << faulty("garbage:sector:0") << full
        << changed({{4, "sector 0 (2304 bytes) -> " + printable(DeviceFault().garbage)}})
        << image << accepted;
    QTest::newRow("late version") << faulty("late:version", 700) << full
                                  << changed({{2, "VK_version -> VK_S_K715_version0.99\\r\\n late 700"}})
                                  << image << accepted;
    // Every line gets " late 250". It is inserted before a trailing " restart", which is 8
    // characters and is chopped off and then put back, because line() writes the delay first.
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
    // The input ends with sector 1. Both sectors are held, but with no VK_end no version is
    // accepted.
    QTest::newRow("vanish at sector 1")
        << faulty("vanish:sector:1") << full.mid(0, 6)
        << changed({{5, "sector 1 (2048 bytes) -> - vanish"}}).mid(0, 6) << image << QString();

    // The CRC is taken over the 4096 body bytes that follow the 256-byte header of the good image,
    // with the top bit flipped. Every sector is acknowledged and only VK_end refuses.
    const QByteArray badCrc = makeImage(
        NewVersion, makeBody(4096),
        crc16Modbus(reinterpret_cast<const quint8 *>(image.constData()) + 256, 4096) ^ 0x8000);
    QTest::newRow("image fails its check")
        << standard
        << QList<QByteArray>{startCommand(badCrc), sectorsOf(badCrc).at(0),
                             sectorsOf(badCrc).at(1), "VK_end"}
        << QStringList{start + " -> update_vkxx\\r\\n", "sector 0 (2304 bytes) -> ack_vkxx\\r\\n",
                       "sector 1 (2048 bytes) -> ack_vkxx\\r\\n", "VK_end -> fail_vkxx\\r\\n"}
        << badCrc << QString();
    QTest::newRow("VK_end without a transfer") << standard << QList<QByteArray>{"VK_end"}
                                               << QStringList{"VK_end -> fail_vkxx\\r\\n"}
                                               << QByteArray() << QString();

    DeviceProfile small;
    // The limit is one byte below the 4352-byte image, so the start command fails and VK_identity
    // is then treated as a command.
    small.maxImageSize = 4351;
    QTest::newRow("image larger than the flash")
        << small << QList<QByteArray>{start, "VK_identity"}
        << QStringList{start + " -> fail_vkxx\\r\\n", "VK_identity -> VK_boot\\r\\n"}
        << QByteArray() << QString();

    const QByteArray headerOnly = makeImage("VK_M_K715_version0.0.1", {});
    QTest::newRow("header-only image")
        << standard << QList<QByteArray>{startCommand(headerOnly), headerOnly, "VK_end"}
        << QStringList{"0x00000000VK_M_K715_version0.99 -> update_vkxx\\r\\n",
                       "sector 0 (256 bytes) -> ack_vkxx\\r\\n",
                       "VK_end -> end_vkxx\\r\\n restart"}
        << headerOnly << "VK_M_K715_version0.0.1";

    // A 2049-byte body makes a 2305-byte image. The start line shows 0x00000801, which is 2049,
    // and the sectors come out as 2304 bytes and 1 byte.
    const QByteArray oneMore = makeImage(NewVersion, makeBody(2049));
    QTest::newRow("one byte past the first sector")
        << standard << QList<QByteArray>{startCommand(oneMore), oneMore.left(2304), oneMore.mid(2304), "VK_end"}
        << QStringList{"0x00000801VK_M_K715_version0.99 -> update_vkxx\\r\\n",
                       "sector 0 (2304 bytes) -> ack_vkxx\\r\\n",
                       "sector 1 (1 bytes) -> ack_vkxx\\r\\n", "VK_end -> end_vkxx\\r\\n restart"}
        << oneMore << accepted;
}

void TestSimFirmwareReplies::bootloaderConversation()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(QList<QByteArray>, input);
    QFETCH(QStringList, transcript);
    QFETCH(QByteArray, image);
    QFETCH(QString, accepted);

    BootloaderFirmware boot(profile);
    QStringList got;
    for (const QByteArray &chunk : input) {
        // Each feed returns the exchanges completed by that chunk. One chunk may complete several
        // exchanges or none.
        for (const Exchange &exchange : boot.feed(chunk))
            got << line(exchange);
    }
    QCOMPARE(got, transcript);
    QCOMPARE(boot.image(), image);
    // takeAcceptedVersion hands the version over once: the second call must return empty.
    QCOMPARE(boot.takeAcceptedVersion(), accepted);
    QVERIFY(boot.takeAcceptedVersion().isEmpty());
}

// Sectors are read by count, so where the pty cuts the stream must not matter,
// least of all around sector boundaries.
void TestSimFirmwareReplies::bootloaderSplitAnywhere()
{
    const QByteArray image = makeImage(NewVersion, makeBody(4096));
    const QList<QByteArray> sectors = sectorsOf(image);
    // The commands are joined with no separators, so the bootloader must tell where each command
    // ends from its own bytes.
    const QByteArray head = "VK_Dev_IDVK_identityVK_version" + startCommand(image);
    // The trailing VK_version makes an eighth exchange after the seven of a complete transfer. It
    // checks that commands are read again after VK_end.
    const QByteArray stream = head + image + "VK_endVK_version";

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
    // Cuts are placed every 61 bytes from offset 1, so they land at many offsets within the
    // commands and the sectors.
    for (int cut = 1; cut < stream.size(); cut += 61)
        cuts << cut;
    // The three boundaries are the start of sector 0, the start of sector 1 and the start of
    // VK_end. A cut is made just before, on and just after each one.
    for (const int boundary : {int(head.size()), int(head.size() + sectors.at(0).size()),
                               int(head.size() + image.size())}) {
        cuts << boundary - 1 << boundary << boundary + 1;
    }
    for (const int cut : cuts) {
        QCOMPARE(run({stream.left(cut), stream.mid(cut)}, &received), reference);
        QCOMPARE(received, image);
    }
    QList<QByteArray> bytes;
    // This is the extreme case of splitting: one byte per chunk must give the same transcript and
    // image.
    for (const char c : stream)
        bytes << QByteArray(1, c);
    QCOMPARE(run(bytes, &received), reference);
    QCOMPARE(received, image);
}

void TestSimFirmwareReplies::applicationReboot_data()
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

    // The default profile frames replies with CR LF.
    QTest::newRow("CR LF") << DeviceProfile() << QByteArray("VK_reset\r\n") << 0 << restart;
    QTest::newRow("lone LF") << lf << QByteArray("VK_reset\n") << 0 << restart;
    QTest::newRow("unterminated") << bare << QByteArray("VK_reset") << 0 << restart;
    QTest::newRow("silent, restarts all the same") << faulty("silent:reboot") << QByteArray() << 0
                                                   << restart;
    // A refused reboot gives a fail reply and no restart.
    QTest::newRow("refuses") << faulty("fail:reboot") << QByteArray("fail_vkxx\r\n") << 0 << nothing;
    QTest::newRow("garbage") << faulty("garbage:reboot") << DeviceFault().garbage << 0 << restart;
    QTest::newRow("late") << faulty("late:reboot", 300) << QByteArray("VK_reset\r\n") << 300
                          << restart;
    QTest::newRow("vanishes") << faulty("vanish:reboot") << QByteArray() << 0
                              << int(DeviceReply::After::Vanish);
    QTest::newRow("stays, neither answers nor restarts") << faulty("stay:reboot") << QByteArray()
                                                         << 0 << nothing;
    // A fault aimed at a bootloader step leaves this reply unchanged.
    QTest::newRow("fault at a bootloader step leaves the reboot alone")
        << faulty("silent:version") << QByteArray("VK_reset\r\n") << 0 << restart;
}

void TestSimFirmwareReplies::applicationReboot()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(QByteArray, bytes);
    QFETCH(int, delayMs);
    QFETCH(int, after);

    ApplicationFirmware firmware(profile);
    const QList<Exchange> out = firmware.feed("VK_reboot");
    // One command gives exactly one exchange, and it echoes the command bytes.
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.at(0).command.bytes, QByteArray("VK_reboot"));
    QCOMPARE(out.at(0).reply.bytes, bytes);
    QCOMPARE(out.at(0).reply.delayMs, delayMs);
    QCOMPARE(int(out.at(0).reply.after), after);

    // The application firmware's own replies keep their CR LF.
    QCOMPARE(firmware.feed("VK_identity").at(0).reply.bytes, QByteArray("VK_User\r\n"));
}

void TestSimFirmwareReplies::installedVersion_data()
{
    QTest::addColumn<QString>("headerVersion");
    QTest::addColumn<QByteArray>("versionReply");
    QTest::addColumn<QString>("softVersion");

    QTest::newRow("with the version word") << "VK_M_K715_version1.2.0"
                                           << QByteArray("VK_M_K715_version1.2.0\r\n") << "1.2.0";
    QTest::newRow("without it") << "RQ_M_K715_V2" << QByteArray("RQ_M_K715_V2\r\n") << "V2";
}

void TestSimFirmwareReplies::installedVersion()
{
    QFETCH(QString, headerVersion);
    QFETCH(QByteArray, versionReply);
    QFETCH(QString, softVersion);

    ApplicationFirmware firmware;
    // install sets the version reported from then on. VK_version echoes it with CR LF.
    firmware.install(headerVersion);
    QCOMPARE(firmware.feed("VK_version").at(0).reply.bytes, versionReply);
    // The JSON command 1001 reports a softVersion. In these rows it is the text after "version",
    // or "V2" when that word is missing.
    const QByteArray info = firmware.feed("{\"cmd\":1001,\"data\":{}}\r\n").at(0).reply.bytes;
    QCOMPARE(QJsonDocument::fromJson(info).object()["data"].toObject()["softVersion"].toString(),
             softVersion);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSimFirmwareReplies)
#include "tst_simfirmwarereplies.moc"
