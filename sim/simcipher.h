#pragma once

#include <QByteArray>

// The enciphering side of what the application deciphers, done with OpenSSL
// so that the application's own AES is checked against an independent one.
namespace simcipher {

// AES-128-ECB with PKCS#7 padding under the first 16 bytes of key, as Base64.
QByteArray encryptBase64(const QByteArray &key, const QByteArray &plain);

} // namespace simcipher
