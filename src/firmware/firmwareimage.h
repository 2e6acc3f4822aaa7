#pragma once

#include "firmware/firmwareinfo.h"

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
