/*
 * Tests LinkReader, which cuts raw serial bytes into pieces: messages, frames, CPU identifiers and
 * identity words. Pieces are turned into text by text() so whole sequences compare as string
 * lists. reading() checks chosen chunkings, and sameWhateverTheSplit requires identical output for
 * recorded streams whether they are fed whole, byte by byte, split at every point or in random
 * chunks. awaitedIdentifier covers an identifier requested mid-stream. The last two tests check
 * that overlong runs are dropped and that the buffer stays within its limit.
 */
#include "core/device/linkreader.h"

#include <QRandomGenerator>
#include <QtTest>

using Piece = LinkReader::Piece;
using Chunks = QList<QByteArray>;
using Pieces = QStringList; // "msg:<text>", "frame:<hex>", "id:<hex>", "word:<word>"

namespace {

// A reply frame as the ESP32 sends it: marker, command, 16-bit length of the
// whole frame, body, check byte. Only the length matters to the reader.
QByteArray frame(qsizetype length, char fill = 'f')
{
    // The length is stored low byte first at offsets 2 and 3. For example, frame(300) holds 0x2C
    // then 0x01, and frame(9) holds 0x09 then 0x00.
    QByteArray f(length, fill);
    f[0] = char(0xAA);
    f[1] = 0x01;
    f[2] = char(length & 0xFF);
    f[3] = char((length >> 8) & 0xFF);
    return f;
}

QByteArray reply(const QByteArray &frameBytes)
{
    // Frames on the link follow framePrefix(), so the split offsets in the tests count from the
    // start of that prefix.
    return LinkReader::framePrefix() + frameBytes;
}

QString text(const Piece &piece)
{
    // Binary pieces are shown in hex so they stay readable and compare exactly. Text pieces are
    // read as Latin-1.
    switch (piece.kind) {
    case Piece::Message:
        return "msg:" + QString::fromLatin1(piece.bytes);
    case Piece::Esp32Frame:
        return "frame:" + QString::fromLatin1(piece.bytes.toHex());
    case Piece::CpuId:
        return "id:" + QString::fromLatin1(piece.bytes.toHex());
    case Piece::Word:
        return "word:" + QString::fromLatin1(piece.bytes);
    }
    return {};
}

// The identifier holds bytes that look like line ends and a frame marker's
// first letter, as real ones may.
const QByteArray kCpuId = QByteArray::fromHex("0d0a00ff565f7b7d0d0a0d0a");

QByteArray prefixedLine(qsizetype terminatorAt)
{
    // The LF lands at index terminatorAt. For example, 119 gives "VK_", then 116 x's, with the LF
    // at index 119.
    return "VK_" + QByteArray(terminatorAt - 3, 'x') + '\n';
}

QByteArray cameraText(qsizetype length)
{
    // The result is exactly length bytes long. For example, 100 gives the 15-byte "Camera
    // connect:" and 85 c's.
    const QByteArray text = "Camera connect:";
    return text + QByteArray(length - text.size(), 'c');
}

// Reads the chunks, expecting the identifier from the start when asked to.
Pieces read(const Chunks &chunks, bool cpuIdAwaited)
{
    // A fresh reader for each call, so no state carries over between rows or rounds.
    LinkReader reader;
    if (cpuIdAwaited)
        reader.expectCpuId();
    Pieces got;
    for (const QByteArray &chunk : chunks) {
        for (const Piece &piece : reader.feed(chunk))
            got << text(piece);
    }
    return got;
}

} // namespace

class TestLinkReader : public QObject
{
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
    void sameWhateverTheSplit_data();
    void sameWhateverTheSplit();
    void awaitedIdentifier_data();
    void awaitedIdentifier();
    void identifierTimeOutMakesBytesTraffic();
    void boundDropsWholeRun();
    void bufferStaysBounded();
};

