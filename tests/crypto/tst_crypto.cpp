/*
 * Tests the CRC checksums, AES-128 decryption and the record scrambler against independent oracles
 * and fixed vectors. The CRCs are compared with catalogued check values and with bit-at-a-time
 * versions written here. AES decryption is checked against FIPS-197 vectors and against ciphertext
 * made by OpenSSL, which also pins down the lenient unpadding rule and the strict Base64 reader.
 * The scrambler is checked for its table layout, its known table types, fixed format vectors,
 * round trips at every payload size, and rejection of bad arguments and tampered records. Random
 * data comes from a QRandomGenerator seeded from each data row, so a failing row repeats exactly,
 * and guard bytes around output buffers show what a call may write.
 */
#include "core/crypto/aes.h"
#include "core/crypto/checksum.h"
#include "core/crypto/scrambler.h"

#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>

#include <array>

namespace {

// Views a byte array's storage as unsigned bytes for the pointer-based APIs under test; this
// overload serves inputs, the one below serves output buffers written in place.
const quint8 *bytes(const QByteArray &data)
{
    return reinterpret_cast<const quint8 *>(data.constData());
}

// data() detaches a shared array first, so writes through this pointer never reach other copies of
// the same bytes.
quint8 *bytes(QByteArray &data)
{
    return reinterpret_cast<quint8 *>(data.data());
}

// Same generator state, same bytes: this is what makes each seeded row reproducible. A size of 0
// gives an empty array.
QByteArray randomBytes(QRandomGenerator &rng, qsizetype size)
{
    // No zero fill is needed, because the loop overwrites every byte.
    QByteArray out(size, Qt::Uninitialized);
    for (char &ch : out)
        ch = static_cast<char>(rng.bounded(256));
    return out;
}

// Bit-at-a-time CRCs straight from the polynomial definitions, as an oracle
// for the table-driven versions.
quint8 crc8Bitwise(const QByteArray &data)
{
    // CRC-8 with polynomial 0x07, zero start and no reflection. Each byte is XORed into the
    // register, then eight left shifts follow, XORing in 0x07 whenever the top bit drops out.
    // Example: byte 0x01 reaches 0x80 after seven shifts, and the eighth gives 0x07, as in the
    // "table entry 1" row; byte 0x02 gives 0x0E in the same way.
    quint8 crc = 0;
    for (const char ch : data) {
        crc ^= static_cast<quint8>(ch);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<quint8>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

quint16 crc16ModbusBitwise(const QByteArray &data)
{
    // CRC-16/MODBUS in its reflected form: start at 0xFFFF, shift right, and XOR in 0xA001 when
    // the low bit drops out. Empty input leaves 0xFFFF.
    quint16 crc = 0xFFFF;
    for (const char ch : data) {
        crc ^= static_cast<quint8>(ch);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<quint16>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// AES-128-ECB encryption by OpenSSL; empty on any OpenSSL failure.
QByteArray opensslEncrypt(const QByteArray &key, const QByteArray &plain, bool pkcs7)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return {};
    // Leaves room for one extra block, since PKCS#7 padding can add up to 16 bytes. Without
    // padding, written plus final equals the plain size.
    QByteArray out(plain.size() + 16, '\0');
    int written = 0;
    int final = 0;
    // The && chain stops at the first OpenSSL call that fails, and the context below is freed on
    // both outcomes.
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, bytes(key), nullptr) == 1
        && EVP_CIPHER_CTX_set_padding(ctx, pkcs7 ? 1 : 0) == 1
        && EVP_EncryptUpdate(ctx, bytes(out), &written, bytes(plain), int(plain.size())) == 1
        && EVP_EncryptFinal_ex(ctx, bytes(out) + written, &final) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    // Trims the unused spare block, so the result holds only the bytes OpenSSL produced.
    out.resize(written + final);
    return out;
}

// A fixed 100-byte key table for the format vectors, independent of the
// built-in base tables.
std::array<quint8, kScrambleTableSize> vectorTable()
{
    // Any fixed formula would do, because the format vectors only need a known table. Example: i =
    // 4 gives 333 mod 256 = 77, and 77 XOR 1 = 76.
    std::array<quint8, kScrambleTableSize> table{};
    for (int i = 0; i < kScrambleTableSize; ++i)
        table[i] = static_cast<quint8>((i * 73 + 41) ^ (i >> 2));
    return table;
}

// The ways scrambleDecodeRejects spoils a valid record, one rule per value.
enum class Tamper {
    HeaderLength,
    DataLength101,
    DataLength0,
    CheckByte,
    RandomByte,
    OneByteShort,
    OneByteLong,
    HeaderOnly,
    Empty,
    UnknownType,
};

} // namespace

// Registers Tamper so that it can be a QTest data column.
Q_DECLARE_METATYPE(Tamper)

class TestCrypto : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills the rows its partner slot is then run with, once per row, and QFETCH
    // reads the row's columns by name.
    void crc8Values_data();
    void crc8Values();
    void crc16Values_data();
    void crc16Values();
    void crcMatchBitwise_data();
    void crcMatchBitwise();

    void aesKnownAnswer_data();
    void aesKnownAnswer();
    void aesMatchesOpenSsl_data();
    void aesMatchesOpenSsl();
    void aesReadsPkcs7();
    void aesRejectsBadInput_data();
    void aesRejectsBadInput();
    void base64Decode_data();
    void base64Decode();
    void aesBase64Rules_data();
    void aesBase64Rules();

    void scrambleTableLayout();
    void scrambleTable_data();
    void scrambleTable();
    void scrambleFormatVectors_data();
    void scrambleFormatVectors();
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void scrambleDrawsFreshRandom();
    void scrambleEncodeRejects_data();
    void scrambleEncodeRejects();
    void scrambleDecodeRejects_data();
    void scrambleDecodeRejects();
};

// ---- checksums ----

void TestCrypto::crc8Values_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("expected");
    // "123456789" is the standard CRC check string, and 0xF4 is the catalogued check value for
    // CRC-8 with polynomial 0x07.
    QTest::newRow("check string") << QByteArray("123456789") << 0xF4;
    QTest::newRow("empty") << QByteArray() << 0x00;
    QTest::newRow("table entry 1") << QByteArray("\x01", 1) << 0x07;
    QTest::newRow("table entry 2") << QByteArray("\x02", 1) << 0x0E;
}

