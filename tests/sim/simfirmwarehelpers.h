#pragma once

#include "core/crypto/checksum.h"
#include "deviceprofile.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

#include <cstring>

Q_DECLARE_METATYPE(DeviceProfile)

// The version line the images of these tests carry.
inline const QByteArray NewVersion = "VK_M_K715_version1.2.0";

// An image as the catalogue delivers it: header fields at their offsets,
// binsize and crc big-endian, crc the CRC-16/MODBUS of the body unless given.
inline QByteArray makeImage(const QByteArray &version, const QByteArray &body, int crc = -1)
{
    QByteArray header(256, '\0');
    const auto put = [&header](int offset, const QByteArray &text) {
        std::memcpy(header.data() + offset, text.constData(), size_t(text.size()));
    };
    put(0, "NORV");
    put(32, "VK_M_K715");
    put(64, version);
    qToBigEndian<quint32>(quint32(body.size()), header.data() + 96);
    const quint16 value = crc >= 0
        ? quint16(crc)
        : crc16Modbus(reinterpret_cast<const quint8 *>(body.constData()), body.size());
    qToBigEndian<quint16>(value, header.data() + 100);
    return header + body;
}

// A body with command words in it, which the bootloader must read as data.
inline QByteArray makeBody(int size)
{
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = char((i * 131 + 17) % 251);
    const QByteArray words = "VK_endVK_Dev_ID0x00000010VK_M_K715_version0.99VK_identity";
    for (const int at : {100, 2100, 3000}) {
        if (at + words.size() <= size)
            std::memcpy(body.data() + at, words.constData(), size_t(words.size()));
    }
    return body;
}

inline QByteArray startCommand(const QByteArray &image, const QByteArray &type = "VK")
{
    return "0x" + QByteArray::number(image.size() - 256, 16).toUpper().rightJustified(8, '0')
        + type + "_M_K715_version0.99";
}

// The application's sector plan: the header with the first 2048 body bytes,
// then 2048 bytes at a time.
inline QList<QByteArray> sectorsOf(const QByteArray &image)
{
    QList<QByteArray> out{image.left(2304)};
    for (int at = 2304; at < image.size(); at += 2048)
        out << image.mid(at, 2048);
    return out;
}

inline DeviceProfile faulty(const QString &text, int delayMs = 2000)
{
    DeviceProfile profile;
    profile.fault.delayMs = delayMs;
    if (!DeviceFault::parse(text, profile.fault))
        qFatal("bad fault in a test table: %s", qPrintable(text));
    return profile;
}

