/*
 * Tests Esp32Reassembler::feed, which turns a byte stream into CPU identifier and frame pieces in
 * stream order. Frames are found by framePrefix(), which is 14 bytes, and are measured by the
 * 16-bit length inside the frame; 7 to 2048 is accepted, 6 and 2049 are skipped. The rows also
 * decide when twelve bare bytes count as an identifier. A second test checks that whatever is fed,
 * the buffer never reaches prefix plus largest frame.
 */
#include "device/esp32reassembler.h"

#include <QtTest>

using Piece = Esp32Reassembler::Piece;
using Chunks = QList<QByteArray>;
using Pieces = QStringList; // "id:<hex>" or "frame:<hex>", in stream order

// A reply frame as the ESP32 sends it: marker, command, 16-bit length of the
// whole frame, body, check byte. Only the length matters to the reassembler.
static QByteArray frame(qsizetype length, char fill = 'f')
{
    // The length is little-endian, so frame(9) holds 09 00 and frame(2048) holds 00 08; every
    // other byte, check byte included, is fill.
    QByteArray f(length, fill);
    f[0] = char(0xAA);
    f[1] = 0x01;
    f[2] = char(length & 0xFF);
    f[3] = char((length >> 8) & 0xFF);
    return f;
}

static QByteArray reply(const QByteArray &frameBytes)
{
    return Esp32Reassembler::framePrefix() + frameBytes;
}

static const QByteArray kCpuId = QByteArray::fromHex("0123456789abcdef01020304");

class TestEsp32Reassembler : public QObject
{
    Q_OBJECT

private slots:
    void reassembly_data();
    void reassembly();
    void bufferNeverKeepsMoreThanLimit();
};

void TestEsp32Reassembler::reassembly_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Pieces>("expected");

    const QByteArray f9 = frame(9);
    const QString id = "id:" + kCpuId.toHex();
    const QString frame9 = "frame:" + f9.toHex();

    QTest::newRow("12 bare bytes are the identifier") << Chunks{kCpuId} << Pieces{id};
    QTest::newRow("13 bare bytes are discarded")
        << Chunks{kCpuId + 'x', kCpuId} << Pieces{id};
    QTest::newRow("11 then 1 bytes are not an identifier")
        << Chunks{kCpuId.left(11), kCpuId.mid(11)} << Pieces{};
    QTest::newRow("identifier then a frame in one chunk")
        << Chunks{kCpuId + reply(f9)} << Pieces{id, frame9};
    // The first read holds the 14-byte prefix, marker and command, so the whole length arrives in
    // the second read.
    QTest::newRow("frame split inside the length field")
        << Chunks{reply(f9).left(16), reply(f9).mid(16)} << Pieces{frame9};
    // Splitting at 20 leaves six frame bytes in the first read and the rest of the body in the
    // second.
    QTest::newRow("frame split inside the body")
        << Chunks{reply(f9).left(20), reply(f9).mid(20)} << Pieces{frame9};
    QTest::newRow("12 bytes after a frame are not an identifier")
        << Chunks{reply(f9) + kCpuId} << Pieces{frame9};
    QTest::newRow("12 bytes before a second frame after a first are not an identifier")
        << Chunks{reply(f9) + kCpuId + reply(f9)} << Pieces{frame9, frame9};
    QTest::newRow("shortest and longest frames")
        << Chunks{reply(frame(7)) + reply(frame(2048))}
        << Pieces{"frame:" + frame(7).toHex(), "frame:" + frame(2048).toHex()};
    // Only 40 bytes of the oversized frame are sent, so the good frame's prefix must be found
    // without waiting for 2049 bytes.
    QTest::newRow("length 2049 is skipped, the next prefix found")
        << Chunks{reply(frame(2049)).left(40) + reply(f9)} << Pieces{frame9};
    QTest::newRow("length 6 is skipped")
        << Chunks{reply(frame(6)) + reply(f9)} << Pieces{frame9};
    QTest::newRow("noise in front of a frame is dropped")
        << Chunks{"noise" + reply(f9)} << Pieces{frame9};
}

// Each piece becomes an "id:" or "frame:" tag with hex, so one comparison checks both kind and
// order.
void TestEsp32Reassembler::reassembly()
{
    QFETCH(Chunks, chunks);
    QFETCH(Pieces, expected);

    Esp32Reassembler reassembler;
    Pieces got;
    for (const QByteArray &chunk : chunks) {
        for (const Piece &piece : reassembler.feed(chunk))
            got.append((piece.kind == Piece::CpuId ? "id:" : "frame:") + piece.bytes.toHex());
    }
    QCOMPARE(got, expected);
}

// Whatever arrives, the buffer stays bounded: a partial frame waits with at
// most one frame's worth buffered, and noise is not kept at all.
void TestEsp32Reassembler::bufferNeverKeepsMoreThanLimit()
{
    // A partial largest frame waits with 2000 bytes buffered; completing it yields the frame
    // without its prefix, and the 5000 noise bytes after it leave the buffer empty.
    Esp32Reassembler reassembler;
    const QByteArray big = reply(frame(2048, 'b'));
    QVERIFY(reassembler.feed(big.left(2000)).isEmpty());
    QCOMPARE(reassembler.size(), 2000);
    const auto pieces = reassembler.feed(big.mid(2000) + QByteArray(5000, 'n'));
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(pieces.first().bytes, big.mid(14));
    QCOMPARE(reassembler.size(), 0);

    // The fixed seed makes the 2000 random rounds repeatable; the limit 14 + 2048 = 2062 is the
    // prefix plus the largest frame.
    QRandomGenerator random(715);
    const QByteArray parts[] = {Esp32Reassembler::framePrefix(), reply(frame(9)).mid(14, 4),
                                "\xff\xff", reply(frame(2048)).mid(14), kCpuId, "x"};
    for (int round = 0; round < 2000; ++round) {
        QByteArray chunk;
        for (int i = random.bounded(1, 8); i > 0; --i)
            chunk += parts[random.bounded(int(std::size(parts)))];
        reassembler.feed(chunk);
        QVERIFY2(reassembler.size() < 14 + 2048, qPrintable(QString::number(reassembler.size())));
    }
}

// No application object is needed, since feed works without an event loop.
QTEST_APPLESS_MAIN(TestEsp32Reassembler)
#include "tst_esp32reassembler.moc"
