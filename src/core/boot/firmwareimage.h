#pragma once

#include "core/boot/firmwareinfo.h"

#include <QByteArray>
#include <QString>

// The image file: a 256-byte header, then the body. The whole file goes to
// the bootloader in sectors of 2048 body bytes, the header riding in front of
// the first one. No I/O here: these are the rules, for the boot protocol and
// for tables and fuzzers alike.
namespace firmware {

constexpr qsizetype HeaderSize = 256;
constexpr qsizetype SectorSize = 2048;
constexpr qsizetype TextFieldSize = 32;

const QString &expectedLogo();
const QString &expectedType();

// Fills logo, type, version, binSize and crc from the first 256 bytes; leaves
// fileSize alone. False, with info untouched, when there are fewer bytes.
bool readHeader(const QByteArray &header, FirmwareInfo &info);

enum class HeaderFault { None, Logo, Type, VersionPrefix };

// The first field that makes the header unacceptable, in the order checked.
HeaderFault checkHeader(const FirmwareInfo &info);

// The record given to downloaded bytes whose header does not pass.
FirmwareInfo defaultRecord(qsizetype dataSize, const QString &typeWord, const QString &version);

// Body bytes after the header; negative for a file too short to hold one.
qint64 payloadSize(qint64 fileSize);

// Number of sectors: the body divided by 2048, rounded up; 0 without a body.
int sectorCount(qint64 fileSize);

// Sector 0 is the header plus the first 2048 body bytes; sector i >= 1 the
// i-th run of 2048 body bytes. Cut at the end of the image, never padded;
// empty past the end.
QByteArray sector(const QByteArray &image, int index);

} // namespace firmware

// One image as the transfer sends it: the whole file, header included, what
// its header says and how it divides into sectors. Built once, from a file or
// from downloaded bytes, and handed to the transfer whole.
class FirmwareImage
{
public:
    FirmwareImage() = default;
    // info's fileSize is set from the bytes.
    FirmwareImage(QByteArray bytes, FirmwareInfo info);

    bool isEmpty() const { return m_bytes.isEmpty(); }
    const QByteArray &bytes() const { return m_bytes; }
    const FirmwareInfo &info() const { return m_info; }
    int sectorCount() const { return m_sectorCount; }
    // Body bytes after the header, never below zero.
    qint64 payloadSize() const;
    QByteArray sector(int index) const { return firmware::sector(m_bytes, index); }

private:
    QByteArray m_bytes;
    FirmwareInfo m_info;
    int m_sectorCount = 0;
};
