#include "core/crypto/aes.h"
#include "core/crypto/checksum.h"
#include "core/crypto/scrambler.h"
#include "core/esp32/esp32frames.h"
#include "simcipher.h"

#include <QtTest>

// The device's checks and ciphers against the application's, on fixed
// vectors. Each side was written on its own from the wire formats; the
// vectors come from the device's code and, where a published check value
// exists, from that value. A row both sides fail shows a shared misreading
// only where an outside oracle pins it; a row one side fails shows a
// misreading on that side.
namespace {

const quint8 *bytes(const QByteArray &data)
{
    return reinterpret_cast<const quint8 *>(data.constData());
}

quint8 *bytes(QByteArray &data)
{
    return reinterpret_cast<quint8 *>(data.data());
}

// Payload and random bytes of a scramble vector: every byte differs, so a
// byte read from the wrong place shows.
QByteArray vectorPayload(int type, int d)
{
    QByteArray payload(d, '\0');
    for (int i = 0; i < d; ++i)
        payload[i] = char(i * 41 + 3 + d + type);
    return payload;
}

QByteArray vectorRandom(int type, int d)
{
    QByteArray random(kScrambleRandomSize, '\0');
    for (int a = 0; a < kScrambleRandomSize; ++a)
        random[a] = char(a * 97 + 11 + d * 5 + type);
    return random;
}

QByteArray applicationTable(int type)
{
    QByteArray table(kScrambleTableSize, '\0');
    if (!loadScrambleTable(bytes(table), type))
        return {};
    return table;
}

} // namespace

class TestWireCodecs : public QObject
{
    Q_OBJECT

private slots:
    void crc_data();
    void crc();
    void scrambleTable_data();
    void scrambleTable();
    void scrambleVectors_data();
    void scrambleVectors();
    void applicationRecordsReadInTheDevice();
    void scrambleRejects_data();
    void scrambleRejects();
    void aesKnownAnswer();
    void cameraTextReadsBack();
};

void TestWireCodecs::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc8");
    QTest::addColumn<int>("crc16");
    // The published check values of both CRCs.
    QTest::newRow("check string") << QByteArray("123456789") << 0xF4 << 0x4B37;
    QTest::newRow("empty") << QByteArray() << 0x00 << 0xFFFF;
    // A Modbus read request, a commonly quoted example: C5 CD on the wire.
    QTest::newRow("modbus request") << QByteArray::fromHex("01030000000a") << 0xB9 << 0xCDC5;
    QTest::newRow("esp32 read frame")
        << QByteArray::fromHex("01aa0b00000001545560") << 0x3C << 0x8299;
    QTest::newRow("image version field") << QByteArray("VK_M_K715_V1.2.0") << 0x8D << 0x815C;
    QTest::newRow("one FF") << QByteArray(1, '\xff') << 0xF3 << 0x00FF;
}

void TestWireCodecs::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc8);
    QFETCH(int, crc16);
    QCOMPARE(int(simcipher::crc8(data)), crc8);
    QCOMPARE(int(simcipher::crc16Modbus(data)), crc16);
    QCOMPARE(int(::crc8(data)), crc8);
    QCOMPARE(int(::crc16Modbus(bytes(data), data.size())), crc16);
}

void TestWireCodecs::scrambleTable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("table");
    QTest::newRow("type 1") << 1 << QByteArray::fromHex(
        "7e11c8810e10f5950984c70ec17dc77f533d8eb8142a53ba02cfed3261aaf35ed88cfe8a152226e3e384746aa34f6cdd"
        "fc47ac253f5bfa20838f04d3a0f0929ee0833821dd147a16297e9c31e4d180838e51c11b7e5ed759e1e9cf27eb547f86"
        "867f54eb");
    QTest::newRow("type 3") << 3 << QByteArray::fromHex(
        "e539dcecd69271ae25abadf6451c8c6d3780455ba7ccacb093c015718dc30629d723c519fad1c08b1fab58239f8e6d17"
        "3469d8472a4d5714039999df5d70d22dc8ebacb1090be8ad31fce0dc02c4e55920edcbc4849407af1800c48b940625fe"
        "fe250694");
    QTest::newRow("type 2") << 2 << QByteArray();
}

