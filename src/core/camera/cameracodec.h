#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <array>

// The bytes of the camera write command and of the module's test data.
namespace cameracodec {

// Scramble table of the write command, shared with the ESP32 firmware.
inline constexpr int kWriteTable = 1;
// Two random bytes before the JSON text, a 00 and one random byte after it.
inline constexpr int kWriteFraming = 4;

// The random bytes of one write payload, in payload order.
using WriteRandom = std::array<quint8, 3>;

// {"bind_name":"…","camSN":"…"}: compact, keys in Qt's sorted order.
QByteArray writeJson(const QString &serial, const QString &bindModel);

// r0 r1 JSON 00 r2.
QByteArray writePayload(const QByteArray &json, const WriteRandom &random);

// The whole write command: the payload scrambled with table 1 under twelve
// fresh random bytes, in Base64, in a camera frame of type 2. Empty when the
// payload does not fit a scrambled record (more than 100 bytes): a record
// with a wrapped length byte would reach the module corrupt.
QByteArray writeFrame(const QString &serial, const QString &bindModel, const WriteRandom &random);

// Test data as saved or as received in "datas": Base64 of the AES-128 ECB
// enciphered JSON object. Empty on any failure (bad Base64, bad length,
// another key, not a JSON object).
QJsonObject decryptTestData(const QString &base64);

} // namespace cameracodec
