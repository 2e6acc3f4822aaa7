#pragma once

#include <QByteArray>
#include <QtGlobal>

// The device's own side of the link's checks and ciphers, written from the
// wire formats and sharing no code with the application, so that a misreading
// of a format on one side shows up as a refused frame on the other.
namespace simcipher {

// The key the ESP32 enciphers its camera texts with.
inline constexpr char TextKey[] = "Tq7Lm2Xv9Rb4Kd8W";

// AES-128-ECB with PKCS#7 padding under the first 16 bytes of key, as Base64,
// done with OpenSSL.
QByteArray encryptBase64(const QByteArray &key, const QByteArray &plain);

// CRC-8/SMBUS (poly 0x07, init 0, MSB first), a bit at a time.
quint8 crc8(const QByteArray &data);
// CRC-16/MODBUS (reflected poly 0xA001, init 0xFFFF), a bit at a time.
quint16 crc16Modbus(const QByteArray &data);

// The 100-byte scramble key table of type 1 or 3; empty for any other type.
QByteArray scrambleTable(int type);

// A scrambled record: two length fields, the twelve masked random bytes, the
// masked payload, a check byte. payload is 1..100 bytes, random 12 bytes,
// table 100 bytes; anything else gives an empty record.
QByteArray scramble(const QByteArray &payload, const QByteArray &random, const QByteArray &table);

// The inverse: false, with neither output touched, for a record whose length
// fields, size or check byte do not hold together.
bool unscramble(const QByteArray &record, const QByteArray &table, QByteArray &payload,
                QByteArray &random);

} // namespace simcipher
