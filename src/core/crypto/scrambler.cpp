#include "core/crypto/scrambler.h"

#include "core/crypto/checksum.h"

#include <QRandomGenerator64>

#include <cstring>

namespace {

// Base tables of the scrambler, one per table type: 64 bytes each, written as
// eight 64-bit words stored in order, little-endian. These values are shared
// key material and must equal the ones in the ESP32 firmware; replace the
// words here (and nothing else) to match a given firmware.
constexpr quint64 kBaseTableType1[8] = {
    0x95f5100e81c8117eULL, 0x7fc77dc10ec78409ULL, 0xba532a14b88e3d53ULL, 0x5ef3aa6132edcf02ULL,
    0xe32622158afe8cd8ULL, 0xdd6c4fa36a7484e3ULL, 0x20fa5b3f25ac47fcULL, 0x9e92f0a0d3048f83ULL,
};
constexpr quint64 kBaseTableType3[8] = {
    0xae7192d6ecdc39e5ULL, 0x6d8c1c45f6adab25ULL, 0xb0accca75b458037ULL, 0x2906c38d7115c093ULL,
    0x8bc0d1fa19c523d7ULL, 0x176d8e9f2358ab1fULL, 0x14574d2a47d86934ULL, 0x2dd2705ddf999903ULL,
};

constexpr int kHeaderLength = 12;
constexpr int kRecordHeader = 14; // two length fields + twelve masked random bytes

const quint64 *baseTable(int tableType)
{
    switch (tableType) {
    case 1:
        return kBaseTableType1;
    case 3:
        return kBaseTableType3;
    default:
        return nullptr;
    }
}

quint8 lowM(int index)
{
    return static_cast<quint8>(crc16ModbusTableEntry(static_cast<quint8>(index)) & 0xFF);
}

quint8 mixF(quint8 r)
{
    return static_cast<quint8>(0xFF ^ lowM(0xFF ^ r));
}

quint8 checkByte(const quint8 *R)
{
    return static_cast<quint8>(((R[9] ^ R[6]) + R[7] + 9 + mixF(R[3])) ^ R[2]);
}

// Mask for payload byte i: one random byte per ninth of the payload, R[9] for the tail.
// Returns the random byte and sets c to the position within its block.
quint8 blockMask(const quint8 *R, int length, int i, int &c)
{
    const int q = length / 9;
    if (i < 9 * q) {
        c = i % q;
        return R[2 + i / q];
    }
    c = i - 9 * q;
    return R[9];
}

struct Addition {
    int index;
    quint8 amount;
};

// The four extra additions, in the order they are applied. Each index is at
// most length, where the check byte later overwrites it.
void additions(const quint8 *R, int length, Addition out[4])
{
    out[0] = {length / 2 + 1, static_cast<quint8>(mixF(R[6]) + R[4])};
    out[1] = {length / 4 + 1, static_cast<quint8>(mixF(R[5]) + R[2])};
    out[2] = {length / 6 + 1, static_cast<quint8>(mixF(R[9]) + R[7])};
    out[3] = {length / 8 + 1, static_cast<quint8>(mixF(R[8]) + R[3])};
}

} // namespace

void expandScrambleTable(const quint64 words[8], quint8 table[kScrambleTableSize])
{
    for (int w = 0; w < 8; ++w)
        for (int b = 0; b < 8; ++b)
            table[8 * w + b] = static_cast<quint8>(words[w] >> (8 * b));
    for (int k = 0; k < 36; ++k)
        table[64 + k] = table[k] ^ table[63 - k];
}

bool loadScrambleTable(quint8 table[kScrambleTableSize], int tableType)
{
    const quint64 *words = baseTable(tableType);
    if (!words || !table)
        return false;
    expandScrambleTable(words, table);
    return true;
}