void TestLinkReader::reading_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<bool>("cpuIdAwaited");
    QTest::addColumn<Pieces>("expected");

    const QString id = "id:" + kCpuId.toHex();
    const QByteArray f9 = frame(9);
    const QString frame9 = "frame:" + f9.toHex();

    // Lines.
    QTest::newRow("identity line")
        << Chunks{"VK_User\r\n"} << false << Pieces{"word:VK_User", "msg:VK_User"};
    // The identity word is reported once the line ends, even when the word itself was split across
    // reads.
    QTest::newRow("identity word split inside the word")
        << Chunks{"VK_U", "ser\r\n"} << false << Pieces{"word:VK_User", "msg:VK_User"};
    QTest::newRow("identity word inside other text")
        << Chunks{"xxRQ_bootyy\r\n"} << false << Pieces{"word:RQ_boot", "msg:xxRQ_bootyy"};
    QTest::newRow("two identity words are reported in stream order")
        << Chunks{"RQ_User VK_User\r\n"} << false
        << Pieces{"word:RQ_User", "word:VK_User", "msg:RQ_User VK_User"};
    QTest::newRow("reboot reply without a line end")
        << Chunks{"VK_re", "set"} << false << Pieces{"word:VK_reset"};
    QTest::newRow("CR LF split across chunks")
        << Chunks{"hello\r", "\nnext"} << false << Pieces{"msg:hello"};
    QTest::newRow("boot word with lone LF")
        << Chunks{"VK_boot\n"} << false << Pieces{"word:VK_boot", "msg:VK_boot"};
    QTest::newRow("version with lone CR, then another")
        << Chunks{"version1.2\rVK_M_x\n"} << false << Pieces{"msg:version1.2", "msg:VK_M_x"};
    QTest::newRow("lone CR ending a read and the LF opening the next are one line end")
        << Chunks{"VK_M_K715_version1.2.3\r", "\n{\"code\":0}\r\n"} << false
        << Pieces{"msg:VK_M_K715_version1.2.3", "msg:{\"code\":0}"};
    QTest::newRow("unprefixed text waits for CR LF and keeps its LF")
        << Chunks{"hello\nworld", "\r\n"} << false << Pieces{"msg:hello\nworld"};
    // "VK" without its underscore before the LF is no prefix, so the LF does not end a line and
    // the text waits for CR LF.
    QTest::newRow("prefix must precede the terminator")
        << Chunks{"VK\nVK_", "a\r\n"} << false << Pieces{"msg:VK\nVK_a"};
    // A prefixed line may end at a lone LF at index 119, and that LF is dropped. At index 120 the
    // reader waits for CR LF and keeps the LF as text.
    QTest::newRow("lone terminator at 119 cuts")
        << Chunks{prefixedLine(119)} << false
        << Pieces{"msg:" + QString::fromLatin1(prefixedLine(119).chopped(1))};
    QTest::newRow("lone terminator at 120 waits")
        << Chunks{prefixedLine(120), "\r\n"} << false
        << Pieces{"msg:" + QString::fromLatin1(prefixedLine(120))};
    // Two CR LF pairs with nothing between them give two empty messages.
    QTest::newRow("two CR LF in a row") << Chunks{"\r\n\r\n"} << false << Pieces{"msg:", "msg:"};

    // JSON.
    QTest::newRow("JSON without terminator")
        << Chunks{R"({"code":0,"data":{"deviceName":"A"}})"} << false
        << Pieces{R"(msg:{"code":0,"data":{"deviceName":"A"}})"};
    QTest::newRow("JSON split waits for the closing brace")
        << Chunks{R"({"code":0,"data":{"devi)", R"(ceName":"A"}})"} << false
        << Pieces{R"(msg:{"code":0,"data":{"deviceName":"A"}})"};
    QTest::newRow("JSON and its CR LF are one message, however split")
        << Chunks{"{\"code\":1000}", "\r", "\n"} << false << Pieces{"msg:{\"code\":1000}"};
    QTest::newRow("a CR LF inside an object ends it")
        << Chunks{"{\"b\":{\r\n"} << false << Pieces{"msg:{\"b\":{"};
    // The first object ends where its braces balance. The second ends at the CR LF even though it
    // is unbalanced.
    QTest::newRow("an object ends where its braces balance")
        << Chunks{"{\"a\":1}{\"b\":{\r\n"} << false << Pieces{"msg:{\"a\":1}", "msg:{\"b\":{"};
    QTest::newRow("braced text that is not JSON") << Chunks{"{abc}"} << false << Pieces{"msg:{abc}"};

    // Camera lines.
    QTest::newRow("camera line cut at a lone CR")
        << Chunks{"Camera connect:ok\rrest"} << false << Pieces{"msg:Camera connect:ok"};
    QTest::newRow("camera disconnect cut at a lone LF")
        << Chunks{"Camera disconnect:1\n"} << false << Pieces{"msg:Camera disconnect:1"};
    QTest::newRow("camera text of 100 bytes waits")
        << Chunks{cameraText(100), "\r\n"} << false
        << Pieces{"msg:" + QString::fromLatin1(cameraText(100))};
    // cameraText(105) holds 105 bytes. The first 101 become one message, and the remaining 4 c's,
    // up to the CR LF, become the next one.
    QTest::newRow("camera text of 101 bytes is taken, the rest is the next message")
        << Chunks{cameraText(105) + "\r\n"} << false
        << Pieces{"msg:" + QString::fromLatin1(cameraText(101)), "msg:cccc"};

    // The CPU identifier.
    QTest::newRow("awaited identifier")
        << Chunks{kCpuId} << true << Pieces{id};
    QTest::newRow("awaited identifier split 8 + 4, then a line")
        << Chunks{kCpuId.left(8), kCpuId.mid(8) + "VK_M_K715_version1.0.3\r\n"} << true
        << Pieces{id, "msg:VK_M_K715_version1.0.3"};
    // Twelve bytes are only taken as an identifier when one was awaited. Otherwise they are read
    // as a normal line.
    QTest::newRow("12 bytes nobody asked for are no identifier")
        << Chunks{"{\"code\":0}\r\n"} << false << Pieces{"msg:{\"code\":0}"};
    QTest::newRow("identifier then a frame in one chunk")
        << Chunks{kCpuId + reply(f9)} << true << Pieces{id, frame9};

    // ESP32 frames.
    QTest::newRow("frame split inside the marker")
        << Chunks{reply(f9).left(11), reply(f9).mid(11)} << false << Pieces{frame9};
    QTest::newRow("frame split inside the length field")
        << Chunks{reply(f9).left(16), reply(f9).mid(16)} << false << Pieces{frame9};
    QTest::newRow("frame with line ends in its body, then a JSON reply")
        << Chunks{reply(frame(9, '\n')) + "{\"code\":0}\r\n"} << false
        << Pieces{"frame:" + frame(9, '\n').toHex(), "msg:{\"code\":0}"};
    // The lengths 7 and 2048 are the bounds a frame may have. Both must be read.
    QTest::newRow("shortest and longest frames")
        << Chunks{reply(frame(7)) + reply(frame(2048))} << false
        << Pieces{"frame:" + frame(7).toHex(), "frame:" + frame(2048).toHex()};
    // A length field of 2049 is out of range. That frame's first 40 bytes are skipped and the real
    // frame after them is found.
    QTest::newRow("length 2049 is no frame, the next marker is")
        << Chunks{reply(frame(2049)).left(40) + reply(f9)} << false << Pieces{frame9};
    QTest::newRow("noise in front of a frame is dropped")
        << Chunks{"noise" + reply(f9)} << false << Pieces{frame9};
    QTest::newRow("a line that ends before a marker completes is a message")
        << Chunks{"ab\r\n" + reply(f9)} << false << Pieces{"msg:ab", frame9};

    QTest::newRow("several messages in one chunk")
        << Chunks{"RQ_User\r\nVK_S_1\n{\"code\":1001}Camera connect:x\n"} << false
        << Pieces{"word:RQ_User", "msg:RQ_User", "msg:VK_S_1", "msg:{\"code\":1001}",
                  "msg:Camera connect:x"};
}

