#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// AES-128, decrypting direction only: the data we read is enciphered by the
// ESP32 firmware or by whoever prepares the debug marker; we never encrypt.

constexpr int kAesBlockSize = 16;
constexpr int kAesKeySize = 16;
constexpr int kAesScheduleSize = 176; // 11 round keys of 16 bytes

// FIPS-197 key expansion of a 16-byte key into the 176-byte schedule.
void aesExpandKey(const quint8 key[kAesKeySize], quint8 schedule[kAesScheduleSize]);

// Decrypts one 16-byte block in place with an expanded schedule.
void aesDecryptBlock(quint8 block[kAesBlockSize], const quint8 schedule[kAesScheduleSize]);

// Decodes the standard Base64 alphabet up to the first '=' (padding optional,
// anything after it ignored). Any other character, white space included,
// fails the whole decode. Returns false on failure and leaves out empty.
bool base64DecodeStrict(const QByteArray &text, QByteArray &out);

// ECB decryption of whole blocks under the first 16 bytes of key, then lenient
// unpadding: a last byte p in 1..16 drops p bytes, any other value keeps all.
// Empty on any failure: key shorter than 16 bytes, cipher empty or not a
// multiple of 16, or padding that consumes the whole plaintext.
QByteArray aesDecryptBytes(const QByteArray &key, const QByteArray &cipher);

// base64DecodeStrict of the UTF-8 text, then aesDecryptBytes. Empty on failure.
QByteArray aesDecryptBase64(const QByteArray &key, const QString &text);