int scrambleEncodeWith(const quint8 *payload, quint8 *record, int length,
                       const quint8 random[kScrambleRandomSize],
                       const quint8 table[kScrambleTableSize])
{
    // The key table has 100 entries and an empty payload would put the first
    // addition past the record, so the length is bounded on both sides.
    if (!payload || !record || !random || !table || length < 1 || length > kScrambleMaxPayload)
        return 1;

    const quint8 *R = random;
    quint8 W[kScrambleMaxPayload + 1];
    for (int i = 0; i < length; ++i) {
        int c = 0;
        const quint8 mask = blockMask(R, length, i, c);
        W[i] = static_cast<quint8>((payload[i] ^ table[i] ^ mask) + c);
    }
    W[length] = 0;

    Addition adds[4];
    additions(R, length, adds);
    for (const Addition &add : adds)
        W[add.index] = static_cast<quint8>(W[add.index] + add.amount);
    W[length] = checkByte(R);

    quint8 E[kScrambleRandomSize];
    for (int a = 0; a < kScrambleRandomSize; ++a)
        E[a] = static_cast<quint8>((0xFF ^ (lowM(243 - a) ^ R[a])) + a);

    record[0] = static_cast<quint8>((E[6] ^ E[3]) + kHeaderLength);
    record[1] = static_cast<quint8>((E[8] ^ E[1]) + length);
    std::memcpy(record + 2, E, kScrambleRandomSize);
    std::memcpy(record + kRecordHeader, W, static_cast<size_t>(length) + 1);
    return 0;
}

int scrambleEncode(const quint8 *payload, quint8 *record, int length, int tableType)
{
    quint8 table[kScrambleTableSize];
    if (!loadScrambleTable(table, tableType))
        return 1;

    // Top byte of a 32-bit draw, as the firmware expects from its own generator.
    QRandomGenerator *generator = QRandomGenerator64::global();
    quint8 random[kScrambleRandomSize];
    for (quint8 &r : random)
        r = static_cast<quint8>(generator->generate() >> 24);

    return scrambleEncodeWith(payload, record, length, random, table);
}

int scrambleDecodeWith(const quint8 *record, int recordLength, quint8 *payload,
                       quint8 random[kScrambleRandomSize],
                       const quint8 table[kScrambleTableSize])
{
    if (!record || !payload || !random || !table || recordLength < kScrambleOverhead)
        return 1;

    const quint8 *E = record + 2;
    const int header = static_cast<quint8>(record[0] - (E[3] ^ E[6]));
    const int length = static_cast<quint8>(record[1] - (E[1] ^ E[8]));
    // The record length must agree with the data-length field: the field alone
    // would let a short record be read past its end.
    if (header != kHeaderLength || length < 1 || length > kScrambleMaxPayload
        || recordLength != length + kScrambleOverhead)
        return 1;

    quint8 R[kScrambleRandomSize];
    for (int a = 0; a < kScrambleRandomSize; ++a)
        R[a] = static_cast<quint8>(0xFF ^ (static_cast<quint8>(E[a] - a) ^ lowM(243 - a)));

    if (checkByte(R) != record[kRecordHeader + length])
        return 1;

    // Work on a copy that includes the check byte's slot: an addition that fell
    // there was overwritten when encoding and must not reach the payload.
    quint8 W[kScrambleMaxPayload + 1];
    std::memcpy(W, record + kRecordHeader, static_cast<size_t>(length) + 1);
    Addition adds[4];
    additions(R, length, adds);
    for (const Addition &add : adds)
        W[add.index] = static_cast<quint8>(W[add.index] - add.amount);

    for (int i = 0; i < length; ++i) {
        int c = 0;
        const quint8 mask = blockMask(R, length, i, c);
        payload[i] = static_cast<quint8>(static_cast<quint8>(W[i] - c) ^ table[i] ^ mask);
    }
    std::memcpy(random, R, kScrambleRandomSize);
    return 0;
}

int scrambleDecode(const quint8 *record, int recordLength, quint8 *payload,
                   quint8 random[kScrambleRandomSize], int tableType)
{
    quint8 table[kScrambleTableSize];
    if (!loadScrambleTable(table, tableType))
        return 1;
    return scrambleDecodeWith(record, recordLength, payload, random, table);
}