void TestWireCodecs::scrambleTable()
{
    QFETCH(int, type);
    QFETCH(QByteArray, table);
    QCOMPARE(simcipher::scrambleTable(type).toHex(), table.toHex());
    QCOMPARE(applicationTable(type).toHex(), table.toHex());
}

void TestWireCodecs::scrambleVectors_data()
{
    // Payload and random bytes from vectorPayload() and vectorRandom(). d < 9
    // is all tail; d <= 2 has additions that land on the check byte; 100 is
    // the largest payload.
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("record");
    const auto row = [](int type, int d, const char *hex) {
        QTest::addRow("type %d, d=%d", type, d) << type << QByteArray::fromHex(hex);
    };
    row(1, 1, "aca4ae0defce2f8e6e4dae0defce017f");
    row(1, 2, "aca5a90ae8c92889694aa90ae8c9074bb0");
    row(1, 8, "ec6f8beccaab0a6b4b2c8beccaabefba7c12274f702a3f");
    row(1, 9, "ecec86e5c7a60766462506e547a6887b2351c0e5b71b5f7e");
    row(1, 10, "6ced81e240a18061c12201e240a17047ec29382e381f575c8f");
    row(1, 50,
        "acd5b91af8d93899795ab91af8d980878afb203af15261ba9d7e6b863d097f3b801632f6a5164455691881e0f97e"
        "82005c34817008fdad9456a6354b9811782b9f");
    row(1, 100,
        "ac03bf20fedf3e9f7f60bf20fedfd443b2a3c4ec6fd783a81106b70645978d6beef0b4d6392ac8253f12072a498e"
        "ded8c26edf96c2a7dda0bcce9195ee77a64586b9cd01bcb045a314b308806a4ef8ffca0b9b6cf0ded776de5b8205"
        "10e7e25d27c7d23a9971ab8bd91909d8c9da8c4d8ec11f");
    row(3, 1, "aca8ac0bedcc2d8c6c4bac0bedcc9ef2");
    row(3, 2, "acb1a708e6c726876748a708e6c76c197f");
    row(3, 8, "ec6b89eac8a90869492a89ea48a9749298f4ff53f023b0");
    row(3, 9, "6cf084e3c5a40564c42304e345a4175ffe01e4ea372477b3");
    row(3, 10, "2c29ffe03e9f7e5fbf20ffe03e9ff76302c2e4a8412877831c");
    row(3, 50,
        "ace1b718f6d736977758b718f6d717939e98c4bc75bd915bf382ef297a1f139eb5f985185e1cd156a45799b51017"
        "a1b583bb788702916db17aed0d928bdbb00d3c");
    row(3, 100,
        "ac07bd1efcdd3c9d7d5ebd1efcdd4b6fa6d02066dbea5bbd77fe37ac049ded3333132538da305930ce4ff351c0d7"
        "e577fffd3665accb31bfa493a15aefb16a6702e6e4eb1984c9bd87aff7fc2a0dd49b5a9f4f794673cff4b6c4a810"
        "672574e93120380065a75668debd828a979a0023e0ba97");
}

void TestWireCodecs::scrambleVectors()
{
    QFETCH(int, type);
    QFETCH(QByteArray, record);
    const int d = int(record.size()) - kScrambleOverhead;
    const QByteArray payload = vectorPayload(type, d);
    const QByteArray random = vectorRandom(type, d);

    // The device's side, both ways.
    QCOMPARE(simcipher::scramble(payload, random, simcipher::scrambleTable(type)).toHex(),
             record.toHex());
    QByteArray payloadOut;
    QByteArray randomOut;
    QVERIFY(simcipher::unscramble(record, simcipher::scrambleTable(type), payloadOut, randomOut));
    QCOMPARE(payloadOut.toHex(), payload.toHex());
    QCOMPARE(randomOut.toHex(), random.toHex());

    // The application's side, both ways, with its own table.
    const QByteArray table = applicationTable(type);
    QByteArray encoded(record.size(), '\0');
    QCOMPARE(scrambleEncodeWith(bytes(payload), bytes(encoded), d, bytes(random), bytes(table)), 0);
    QCOMPARE(encoded.toHex(), record.toHex());
    QByteArray decoded(kScrambleMaxPayload, '\0');
    QByteArray decodedRandom(kScrambleRandomSize, '\0');
    QCOMPARE(scrambleDecode(bytes(record), int(record.size()), bytes(decoded), bytes(decodedRandom),
                            type),
             0);
    QCOMPARE(decoded.left(d).toHex(), payload.toHex());
    QCOMPARE(decodedRandom.toHex(), random.toHex());
}