void TestCrypto::crc8Values()
{
    QFETCH(QByteArray, data);
    QFETCH(int, expected);
    // The pointer-and-length overload and the QByteArray overload must give the same result for
    // every row.
    QCOMPARE(int(crc8(bytes(data), std::size_t(data.size()))), expected);
    QCOMPARE(int(crc8(data)), expected);
}

void TestCrypto::crc16Values_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");
    // 0x4B37 is the catalogued check value for CRC-16/MODBUS over the standard check string.
    QTest::newRow("check string") << QByteArray("123456789") << 9 << 0x4B37;
    // Read holding registers request; the wire carries the CRC low byte first: C5 CD.
    QTest::newRow("modbus request") << QByteArray::fromHex("01030000000a") << 6 << 0xCDC5;
    QTest::newRow("empty") << QByteArray() << 0 << 0xFFFF;
    // A negative length must be treated as no data, so the result is the initial 0xFFFF.
    QTest::newRow("negative length") << QByteArray("123456789") << -1 << 0xFFFF;
}

void TestCrypto::crc16Values()
{
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    QFETCH(int, expected);
    // Passes the row's length rather than data.size(), so the negative-length row reaches the
    // function as written.
    QCOMPARE(int(crc16Modbus(bytes(data), length)), expected);
}

void TestCrypto::crcMatchBitwise_data()
{
    QTest::addColumn<int>("length");
    // The very short lengths exercise handling at the start of the data, and the longer ones check
    // that the table-driven loop stays in step with the oracle.
    for (int length : {1, 2, 3, 16, 255, 256, 4096})
        QTest::addRow("%d bytes", length) << length;
}

void TestCrypto::crcMatchBitwise()
{
    QFETCH(int, length);
    // Seeding from the length gives each row its own data that still repeats; the 20 rounds cover
    // different byte patterns at the same length.
    QRandomGenerator rng(quint32(length) * 7919u);
    for (int round = 0; round < 20; ++round) {
        const QByteArray data = randomBytes(rng, length);
        QCOMPARE(crc8(data), crc8Bitwise(data));
        QCOMPARE(crc16Modbus(bytes(data), data.size()), crc16ModbusBitwise(data));
    }
}

// ---- AES ----

void TestCrypto::aesKnownAnswer_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<QByteArray>("lastRoundKey");
    // lastRoundKey is the last 16 bytes of the expanded AES-128 schedule, which is the round-10
    // key from the same FIPS-197 example.
    QTest::newRow("FIPS-197 C.1")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
        << QByteArray::fromHex("00112233445566778899aabbccddeeff")
        << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a")
        << QByteArray::fromHex("13111d7fe3944a17f307a78b4d2b30c5");
    QTest::newRow("FIPS-197 B")
        << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c")
        << QByteArray::fromHex("3243f6a8885a308d313198a2e0370734")
        << QByteArray::fromHex("3925841d02dc09fbdc118597196a0b32")
        << QByteArray::fromHex("d014f9a8c9ee2589e13f0cc8b6630ca6");
}