void TestLinkReader::reading()
{
    QFETCH(Chunks, chunks);
    QFETCH(bool, cpuIdAwaited);
    QFETCH(Pieces, expected);
    QCOMPARE(read(chunks, cpuIdAwaited), expected);
}

// Recorded sessions: whatever the reads, the same pieces in the same order.
void TestLinkReader::sameWhateverTheSplit_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("cpuIdAwaited");

    QTest::newRow("connect: identifier, version, device info, identity")
        << kCpuId + "VK_M_K715_version1.0.3\r\n"
               + R"({"code":0,"data":{"deviceName":"K715","serialNumber":"000123","softVersion":"1.0.3","hardVersion":"1.0"}})"
               + "\r\nVK_User\r\n{\"code\":1000}\r\n"
        << true;
    QTest::newRow("a frame, an object and the version around the identifier")
        << reply(frame(9)) + "{\"code\":0}\r\n" + kCpuId + "VK_M_K715_version1.0.3\r\n" << true;
    QTest::newRow("lone line ends of every kind")
        << QByteArray("VK_S_K715_version0.99\rVK_boot\nversion2\r\nRQ_M_x\r{\"code\":1001}\n"
                      "Camera disconnect:ok\r\r\n")
        << false;
    QTest::newRow("camera replies")
        << QByteArray("Camera connect:ok\r\n{\"msg\":\"Test ok\",\"datas\":\"q80+v/3xYw==\"}\r\n"
                      "{\"msg\":\"11\"}\r\nCamera disconnect:ok\r\n")
               + cameraText(130) + "\r\n"
        << false;
    QTest::newRow("ESP32 frames among lines")
        << "VK_wifi\r\n" + reply(frame(9)) + reply(frame(300, '\r')) + "{\"code\":0}\r\n"
               + "junk" + reply(frame(12, '\n')) + reply(frame(4000)).left(30) + "VK_User\r\n"
        << false;
    QTest::newRow("reboot with every framing")
        << QByteArray("VK_M_K715_version1.0.3\r\nVK_resetVK_reset\nVK_reset\r\n") << false;
}