// What the application sends, with random bytes of its own drawing, for every
// payload length the format takes.
void TestWireCodecs::applicationRecordsReadInTheDevice()
{
    for (int d = 1; d <= kScrambleMaxPayload; ++d) {
        const QByteArray payload = vectorPayload(1, d);
        QByteArray record(d + kScrambleOverhead, '\0');
        QCOMPARE(scrambleEncode(bytes(payload), bytes(record), d, 1), 0);
        QByteArray payloadOut;
        QByteArray randomOut;
        QVERIFY2(simcipher::unscramble(record, simcipher::scrambleTable(1), payloadOut, randomOut),
                 qPrintable(QStringLiteral("d=%1").arg(d)));
        QCOMPARE(payloadOut.toHex(), payload.toHex());
        // The random bytes the device recovers make the same record again.
        QCOMPARE(simcipher::scramble(payload, randomOut, simcipher::scrambleTable(1)).toHex(),
                 record.toHex());
    }
}

void TestWireCodecs::scrambleRejects_data()
{
    // A record of 20 payload bytes, spoiled in one place.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("sizeChange");
    QTest::newRow("header-length field") << 0 << 1 << 0;
    QTest::newRow("data-length field + 1") << 1 << 1 << 0;
    QTest::newRow("data-length field to 101") << 1 << 81 << 81;
    QTest::newRow("data-length field to 0") << 1 << -20 << -20;
    QTest::newRow("random byte in the check") << 4 << 1 << 0;
    QTest::newRow("check byte") << 34 << 1 << 0;
    QTest::newRow("one byte short") << -1 << 0 << -1;
    QTest::newRow("one byte long") << -1 << 0 << 1;
}

void TestWireCodecs::scrambleRejects()
{
    QFETCH(int, index);
    QFETCH(int, delta);
    QFETCH(int, sizeChange);
    const int d = 20;
    QByteArray record =
        simcipher::scramble(vectorPayload(1, d), vectorRandom(1, d), simcipher::scrambleTable(1));
    QCOMPARE(record.size(), d + kScrambleOverhead);
    if (index >= 0)
        record[index] = char(quint8(record.at(index)) + delta);
    // The size follows the spoiled length field where it says so, so that only
    // the field itself is wrong.
    record.resize(record.size() + sizeChange, '\x5a');

    QByteArray payloadOut = "untouched";
    QByteArray randomOut = "untouched";
    QVERIFY(!simcipher::unscramble(record, simcipher::scrambleTable(1), payloadOut, randomOut));
    QCOMPARE(payloadOut, QByteArray("untouched"));
    QCOMPARE(randomOut, QByteArray("untouched"));

    QByteArray decoded(kScrambleMaxPayload, '\0');
    QByteArray decodedRandom(kScrambleRandomSize, '\0');
    QCOMPARE(scrambleDecode(bytes(record), int(record.size()), bytes(decoded),
                            bytes(decodedRandom), 1),
             1);
}

// FIPS-197 appendix C.1, through the device's encipherer (OpenSSL) and the
// application's decipherer.
void TestWireCodecs::aesKnownAnswer()
{
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray base64 = simcipher::encryptBase64(key, plain);
    const QByteArray cipher = QByteArray::fromBase64(base64);
    // One block of text and one of padding.
    QCOMPARE(cipher.size(), 32);
    QCOMPARE(cipher.left(16).toHex(), QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a"));
    QCOMPARE(aesDecryptBase64(key, QString::fromLatin1(base64)).toHex(), plain.toHex());
}

// The camera's test data as the device enciphers it with its key, read with
// the application's key.
void TestWireCodecs::cameraTextReadsBack()
{
    const QByteArray plain = R"({"camSN":"6KBFLBQ0A320HR","bind_name":"Air3S","data_sta":1})";
    const QByteArray base64 = simcipher::encryptBase64(simcipher::TextKey, plain);
    QVERIFY(!base64.isEmpty());
    QCOMPARE(aesDecryptBase64(esp32::kTextKey, QString::fromLatin1(base64)), plain);
}

QTEST_GUILESS_MAIN(TestWireCodecs)
#include "tst_wirecodecs.moc"