void TestCrypto::aesKnownAnswer()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    QFETCH(QByteArray, lastRoundKey);

    // The schedule must begin with the key itself, because AES-128 expansion starts from it;
    // offset 160 (10 × 16) is where round 10's key sits.
    quint8 schedule[kAesScheduleSize];
    aesExpandKey(bytes(key), schedule);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(schedule), 16), key);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(schedule) + 160, 16), lastRoundKey);

    QByteArray block = cipher;
    // Decrypts one block in place, with no unpadding, so the result must be exactly the vector's
    // plaintext.
    aesDecryptBlock(bytes(block), schedule);
    QCOMPARE(block.toHex(), plain.toHex());

    // The last plaintext byte of both vectors is above 16, so nothing is unpadded.
    QCOMPARE(aesDecryptBytes(key, cipher).toHex(), plain.toHex());
}

void TestCrypto::aesMatchesOpenSsl_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("lastByte");
    QTest::addColumn<int>("expectedLength");
    // The rows state the lenient rule: a last byte from 1 to 16 counts as the pad length and that
    // many bytes are dropped, while 0 or anything above 16 keeps the whole message. Example: 2
    // blocks ending in 0x03 give 32 − 3 = 29 bytes. The bytes before the last one are random here,
    // so the rule does not check them.
    QTest::newRow("1 block, pad 0x10 consumes all") << 1 << 0x10 << 0;
    QTest::newRow("1 block, 0x00 kept whole") << 1 << 0x00 << 16;
    QTest::newRow("1 block, 0x11 kept whole") << 1 << 0x11 << 16;
    QTest::newRow("1 block, 0xFF kept whole") << 1 << 0xFF << 16;
    QTest::newRow("1 block, pad 0x01") << 1 << 0x01 << 15;
    QTest::newRow("1 block, pad 0x0F") << 1 << 0x0F << 1;
    QTest::newRow("2 blocks, pad 0x03") << 2 << 0x03 << 29;
    QTest::newRow("2 blocks, pad 0x10") << 2 << 0x10 << 16;
    QTest::newRow("3 blocks, 0x20 kept whole") << 3 << 0x20 << 48;
    QTest::newRow("64 blocks (1024 bytes), pad 0x05") << 64 << 0x05 << 1019;
    QTest::newRow("65 blocks (1040 bytes), pad 0x02") << 65 << 0x02 << 1038;
    QTest::newRow("256 blocks (4096 bytes), 0x80 kept whole") << 256 << 0x80 << 4096;
}

void TestCrypto::aesMatchesOpenSsl()
{
    QFETCH(int, blocks);
    QFETCH(int, lastByte);
    QFETCH(int, expectedLength);

    // The seed differs for each row, giving each row its own keys and messages.
    QRandomGenerator rng{quint32(blocks * 256 + lastByte)};
    for (int round = 0; round < 25; ++round) {
        const QByteArray key = randomBytes(rng, 16);
        QByteArray plain = randomBytes(rng, blocks * 16);
        plain[plain.size() - 1] = char(lastByte);
        // Encrypting without padding keeps the ciphertext exactly as long as the plaintext, so the
        // decryptor sees the chosen last byte as is.
        const QByteArray cipher = opensslEncrypt(key, plain, false);
        QCOMPARE(cipher.size(), plain.size());

        const QByteArray expected = plain.left(expectedLength);
        QCOMPARE(aesDecryptBytes(key, cipher), expected);
        // The Base64 route must agree with the raw-bytes route on every row.
        QCOMPARE(aesDecryptBase64(key, QString::fromLatin1(cipher.toBase64())), expected);
    }
}

void TestCrypto::aesReadsPkcs7()
{
    // Standard PKCS#7 output is a special case of the lenient rule, so every
    // message length comes back unchanged; an empty message is a pure pad
    // block and decrypts to an empty result.
    const QByteArray key("Tq7Lm2Xv9Rb4Kd8W");
    QRandomGenerator rng(715);
    // Lengths 0 to 100 cover each remainder modulo 16, including exact multiples, where PKCS#7
    // adds a whole pad block.
    for (int length = 0; length <= 100; ++length) {
        const QByteArray plain = randomBytes(rng, length);
        const QByteArray cipher = opensslEncrypt(key, plain, true);
        // Example: length 16 becomes (1 + 1) × 16 = 32 bytes, and length 15 becomes 16.
        QCOMPARE(cipher.size(), (length / 16 + 1) * 16);
        QCOMPARE(aesDecryptBase64(key, QString::fromLatin1(cipher.toBase64())), plain);
    }
}

