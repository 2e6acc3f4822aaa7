#include "simcipher.h"

#include <openssl/evp.h>

#include <memory>

namespace simcipher {

QByteArray encryptBase64(const QByteArray &key, const QByteArray &plain)
{
    Q_ASSERT(key.size() >= 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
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
        return {};
    }
    out.truncate(written + last);
    return out.toBase64();
}

} // namespace simcipher
