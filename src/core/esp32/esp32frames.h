#pragma once

#include <QByteArray>
#include <QJsonObject>

// Byte layouts of the link to the ESP32 module and the camera behind it.
namespace esp32 {

inline constexpr char kCommandPrefix[] = "VK_to_esp32:";
inline constexpr char kReplyPrefix[] = "VK_from_esp32:";
inline constexpr char kCameraMarker[] = "Camera:";

// AES-128 key of the texts the ESP32 enciphers (the camera's test data).
inline constexpr char kTextKey[] = "Tq7Lm2Xv9Rb4Kd8W";

enum class CameraFrameType : quint8 { TestRequest = 1, Data = 2 };

// The 10-byte request that links the camera module in ("JKhhKJJI" 01 02) or
// out ("JKhhKJJI" 02 02).
QByteArray cameraLinkRequest(bool connect);

// 32-bit little-endian total length, "Camera:", the type, 00, the payload.
QByteArray cameraFrame(CameraFrameType type, const QByteArray &payload = {});

// code (16-bit LE), total length (16-bit LE), 00 00 01, body, crc8 of all
// before it. The total length counts from the code through the check byte.
QByteArray commandFrame(quint16 code, const QByteArray &body);

// A command frame as it travels: prefix, frame, CR LF.
QByteArray wrappedCommandFrame(quint16 code, const QByteArray &body);

} // namespace esp32