void TestCrypto::aesRejectsBadInput_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("cipherLength");
    QTest::addColumn<bool>("decrypts");
    const QByteArray key("Tq7Lm2Xv9Rb4Kd8W");
    // Cipher lengths that are not a positive multiple of 16, and keys shorter than 16 bytes, must
    // give an empty result. A longer key is cut to its first 16 bytes.
    QTest::newRow("empty cipher") << key << 0 << false;
    QTest::newRow("15 bytes") << key << 15 << false;
    QTest::newRow("17 bytes") << key << 17 << false;
    QTest::newRow("47 bytes") << key << 47 << false;
    QTest::newRow("key of 15 bytes") << key.left(15) << 32 << false;
    QTest::newRow("empty key") << QByteArray() << 32 << false;
    QTest::newRow("key of 20 bytes uses the first 16") << key + "XYZW" << 32 << true;
}

void TestCrypto::aesRejectsBadInput()
{
    QFETCH(QByteArray, key);
    QFETCH(int, cipherLength);
    QFETCH(bool, decrypts);

    // Every block ends in 0x7F, so a successful decryption keeps every byte.
    QRandomGenerator rng{quint32(cipherLength)};
    QByteArray plain = randomBytes(rng, 48);
    // Setting bytes 15, 31 and 47 covers the last byte of each of the three blocks, so every cut
    // of 16, 32 or 48 bytes ends in 0x7F.
    plain[15] = plain[31] = plain[47] = 0x7F;
    // The key is filled out with 'k' to 16 bytes only so that OpenSSL gets a full key. For the
    // 20-byte row, left(16) drops "XYZW", which is the same key the decryptor is expected to use.
    // The 48-byte ciphertext is then cut to the row's length.
    const QByteArray cipher = opensslEncrypt(QByteArray(key + QByteArray(16, 'k')).left(16), plain, false)
                                  .left(cipherLength);
    QCOMPARE(cipher.size(), cipherLength);

    const QByteArray result = aesDecryptBytes(key, cipher);
    // Failure shows as an empty array, and the Base64 route must give the same result, empty or
    // not.
    QCOMPARE(result, decrypts ? plain.left(cipherLength) : QByteArray());
    QCOMPARE(aesDecryptBase64(key, QString::fromLatin1(cipher.toBase64())), result);
}

void TestCrypto::base64Decode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");
    // The rows give the reader's rules. Input without padding is accepted, decoding stops at the
    // first '=' and ignores whatever follows, and a lone trailing character yields no byte. Any
    // byte outside the standard alphabet before a pad fails: whitespace, the URL-safe '-' and '_',
    // NUL and non-ASCII bytes.
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("one char gives no byte") << QByteArray("Q") << true << QByteArray();
    QTest::newRow("two chars") << QByteArray("QQ") << true << QByteArray("A");
    QTest::newRow("two chars padded") << QByteArray("QQ==") << true << QByteArray("A");
    QTest::newRow("three chars") << QByteArray("QUI") << true << QByteArray("AB");
    QTest::newRow("four chars") << QByteArray("QUJD") << true << QByteArray("ABC");
    QTest::newRow("six chars") << QByteArray("QUJDRA") << true << QByteArray("ABCD");
    QTest::newRow("high alphabet") << QByteArray("/+/+") << true << QByteArray::fromHex("ffeffe");
    QTest::newRow("digits") << QByteArray("0123") << true << QByteArray::fromHex("d35db7");
    QTest::newRow("stops at first pad") << QByteArray("QQ=QUJD") << true << QByteArray("A");
    QTest::newRow("junk after pad ignored") << QByteArray("QUJD= \r\n*") << true << QByteArray("ABC");
    QTest::newRow("only pad") << QByteArray("==") << true << QByteArray();
    QTest::newRow("space") << QByteArray("QU JD") << false << QByteArray();
    QTest::newRow("trailing line break") << QByteArray("QUJD\n") << false << QByteArray();
    QTest::newRow("tab") << QByteArray("\tQUJD") << false << QByteArray();
    QTest::newRow("url-safe minus") << QByteArray("QU-D") << false << QByteArray();
    QTest::newRow("url-safe underscore") << QByteArray("QU_D") << false << QByteArray();
    QTest::newRow("NUL byte") << QByteArray("QU\0D", 4) << false << QByteArray();
    QTest::newRow("non-ASCII") << QByteArray("QU\xc3\xa9JD") << false << QByteArray();
}

void TestCrypto::base64Decode()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);

    // Starting from "stale" shows that the output is always replaced: cleared on failure, not left
    // holding earlier contents.
    QByteArray out("stale");
    QCOMPARE(base64DecodeStrict(text, out), ok);
    QCOMPARE(out, expected);
}

