#pragma once

#include "simcipher.h"

#include <QByteArray>
#include <QtEndian>

// Image files for the simulated bootloader, built byte by byte from the
// layout: three NUL-padded 32-byte text fields (logo, type, version), the
// body size and the body's CRC-16/MODBUS big-endian, padding to 256 bytes,
// then a body whose bytes differ from sector to sector so that a sector sent
// twice or out of order shows.
namespace firmwareimages {

inline QByteArray field(const QByteArray &text)
{
    QByteArray f = text.left(32);
    f.append(QByteArray(32 - f.size(), '\0'));
    return f;
}

inline QByteArray header(const QByteArray &logo, const QByteArray &type, const QByteArray &version,
                         quint32 binSize = 0, quint16 crc = 0)
{
    QByteArray h = field(logo) + field(type) + field(version);
    char be[4];
    qToBigEndian(binSize, be);
    h.append(be, 4);
    qToBigEndian(crc, be);
    h.append(be, 2);
    h.append(QByteArray(256 - h.size(), char(0xee)));
    return h;
}

inline QByteArray body(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i / 2048) * 31 + i * 7 + 3);
    return b;
}

inline quint16 bodyCrc(const QByteArray &bodyBytes)
{
    return simcipher::crc16Modbus(bodyBytes);
}

// An image of size bytes in all whose crc field holds a fixed value: good for
// the application, which never checks it, refused by the bootloader.
inline QByteArray image(qsizetype size, const QByteArray &version = "VK_M_K715_V1.2.0")
{
    const QByteArray h = header("NORV", "VK_M_K715", version, quint32(size - 256), 0x1234);
    return (h + body(size - 256)).left(size);
}

// An image the bootloader accepts: its crc field matches the body.
inline QByteArray validImage(qsizetype size, const QByteArray &version)
{
    const QByteArray b = body(size - 256);
    return header("NORV", "VK_M_K715", version, quint32(b.size()), bodyCrc(b)) + b;
}

} // namespace firmwareimages
