/*
 * encryptBase64 drives OpenSSL's EVP interface for AES-128-ECB, and crc8 and crc16Modbus compute
 * their CRCs one bit at a time. scramble builds a record from a payload, twelve random bytes and a
 * table from scrambleTable. Each payload byte is XORed with its table byte and with a random byte
 * chosen by maskOf, then offset; the four sums from additions follow, and the check byte comes
 * last. The random bytes are masked with a CRC-derived sequence, and the two length fields go in
 * front. unscramble checks the lengths and the check byte, then undoes the steps in reverse order,
 * so both directions depend on the same maskOf, additions and checkByte.
 */
#include "simcipher.h"

#include <QList>
#include <QPair>

#include <openssl/evp.h>

#include <memory>

namespace simcipher {

namespace {

constexpr int RandomSize = 12;
constexpr int TableSize = 100;
constexpr int MaxPayload = 100;
// Two length fields and the random bytes before the payload, the check byte after.
constexpr int Lead = 2 + RandomSize;
// The value the first length field must decode to; unscramble refuses any other.
constexpr int HeaderLength = 12;

// The firmware's base tables: eight words each, laid down little-endian.
constexpr quint64 BaseWords1[8] = {
    0x95f5100e81c8117eULL, 0x7fc77dc10ec78409ULL, 0xba532a14b88e3d53ULL, 0x5ef3aa6132edcf02ULL,
    0xe32622158afe8cd8ULL, 0xdd6c4fa36a7484e3ULL, 0x20fa5b3f25ac47fcULL, 0x9e92f0a0d3048f83ULL,
};
constexpr quint64 BaseWords3[8] = {
    0xae7192d6ecdc39e5ULL, 0x6d8c1c45f6adab25ULL, 0xb0accca75b458037ULL, 0x2906c38d7115c093ULL,
    0x8bc0d1fa19c523d7ULL, 0x176d8e9f2358ab1fULL, 0x14574d2a47d86934ULL, 0x2dd2705ddf999903ULL,
};

quint8 at(const QByteArray &bytes, int index)
{
    // Read as unsigned, so bytes of 0x80 and above are not sign-extended in the sums.
    return quint8(bytes.at(index));
}

// Low byte of the CRC-16/MODBUS table entry for x: x shifted through eight rounds.
quint8 modbusLow(int x)
{
    quint16 crc = quint16(x & 0xFF);
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    return quint8(crc);
}

quint8 mix(quint8 r)
{
    // Example: mix(0xFF) = 0xFF ^ modbusLow(0) = 0xFF.
    return quint8(0xFF ^ modbusLow(0xFF ^ r));
}

quint8 checkByte(const QByteArray &r)
{
    // Uses only random bytes 2, 3, 6, 7 and 9. The sum wraps to 8 bits before the XOR with byte 2.
    return quint8((quint8((at(r, 9) ^ at(r, 6)) + at(r, 7) + 9 + mix(at(r, 3)))) ^ at(r, 2));
}

// The random byte that masks payload byte i and what is added after masking.
void maskOf(const QByteArray &r, int d, int i, quint8 &mask, quint8 &offset)
{
    // d=20 gives block 2: bytes 0..17 take mask r[2+i/2] and offset i%2, and bytes 18 and 19 take
    // r[9] with offsets 0 and 1. With d<9, block is 0 and every byte takes r[9] and offset i.
    const int block = d / 9;
    if (block > 0 && i < 9 * block) {
        mask = at(r, 2 + i / block);
        offset = quint8(i % block);
    } else {
        mask = at(r, 9);
        offset = quint8(i - 9 * block);
    }
}

// The four sums added to the masked payload, as (index, amount) pairs in order.
QList<QPair<int, quint8>> additions(const QByteArray &r, int d)
{
    // d=100 gives indices 51, 26, 17 and 13. d=1 puts all four on index 1, the check slot.
    return {{d / 2 + 1, quint8(mix(at(r, 6)) + at(r, 4))},
            {d / 4 + 1, quint8(mix(at(r, 5)) + at(r, 2))},
            {d / 6 + 1, quint8(mix(at(r, 9)) + at(r, 7))},
            {d / 8 + 1, quint8(mix(at(r, 8)) + at(r, 3))}};
}

} // namespace

QByteArray encryptBase64(const QByteArray &key, const QByteArray &plain)
{
    Q_ASSERT(key.size() >= 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // PKCS#7 adds 1 to 16 bytes, so this size covers any ciphertext. Example: 20 bytes encipher to
    // 32, which give 44 Base64 characters.
    QByteArray out(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr) != 1
        || EVP_EncryptUpdate(ctx.get(), o, &written,
                             reinterpret_cast<const unsigned char *>(plain.constData()),
                             int(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), o + written, &last) != 1) {
        // Any OpenSSL failure gives an empty result.
        return {};
    }
    out.truncate(written + last);
    return out.toBase64();
}

quint8 crc8(const QByteArray &data)
{
    quint8 crc = 0;
    for (const char ch : data) {
        for (int bit = 7; bit >= 0; --bit) {
            // Takes the data bits from the most significant down and compares each with the
            // register's top bit.
            const bool top = ((crc >> 7) & 1) != (((quint8(ch)) >> bit) & 1);
            crc = quint8(crc << 1);
            if (top)
                crc ^= 0x07;
        }
    }
    return crc;
}

quint16 crc16Modbus(const QByteArray &data)
{
    quint16 crc = 0xFFFF;
    for (const char ch : data) {
        for (int bit = 0; bit < 8; ++bit) {
            // Takes the data bits from the least significant up and compares each with the
            // register's low bit.
            const bool low = ((crc & 1) != 0) != (((quint8(ch)) >> bit) & 1);
            crc >>= 1;
            if (low)
                crc ^= 0xA001;
        }
    }
    return crc;
}

QByteArray scrambleTable(int type)
{
    const quint64 *words = type == 1 ? BaseWords1 : type == 3 ? BaseWords3 : nullptr;
    if (!words)
        return {};
    QByteArray table;
    for (int w = 0; w < 8; ++w)
        for (int b = 0; b < 8; ++b)
            table.append(char(quint8(words[w] >> (8 * b))));
    // Bytes 64..99 fold the first 64: table[64+k] = table[k] ^ table[63-k].
    for (int k = 0; k < TableSize - 64; ++k)
        table.append(char(at(table, k) ^ at(table, 63 - k)));
    return table;
}

QByteArray scramble(const QByteArray &payload, const QByteArray &random, const QByteArray &table)
{
    const int d = int(payload.size());
    if (d < 1 || d > MaxPayload || random.size() != RandomSize || table.size() != TableSize)
        return {};

    // One slot more than the payload, for the check byte.
    QByteArray w(d + 1, '\0');
    for (int i = 0; i < d; ++i) {
        quint8 mask = 0;
        quint8 offset = 0;
        maskOf(random, d, i, mask, offset);
        w[i] = char(quint8((at(payload, i) ^ at(table, i) ^ mask) + offset));
    }
    for (const auto &[index, amount] : additions(random, d))
        w[index] = char(quint8(at(w, index) + amount));
    // The check byte goes last: an addition that fell on its slot is lost.
    w[d] = char(checkByte(random));

    QByteArray e(RandomSize, '\0');
    for (int a = 0; a < RandomSize; ++a)
        e[a] = char(quint8((0xFF ^ modbusLow(243 - a) ^ at(random, a)) + a));

    QByteArray record;
    record.append(char(quint8((at(e, 6) ^ at(e, 3)) + HeaderLength)));
    record.append(char(quint8((at(e, 8) ^ at(e, 1)) + d)));
    return record + e + w;
}

bool unscramble(const QByteArray &record, const QByteArray &table, QByteArray &payload,
                QByteArray &random)
{
    // At least 15 bytes: the length fields, the random bytes and a check byte.
    if (record.size() < Lead + 1 || table.size() != TableSize)
        return false;
    const QByteArray e = record.mid(2, RandomSize);
    const int header = quint8(at(record, 0) - (at(e, 3) ^ at(e, 6)));
    const int d = quint8(at(record, 1) - (at(e, 1) ^ at(e, 8)));
    if (header != HeaderLength || d < 1 || d > MaxPayload || record.size() != Lead + d + 1)
        return false;

    QByteArray r(RandomSize, '\0');
    for (int a = 0; a < RandomSize; ++a)
        r[a] = char(0xFF ^ quint8(at(e, a) - a) ^ modbusLow(243 - a));
    // The check byte is tested before anything is decoded, so a bad record touches neither output.
    if (checkByte(r) != at(record, Lead + d))
        return false;

    QByteArray w = record.mid(Lead, d + 1);
    // The sums are removed before unmasking, the reverse of scramble's order.
    for (const auto &[index, amount] : additions(r, d))
        w[index] = char(quint8(at(w, index) - amount));
    QByteArray p(d, '\0');
    for (int i = 0; i < d; ++i) {
        quint8 mask = 0;
        quint8 offset = 0;
        maskOf(r, d, i, mask, offset);
        p[i] = char(quint8(at(w, i) - offset) ^ at(table, i) ^ mask);
    }
    payload = p;
    random = r;
    return true;
}

} // namespace simcipher