void TestCrypto::aesBase64Rules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("decrypts");

    // 32 cipher bytes: 43 Base64 characters and one '='.
    const QString b64 = QString::fromLatin1(
        opensslEncrypt("Tq7Lm2Xv9Rb4Kd8W", QByteArray("camera test data: 29 bytes...\x03\x03\x03", 32), false)
            .toBase64());
    // The plaintext is 29 text bytes followed by three 0x03 bytes, so unpadding drops exactly
    // three and leaves the text. chop(1) removes the single '=', giving the unpadded form.
    QString bare = b64;
    bare.chop(1);

    QTest::newRow("padded") << b64 << true;
    QTest::newRow("unpadded") << bare << true;
    QTest::newRow("text after pad") << b64 + "QUJDRA more text\n" << true;
    QTest::newRow("second copy after pad") << bare + "=" + b64 << true;
    QTest::newRow("line break after pad") << b64 + "\r\n" << true;
    // Whitespace is accepted only after the pad: a line break before the '=' or inside the text
    // makes the reader fail, and failure gives an empty result.
    QTest::newRow("line break before pad") << bare + "\n=" << false;
    QTest::newRow("trailing line break") << bare + "\n" << false;
    QTest::newRow("space inside") << QString(b64).insert(20, ' ') << false;
    QTest::newRow("line break inside") << QString(b64).insert(20, '\n') << false;
    QTest::newRow("leading space") << " " + b64 << false;
    QTest::newRow("non-ASCII inside") << QString(b64).insert(20, QChar(0x00E9)) << false;
    // Empty text and a lone '=' decode to no bytes, which is not a whole block, so nothing is
    // decrypted.
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("only pad") << QStringLiteral("=") << false;
    // Thirty-two characters decode to 24 bytes, not a multiple of 16, so decryption is refused.
    QTest::newRow("truncated to 24 bytes") << bare.left(32) << false;
}

void TestCrypto::aesBase64Rules()
{
    QFETCH(QString, text);
    QFETCH(bool, decrypts);

    const QByteArray result = aesDecryptBase64("Tq7Lm2Xv9Rb4Kd8W", text);
    QCOMPARE(result, decrypts ? QByteArray("camera test data: 29 bytes...") : QByteArray());
}

// ---- scrambler ----

void TestCrypto::scrambleTableLayout()
{
    // Words whose little-endian bytes are 37i + 5, so every byte's place shows.
    quint64 words[8];
    // Each word is built from its top byte down, so its little-endian byte b is (8w + b) × 37 + 5
    // mod 256. Example: the lowest byte of word 0 is 5 and the next is 42, which the check below
    // confirms.
    for (int w = 0; w < 8; ++w) {
        words[w] = 0;
        for (int b = 7; b >= 0; --b)
            words[w] = (words[w] << 8) | quint8((8 * w + b) * 37 + 5);
    }
    QCOMPARE(words[0], Q_UINT64_C(0x08e3be99744f2a05));

    std::array<quint8, kScrambleTableSize> table{};
    // The expected hex fixes where each of the 64 input bytes and each derived byte lands in the
    // kScrambleTableSize entries.
    expandScrambleTable(words, table.data());
    const QByteArray expected = QByteArray::fromHex(
        "052a4f7499bee3082d52779cc1e60b30557a9fc4e90e33587da2c7ec11365b80"
        "a5caef14395e83a8cdf2173c6186abd0f51a3f6489aed3f81d42678cb1d6fb20"
        "25d199c515d9a115d581d915a5d911c585d119a5d519c195d52199d505d99125"
        "2591d905");
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(table.data()), kScrambleTableSize).toHex(),
             expected.toHex());
}

void TestCrypto::scrambleTable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("known");
    QTest::newRow("type 1") << 1 << true;
    QTest::newRow("type 3") << 3 << true;
    QTest::newRow("type 0") << 0 << false;
    QTest::newRow("type 2") << 2 << false;
    QTest::newRow("type 4") << 4 << false;
    QTest::newRow("type -1") << -1 << false;
    QTest::newRow("type 257") << 257 << false;
}

