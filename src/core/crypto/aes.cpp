#include "core/crypto/aes.h"

#include <array>
#include <cstring>

namespace {

constexpr quint8 xtime(quint8 x)
{
    return static_cast<quint8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

constexpr quint8 gmul(quint8 a, quint8 b)
{
    quint8 product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr quint8 rotl8(quint8 x, int n)
{
    return static_cast<quint8>((x << n) | (x >> (8 - n)));
}

struct SBoxes {
    std::array<quint8, 256> forward{};
    std::array<quint8, 256> inverse{};
};

// The boxes are derived (multiplicative inverse in GF(2^8), then the affine
// map) rather than typed in, so a mistyped entry cannot slip through.
constexpr SBoxes makeSBoxes()
{
    std::array<quint8, 256> exp{};
    std::array<quint8, 256> log{};
    quint8 p = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = p;
        log[p] = static_cast<quint8>(i);
        p = static_cast<quint8>(p ^ xtime(p)); // times the generator 3
    }
    SBoxes boxes;
    for (int i = 0; i < 256; ++i) {
        const quint8 inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
        const quint8 s = static_cast<quint8>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2)
                                             ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        boxes.forward[i] = s;
        boxes.inverse[s] = static_cast<quint8>(i);
    }
    return boxes;
}

constexpr SBoxes kBoxes = makeSBoxes();
static_assert(kBoxes.forward[0x00] == 0x63 && kBoxes.forward[0x53] == 0xED, "S-box");
static_assert(kBoxes.inverse[0x63] == 0x00, "inverse S-box");

constexpr quint8 kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

void addRoundKey(quint8 *state, const quint8 *roundKey)
{
    for (int i = 0; i < kAesBlockSize; ++i)
        state[i] ^= roundKey[i];
}

// State byte (row r, column c) sits at index r + 4c, as the input block is laid out.
void invShiftRowsSubBytes(quint8 *state)
{
    quint8 shifted[kAesBlockSize];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            shifted[r + 4 * c] = kBoxes.inverse[state[r + 4 * ((c - r + 4) % 4)]];
    std::memcpy(state, shifted, kAesBlockSize);
}

void invMixColumns(quint8 *state)
{
    for (int c = 0; c < 4; ++c) {
        quint8 *col = state + 4 * c;
        const quint8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9);
        col[1] = gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13);
        col[2] = gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11);
        col[3] = gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14);
    }
}

int base64Value(char ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return -1;
}

} // namespace

void aesExpandKey(const quint8 key[kAesKeySize], quint8 schedule[kAesScheduleSize])
{
    std::memcpy(schedule, key, kAesKeySize);
    for (int word = 4; word < 44; ++word) {
        quint8 temp[4];
        std::memcpy(temp, schedule + 4 * (word - 1), 4);
        if (word % 4 == 0) {
            const quint8 first = temp[0];
            temp[0] = kBoxes.forward[temp[1]] ^ kRcon[word / 4 - 1];
            temp[1] = kBoxes.forward[temp[2]];
            temp[2] = kBoxes.forward[temp[3]];
            temp[3] = kBoxes.forward[first];
        }
        for (int j = 0; j < 4; ++j)
            schedule[4 * word + j] = schedule[4 * (word - 4) + j] ^ temp[j];
    }
}

void aesDecryptBlock(quint8 block[kAesBlockSize], const quint8 schedule[kAesScheduleSize])
{
    addRoundKey(block, schedule + 10 * kAesBlockSize);
    for (int round = 9; round >= 1; --round) {
        invShiftRowsSubBytes(block);
        addRoundKey(block, schedule + round * kAesBlockSize);
        invMixColumns(block);
    }
    invShiftRowsSubBytes(block);
    addRoundKey(block, schedule);
}

bool base64DecodeStrict(const QByteArray &text, QByteArray &out)
{
    out.clear();
    QByteArray decoded;
    decoded.reserve(text.size() * 3 / 4 + 1);
    quint32 bits = 0;
    int bitCount = 0;
    for (const char ch : text) {
        if (ch == '=')
            break;
        const int value = base64Value(ch);
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<quint32>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            decoded.append(static_cast<char>((bits >> bitCount) & 0xFF));
        }
        bits &= (1u << bitCount) - 1u; // keep only the bits not yet emitted
    }
    out = decoded;
    return true;
}

QByteArray aesDecryptBytes(const QByteArray &key, const QByteArray &cipher)
{
    if (key.size() < kAesKeySize)
        return {};
    if (cipher.isEmpty() || cipher.size() % kAesBlockSize != 0)
        return {};

    quint8 schedule[kAesScheduleSize];
    aesExpandKey(reinterpret_cast<const quint8 *>(key.constData()), schedule);

    QByteArray plain = cipher;
    auto *bytes = reinterpret_cast<quint8 *>(plain.data());
    for (qsizetype offset = 0; offset < plain.size(); offset += kAesBlockSize)
        aesDecryptBlock(bytes + offset, schedule);

    // Lenient unpadding: only the last byte is read, the other pad bytes are
    // not checked, and an out-of-range value means "no padding".
    const int pad = bytes[plain.size() - 1];
    if (pad >= 1 && pad <= kAesBlockSize) {
        if (pad >= plain.size())
            return {};
        plain.chop(pad);
    }
    return plain;
}

QByteArray aesDecryptBase64(const QByteArray &key, const QString &text)
{
    QByteArray cipher;
    if (!base64DecodeStrict(text.toUtf8(), cipher))
        return {};
    return aesDecryptBytes(key, cipher);
}
