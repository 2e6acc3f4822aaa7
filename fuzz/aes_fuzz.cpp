// Drives the Base64 + AES-128 decryption with arbitrary text and checks that
// the result agrees with the two stages run separately and never outgrows
// the cipher it came from.
#include "core/crypto/aes.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkPlainAgainstCipher(const QByteArray &plain, const QByteArray &cipher)
{
    if (plain.isEmpty())
        return;
    // A non-empty result needs whole blocks and loses at most one block of pad.
    if (cipher.isEmpty() || cipher.size() % kAesBlockSize != 0)
        std::abort();
    if (plain.size() > cipher.size() || cipher.size() - plain.size() > kAesBlockSize)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static const QByteArray key("Tq7Lm2Xv9Rb4Kd8W");
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString text = QString::fromUtf8(raw);
    const QByteArray plain = aesDecryptBase64(key, text);
    QByteArray cipher;
    if (base64DecodeStrict(text.toUtf8(), cipher)) {
        if (aesDecryptBytes(key, cipher) != plain)
            std::abort();
        checkPlainAgainstCipher(plain, cipher);
    } else if (!plain.isEmpty() || !cipher.isEmpty()) {
        std::abort();
    }

    // The raw bytes as cipher, and the first bytes as a key of any length.
    checkPlainAgainstCipher(aesDecryptBytes(key, raw), raw);
    const qsizetype keyLength = size > 0 ? data[0] % 24 : 0;
    const QByteArray rest = raw.mid(1 + keyLength);
    const QByteArray keyed = aesDecryptBytes(raw.mid(1, keyLength), rest);
    if (keyLength < kAesKeySize && !keyed.isEmpty())
        std::abort();
    checkPlainAgainstCipher(keyed, rest);
    return 0;
}