void TestCrypto::scrambleTable()
{
    QFETCH(int, type);
    QFETCH(bool, known);

    // Guard bytes either side catch a write outside the 100 entries.
    std::array<quint8, kScrambleTableSize + 2> buffer;
    // The table starts one byte into a buffer filled with 0xA5, so the first and last bytes act as
    // guards.
    buffer.fill(0xA5);
    quint8 *table = buffer.data() + 1;
    QCOMPARE(loadScrambleTable(table, type), known);
    QCOMPARE(buffer.front(), quint8(0xA5));
    QCOMPARE(buffer.back(), quint8(0xA5));

    // An unknown type must return false and leave even the table's own entries unwritten.
    if (!known) {
        for (quint8 b : buffer)
            QCOMPARE(b, quint8(0xA5));
        return;
    }
    // For a known type, entries 64 to 99 are XORs of mirrored pairs among the first 64: entry 64 +
    // k equals table[k] XOR table[63 − k].
    for (int k = 0; k < 36; ++k)
        QCOMPARE(table[64 + k], quint8(table[k] ^ table[63 - k]));
    std::array<quint8, kScrambleTableSize> other{};
    // Types 1 and 3 must load different tables, since the round trip below relies on the type
    // acting as a key.
    QVERIFY(loadScrambleTable(other.data(), type == 1 ? 3 : 1));
    QVERIFY(!std::equal(other.begin(), other.end(), table));
}

void TestCrypto::scrambleFormatVectors_data()
{
    // Records computed by a separate reference written from the format
    // description: key table from vectorTable(), P[i] = 29i + 7 + d and
    // R[a] = 53a + 19 + 3d (mod 256). d < 9 is all tail; d <= 2 has additions
    // that land on the check byte.
    QTest::addColumn<int>("d");
    // Each record is d + kScrambleOverhead bytes; the rows spread d from the smallest sizes up to
    // 100.
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("d=1") << 1 << QByteArray::fromHex("4840a936c04d5865717e099620add237");
    QTest::newRow("d=2") << 2 << QByteArray::fromHex("30b9a631bf4a57626e7986911faad66676");
    QTest::newRow("d=5") << 5 << QByteArray::fromHex("305c9d2ab4414c5965727d8a14a1da398f503737");
    QTest::newRow("d=8") << 8 << QByteArray::fromHex("7073941fad3845505c67747f0d982e5720c0cbc27102d2");
    QTest::newRow("d=9") << 9 << QByteArray::fromHex("7878911ea835c04d5966717e8895a1929deaa458b6f9cb17");
    QTest::newRow("d=10") << 10 << QByteArray::fromHex("70818e19a732bf4a56616e798792a38c2530a691bcfbc9a057");
    QTest::newRow("d=17") << 17 << QByteArray::fromHex("e870f906901da835c14e5966707d81a2f3ff4435f6e92b5f193cc473aea17d57");
    QTest::newRow("d=50") << 50 << QByteArray::fromHex(
        "708916a12fbac7d2dee9f6018f1a0338dd8af615722d1d2c274c80679a2d0794c146425f3c91155e1f905efb7eebcb40959a"
        "b055fa67e1b66bc83421a693fd7256");
    QTest::newRow("d=99") << 99 << QByteArray::fromHex(
        "78d683109a27b23f4b5863707a87e554bb6638cf66c18f7a353c8c8102b961bde7e2b63d92a9378addb8aad1780365f8d30a"
        "626510d733a24974a20d985f79a85dfacc637adf4316f148d8830e1585d4ebb2681bb6eddbaa819c2e372ee991dc370e0669"
        "94bb7bae1900ee09c43b9decd3bc");
    QTest::newRow("d=100") << 100 << QByteArray::fromHex(
        "78cf800b9924b13c4853606b7984eb54b9723ec774bd916a2f3a90c6feb75df6ebe4b23b90a9392247b8acd57a0363fadf08"
        "566f0ce52790556ea40d925b77b01590ca6380c15f38f55ed46d221b69e2e9b2661fb4edddc6839c30352ae38dd63b14026b"
        "98c1654e0be4f821a62f93fce1c2f2");
}

void TestCrypto::scrambleFormatVectors()
{
    QFETCH(int, d);
    QFETCH(QByteArray, record);
    QCOMPARE(record.size(), d + kScrambleOverhead);

    const auto table = vectorTable();
    // char() wraps the formulas modulo 256. Example for d = 1: the payload byte is 0 × 29 + 7 + 1
    // = 8, and random[0] is 19 + 3 = 22.
    QByteArray payload(d, '\0');
    for (int i = 0; i < d; ++i)
        payload[i] = char(i * 29 + 7 + d);
    QByteArray random(kScrambleRandomSize, '\0');
    for (int a = 0; a < kScrambleRandomSize; ++a)
        random[a] = char(a * 53 + 19 + d * 3);

    QByteArray encoded(d + kScrambleOverhead, '\0');
    // With the random bytes and the table both fixed, the output is fully determined, so it can be
    // compared byte for byte; 0 means success.
    QCOMPARE(scrambleEncodeWith(bytes(payload), bytes(encoded), d, bytes(random), table.data()), 0);
    QCOMPARE(encoded.toHex(), record.toHex());

    // The output is sized for the largest payload, as the decoder is handed no capacity.
    QByteArray decoded(kScrambleMaxPayload, '\0');
    QByteArray decodedRandom(kScrambleRandomSize, '\0');
    QCOMPARE(scrambleDecodeWith(bytes(record), int(record.size()), bytes(decoded),
                                bytes(decodedRandom), table.data()), 0);
    QCOMPARE(decoded.left(d).toHex(), payload.toHex());
    QCOMPARE(decodedRandom.toHex(), random.toHex());
}

