/*
 * Parses and checks the fixed 256-byte image header and cuts images into transfer sectors.
 * FirmwareImage stores the bytes with their record, caches the sector count at construction, and
 * its accessors delegate to these free functions.
 */
#include "core/boot/firmwareimage.h"

#include <QtEndian>

namespace firmware {

namespace {

// Header layout: three 32-byte text fields at 0, 32 and 64, then a big-endian 32-bit binSize at 96
// and a big-endian 16-bit crc at 100.
constexpr qsizetype kLogoOffset = 0;
constexpr qsizetype kTypeOffset = 32;
constexpr qsizetype kVersionOffset = 64;
constexpr qsizetype kBinSizeOffset = 96;
constexpr qsizetype kCrcOffset = 100;

// A text field ends at its first NUL; a field without one is text throughout.
QString textField(const QByteArray &header, qsizetype offset)
{
    const QByteArray field = header.mid(offset, TextFieldSize);
    const qsizetype nul = field.indexOf('\0');
    // Example: a field holding "NORV" followed by NULs yields "NORV".
    return QString::fromUtf8(nul < 0 ? field : field.left(nul));
}

} // namespace

const QString &expectedLogo()
{
    static const QString logo = QStringLiteral("NORV");
    return logo;
}

const QString &expectedType()
{
    static const QString type = QStringLiteral("VK_M_K715");
    return type;
}

bool readHeader(const QByteArray &header, FirmwareInfo &info)
{
    if (header.size() < HeaderSize)
        return false;
    const auto *bytes = reinterpret_cast<const uchar *>(header.constData());
    info.logo = textField(header, kLogoOffset);
    info.type = textField(header, kTypeOffset);
    info.version = textField(header, kVersionOffset);
    info.binSize = qFromBigEndian<quint32>(bytes + kBinSizeOffset);
    info.crc = qFromBigEndian<quint16>(bytes + kCrcOffset);
    return true;
}

HeaderFault checkHeader(const FirmwareInfo &info)
{
    if (info.logo != expectedLogo())
        return HeaderFault::Logo;
    if (info.type != expectedType())
        return HeaderFault::Type;
    // Only the version's first two characters are checked.
    if (!info.version.startsWith(QLatin1String("VK")) && !info.version.startsWith(QLatin1String("RQ")))
        return HeaderFault::VersionPrefix;
    return HeaderFault::None;
}

FirmwareInfo defaultRecord(qsizetype dataSize, const QString &typeWord, const QString &version)
{
    FirmwareInfo info;
    info.logo = expectedLogo();
    info.type = expectedType();
    info.version = typeWord + QStringLiteral("_M_K715_") + version;
    info.binSize = quint32(dataSize);
    info.crc = 0;
    return info;
}

qint64 payloadSize(qint64 fileSize)
{
    return fileSize - HeaderSize;
}

int sectorCount(qint64 fileSize)
{
    if (fileSize < HeaderSize)
        return 0;
    // Example: a 5000-byte file has a 4744-byte body, and (5000 + 1791) / 2048 gives 3 sectors; a
    // 256-byte file gives 0.
    return int((fileSize + SectorSize - HeaderSize - 1) / SectorSize);
}

QByteArray sector(const QByteArray &image, int index)
{
    if (index < 0)
        return {};
    // Example for 5000 bytes: sector 0 is bytes 0–2303, sector 1 is 2304–4351, and sector 2 is the
    // last 648 bytes, 4352–4999.
    const qint64 start = index == 0 ? 0 : HeaderSize + qint64(SectorSize) * index;
    const qint64 end = HeaderSize + qint64(SectorSize) * (index + 1);
    if (start >= image.size())
        return {};
    return image.mid(start, qMin<qint64>(end, image.size()) - start);
}

} // namespace firmware

FirmwareImage::FirmwareImage(QByteArray bytes, FirmwareInfo info)
    : m_bytes(std::move(bytes))
    , m_info(std::move(info))
    , m_sectorCount(firmware::sectorCount(m_bytes.size()))
{
    // fileSize always matches the stored bytes, whatever the record passed in said.
    m_info.fileSize = qint32(m_bytes.size());
}

qint64 FirmwareImage::payloadSize() const
{
    // Clamped so that a file shorter than the header announces 0.
    return qMax<qint64>(0, firmware::payloadSize(m_bytes.size()));
}