void TestLinkReader::sameWhateverTheSplit()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, cpuIdAwaited);

    // The whole-stream reading is the reference. It must not be empty, or every comparison below
    // would pass trivially.
    const Pieces whole = read({stream}, cpuIdAwaited);
    QVERIFY(!whole.isEmpty());

    Chunks bytes;
    for (char c : stream)
        bytes << QByteArray(1, c);
    QCOMPARE(read(bytes, cpuIdAwaited), whole);

    // Every two-way split is tried, and a failure names the offset where the output differed.
    for (qsizetype at = 1; at < stream.size(); ++at) {
        const Pieces split = read({stream.left(at), stream.mid(at)}, cpuIdAwaited);
        if (split != whole)
            QFAIL(qPrintable(QStringLiteral("split at %1: %2").arg(at).arg(split.join(" | "))));
    }

    // A fixed seed makes the 200 random chunkings the same on every run. bounded(1, 40) gives
    // chunk lengths from 1 to 39.
    QRandomGenerator random(715);
    for (int round = 0; round < 200; ++round) {
        Chunks chunks;
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype length = random.bounded(1, 40);
            chunks << stream.mid(at, length);
            at += length;
        }
        QCOMPARE(read(chunks, cpuIdAwaited), whole);
    }
}

// What is read around an awaited identifier: the bytes fed before the
// request, then those after it.
void TestLinkReader::awaitedIdentifier_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<Pieces>("expected");

    const QString id = "id:" + kCpuId.toHex();
    const QByteArray f9 = frame(9);
    const QString frame9 = "frame:" + f9.toHex();
    const QByteArray version = "VK_M_K715_version1.0.3\r\n";

    // Pieces already under way, or arriving before the identifier, are finished first. The
    // identifier follows them.
    QTest::newRow("a heartbeat frame first") << QByteArray() << reply(f9) + kCpuId
                                             << Pieces{frame9, id};
    QTest::newRow("a frame begun before the request")
        << reply(f9).left(10) << reply(f9).mid(10) + kCpuId << Pieces{frame9, id};
    QTest::newRow("a JSON reply first") << QByteArray() << "{\"code\":0}\r\n" + kCpuId
                                        << Pieces{"msg:{\"code\":0}", id};
    QTest::newRow("the version before a late identifier")
        << QByteArray() << version + kCpuId << Pieces{"msg:VK_M_K715_version1.0.3", id};
    QTest::newRow("a prefixed line begun before the request finishes")
        << QByteArray("VK_Us") << "er\r\n" + kCpuId << Pieces{"word:VK_User", "msg:VK_User", id};
    QTest::newRow("the LF owed by a CR that ended a read")
        << QByteArray("VK_S_1\r") << "\n" + kCpuId << Pieces{"msg:VK_S_1", id};
    // Unframed bytes that were waiting when the identifier was requested are discarded, not joined
    // to it.
    QTest::newRow("unframed bytes before the request are dropped")
        << QByteArray("noise") << kCpuId + version << Pieces{id, "msg:VK_M_K715_version1.0.3"};
    // When awaited, the next 12 bytes are taken raw even though they begin "VKa", which looks like
    // a prefix. Here that is 3 letters and 9 identifier bytes.
    QTest::newRow("an identifier beginning like a prefix")
        << QByteArray() << QByteArray("VKa") + kCpuId.left(9) << Pieces{"id:" + ("VKa" + kCpuId.left(9)).toHex()};
}