void TestCrypto::scrambleRoundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("d");
    // Every payload size from 1 to kScrambleMaxPayload, for both known table types.
    for (int type : {1, 3})
        for (int d = 1; d <= kScrambleMaxPayload; ++d)
            QTest::addRow("type %d, d=%d", type, d) << type << d;
}

void TestCrypto::scrambleRoundTrip()
{
    QFETCH(int, type);
    QFETCH(int, d);

    QRandomGenerator rng{quint32(type * 1000 + d)};
    const QByteArray payload = randomBytes(rng, d);

    // Sentinel bytes past the record show that nothing is written beyond d + 15.
    QByteArray record(kScrambleMaxPayload + kScrambleOverhead + 8, char(0xA5));
    // scrambleEncode draws its own random bytes, which is why the record can only be checked
    // through decoding and re-encoding.
    QCOMPARE(scrambleEncode(bytes(payload), bytes(record), d, type), 0);
    QCOMPARE(record.mid(d + kScrambleOverhead), QByteArray(record.size() - d - kScrambleOverhead, char(0xA5)));
    // Cuts off the sentinels, so the decoder sees exactly the record's length.
    record.truncate(d + kScrambleOverhead);

    // The 0x5A fill shows that decoding writes only the first d payload bytes.
    QByteArray decoded(kScrambleMaxPayload, char(0x5A));
    QByteArray random(kScrambleRandomSize, '\0');
    QCOMPARE(scrambleDecode(bytes(record), int(record.size()), bytes(decoded), bytes(random), type), 0);
    QCOMPARE(decoded.left(d), payload);
    QCOMPARE(decoded.mid(d), QByteArray(kScrambleMaxPayload - d, char(0x5A)));

    // The random bytes handed back are the ones the record was built from:
    // encoding again with them reproduces the record byte for byte.
    std::array<quint8, kScrambleTableSize> table{};
    // Loads the same table that scrambleEncode used for this type, so encoding again with the
    // returned random bytes must reproduce the record.
    QVERIFY(loadScrambleTable(table.data(), type));
    QByteArray again(d + kScrambleOverhead, '\0');
    QCOMPARE(scrambleEncodeWith(bytes(payload), bytes(again), d, bytes(random), table.data()), 0);
    QCOMPARE(again.toHex(), record.toHex());

    // The table type is part of the key: the other type does not give P back.
    QByteArray wrong(kScrambleMaxPayload, '\0');
    QByteArray wrongRandom(kScrambleRandomSize, '\0');
    // Decoding under the other type still reports success here, so only the payload comparison
    // shows that the wrong table was used.
    QCOMPARE(scrambleDecode(bytes(record), int(record.size()), bytes(wrong), bytes(wrongRandom), type == 1 ? 3 : 1), 0);
    QVERIFY(wrong.left(d) != payload);
}

void TestCrypto::scrambleDrawsFreshRandom()
{
    const QByteArray payload("{\"bind_name\":\"Air3S\",\"camSN\":\"6KBFLBQ0A320HR\"}");
    const int d = int(payload.size());
    QByteArray first(d + kScrambleOverhead, '\0');
    QByteArray second(d + kScrambleOverhead, '\0');
    QCOMPARE(scrambleEncode(bytes(payload), bytes(first), d, 1), 0);
    QCOMPARE(scrambleEncode(bytes(payload), bytes(second), d, 1), 0);
    // Both the random section after the two header bytes and the payload section from offset 14
    // must differ between two encodings of one payload. This shows that each call draws new random
    // bytes, which then mask the payload differently.
    QVERIFY(first.mid(2, kScrambleRandomSize) != second.mid(2, kScrambleRandomSize));
    QVERIFY(first.mid(14, d) != second.mid(14, d));
}

void TestCrypto::scrambleEncodeRejects_data()
{
    QTest::addColumn<int>("d");
    QTest::addColumn<int>("type");
    // Payload sizes outside 1 to kScrambleMaxPayload, and types other than 1 and 3, must be
    // refused with 1.
    QTest::newRow("d=0") << 0 << 1;
    QTest::newRow("d=101") << 101 << 1;
    QTest::newRow("d=255") << 255 << 1;
    QTest::newRow("d=-1") << -1 << 1;
    QTest::newRow("type 0") << 20 << 0;
    QTest::newRow("type 2") << 20 << 2;
    QTest::newRow("type 4") << 20 << 4;
}

