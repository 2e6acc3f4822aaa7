/*
 * Builds the byte frames sent to the module over the serial link. These are the camera link
 * request, camera frames with a leading 32-bit length, and command frames with a 16-bit length and
 * a closing crc8. wrappedCommandFrame puts a command frame between the text prefix and CR LF for
 * travel.
 */
#include "core/esp32/esp32frames.h"

#include "core/crypto/checksum.h"

namespace esp32 {

namespace {

void appendLittleEndian(QByteArray &out, quint32 value, int bytes)
{
    // Lowest byte first; bits beyond the given count are dropped, so 0x12345 written in 2 bytes
    // gives 45 23.
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

} // namespace

QByteArray cameraLinkRequest(bool connect)
{
    QByteArray request = QByteArrayLiteral("JKhhKJJI");
    request.append(char(connect ? 0x01 : 0x02));
    request.append(char(0x02));
    return request;
}

QByteArray cameraFrame(CameraFrameType type, const QByteArray &payload)
{
    const QByteArray marker(kCameraMarker);
    QByteArray frame;
    // The length counts its own 4 bytes, the 7 marker bytes (the QByteArray stops at the
    // terminator), type, zero byte and payload. Example: a 3-byte payload gives 16.
    appendLittleEndian(frame, quint32(4 + marker.size() + 2 + payload.size()), 4);
    frame.append(marker);
    frame.append(char(type));
    frame.append('\0');
    frame.append(payload);
    return frame;
}

QByteArray commandFrame(quint16 code, const QByteArray &body)
{
    QByteArray frame;
    appendLittleEndian(frame, code, 2);
    // The 8 covers code, length, the three fixed bytes and the check byte, so a 3-byte body gives
    // 11. The cast keeps only the low 16 bits.
    appendLittleEndian(frame, quint16(body.size() + 8), 2);
    frame.append("\x00\x00\x01", 3);
    frame.append(body);
    // The check is computed over everything appended so far, so it must stay the last byte added.
    frame.append(char(crc8(frame)));
    return frame;
}

QByteArray wrappedCommandFrame(quint16 code, const QByteArray &body)
{
    return kCommandPrefix + commandFrame(code, body) + "\r\n";
}

} // namespace esp32