void TestLinkReader::awaitedIdentifier()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(Pieces, expected);

    LinkReader reader;
    Pieces got;
    for (const Piece &piece : reader.feed(before))
        got << text(piece);
    reader.expectCpuId();
    // The bytes after the request arrive one at a time, the hardest split for the reader.
    for (const char c : after) {
        for (const Piece &piece : reader.feed(QByteArray(1, c)))
            got << text(piece);
    }
    QCOMPARE(got, expected);
    // Once the identifier has been read, the reader no longer waits for one.
    QVERIFY(!reader.isCpuIdPending());
}

void TestLinkReader::identifierTimeOutMakesBytesTraffic()
{
    LinkReader reader;
    reader.expectCpuId();
    // After a cancel, the same 12 bytes and CR LF are read as an ordinary message.
    reader.cancelCpuId();
    const auto pieces = reader.feed("abcdefghijkl\r\n");
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(text(pieces.first()), "msg:abcdefghijkl");
}

// A run that matches no rule is dropped whole once it holds one byte more
// than the bound, and the reader frames on from the next byte.
void TestLinkReader::boundDropsWholeRun()
{
    LinkReader reader;
    // Feeding exactly limit bytes of unmatched data keeps them all and drops nothing. One more
    // byte drops the whole run, limit + 1 bytes, and "y" then starts a fresh message.
    const qsizetype limit = reader.limit();
    const QByteArray run(limit + 1, 'z');
    QVERIFY(reader.feed(run.left(limit)).isEmpty());
    QCOMPARE(reader.takeDroppedCount(), 0);
    QVERIFY(reader.feed(run.mid(limit) + "y\r\n").size() == 1);
    QCOMPARE(reader.takeDroppedCount(), limit + 1);
    // takeDroppedCount() resets the count, so a second call right away reports 0.
    QCOMPARE(reader.takeDroppedCount(), 0);

    // The same bytes in one read are dropped at the same point.
    LinkReader whole;
    const auto pieces = whole.feed(run + "y\r\nVK_boot\n");
    // The three pieces are "y" and then, for VK_boot, an identity word and its message.
    QCOMPARE(pieces.size(), 3);
    QCOMPARE(text(pieces.at(0)), QStringLiteral("msg:y"));
    QCOMPARE(whole.takeDroppedCount(), limit + 1);
}

void TestLinkReader::bufferStaysBounded()
{
    LinkReader reader;
    QRandomGenerator random(715);
    // Fragments such as prefixes, length bytes, braces and lone CRs are mixed at random to try to
    // make the buffer grow. The seed is fixed so the 20000 rounds repeat exactly.
    const QByteArray parts[] = {LinkReader::framePrefix(), reply(frame(9)).mid(14, 4), "\xff\xff",
                                reply(frame(2048)).mid(14), kCpuId, "x", "{", "}", "\r", "VK_"};
    for (int round = 0; round < 20000; ++round) {
        QByteArray chunk;
        for (int i = random.bounded(1, 8); i > 0; --i)
            chunk += parts[random.bounded(int(std::size(parts)))];
        for (const Piece &piece : reader.feed(chunk)) {
            // Every frame must have a length from 7 to 2048, and every message at most limit + 1
            // bytes. The buffer must never hold more than limit bytes after a feed.
            if (piece.kind == Piece::Esp32Frame)
                QVERIFY(piece.bytes.size() >= 7 && piece.bytes.size() <= 2048);
            else if (piece.kind == Piece::Message)
                QVERIFY(piece.bytes.size() <= reader.limit() + 1);
        }
        QVERIFY2(reader.size() <= reader.limit(), qPrintable(QString::number(reader.size())));
    }
}

// No application object is created, since the reader is fed directly and needs no event loop.
QTEST_APPLESS_MAIN(TestLinkReader)
#include "tst_linkreader.moc"