void TestCrypto::scrambleEncodeRejects()
{
    QFETCH(int, d);
    QFETCH(int, type);

    // Both buffers are oversized, so a call that wrote anyway would stay inside them; the
    // unchanged 0xA5 fill then shows that nothing was written.
    const QByteArray payload(300, 'p');
    QByteArray record(400, char(0xA5));
    QCOMPARE(scrambleEncode(bytes(payload), bytes(record), d, type), 1);
    QCOMPARE(record, QByteArray(400, char(0xA5)));
}

void TestCrypto::scrambleDecodeRejects_data()
{
    QTest::addColumn<Tamper>("tamper");
    QTest::newRow("header length field") << Tamper::HeaderLength;
    QTest::newRow("data length 101") << Tamper::DataLength101;
    QTest::newRow("data length 0") << Tamper::DataLength0;
    QTest::newRow("check byte") << Tamper::CheckByte;
    QTest::newRow("masked random byte") << Tamper::RandomByte;
    QTest::newRow("record one byte short") << Tamper::OneByteShort;
    QTest::newRow("record one byte long") << Tamper::OneByteLong;
    QTest::newRow("header only") << Tamper::HeaderOnly;
    QTest::newRow("empty record") << Tamper::Empty;
    QTest::newRow("unknown table type") << Tamper::UnknownType;
}

void TestCrypto::scrambleDecodeRejects()
{
    QFETCH(Tamper, tamper);

    // Start from a valid record; each tamper breaks exactly one rule and keeps
    // the others satisfied, so the rule under test is the one that rejects.
    const int d = tamper == Tamper::DataLength101 ? 100 : tamper == Tamper::DataLength0 ? 1 : 40;
    QRandomGenerator rng{quint32(d)};
    const QByteArray payload = randomBytes(rng, d);
    QByteArray record(d + kScrambleOverhead, '\0');
    QCOMPARE(scrambleEncode(bytes(payload), bytes(record), d, 1), 0);
    // Kept so the length tampers can move the check byte to the record's new end.
    const char check = record.back();
    int type = 1;

    switch (tamper) {
    case Tamper::HeaderLength:
        // Byte 0 is the header length field; changing it alone leaves the record's actual length
        // as it was.
        record[0] = char(record[0] + 1);
        break;
    case Tamper::DataLength101:
        // Byte 1 is the data length. Raising it to 101 and appending the check byte keeps the
        // record as long as the claimed length, so only the size limit is broken.
        record[1] = char(record[1] + 1);
        record.append(check);
        break;
    case Tamper::DataLength0:
        // Lowering the length from 1 to 0 and dropping one byte puts the check byte at 14, where a
        // record with no payload would end.
        record[1] = char(record[1] - 1);
        record.chop(1);
        record[14] = check;
        break;
    case Tamper::CheckByte:
        record.back() = char(check ^ 0x01);
        break;
    case Tamper::RandomByte:
        record[2 + 9] = char(record[2 + 9] ^ 0x40); // E[9] feeds the check byte
        break;
    case Tamper::OneByteShort:
        record.chop(1);
        break;
    case Tamper::OneByteLong:
        record.append('\0');
        break;
    case Tamper::HeaderOnly:
        // Fourteen bytes keep the header and the random section, but there is no payload and no
        // check byte.
        record.truncate(14);
        break;
    case Tamper::Empty:
        record.clear();
        break;
    case Tamper::UnknownType:
        // Type 2 loads no table, so even an intact record must be refused.
        type = 2;
        break;
    }

    // Eight bytes beyond the largest payload catch overruns; both output buffers must keep their
    // 0x5A fill after a rejection.
    QByteArray decoded(kScrambleMaxPayload + 8, char(0x5A));
    QByteArray random(kScrambleRandomSize, char(0x5A));
    // Work on a heap copy of exactly the record's size so a read past its
    // end shows up under the address sanitizer.
    std::vector<quint8> exact(record.begin(), record.end());
    // 1 is the decoder's rejection result, expected for every tamper.
    QCOMPARE(scrambleDecode(exact.data(), int(exact.size()), bytes(decoded), bytes(random), type), 1);
    QCOMPARE(decoded, QByteArray(kScrambleMaxPayload + 8, char(0x5A)));
    QCOMPARE(random, QByteArray(kScrambleRandomSize, char(0x5A)));
}

// Runs every private slot without a GUI application.
QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
