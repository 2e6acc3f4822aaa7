/*
 * Runs the bootloader's side of an image transfer: a start command announces the body size, the
 * image then arrives in sectors read by count, and VK_end checks the body's CRC against the header
 * before accepting it. feed switches between two modes on one parser: while m_receiving it takes
 * exactly the bytes the current sector still lacks, and otherwise it asks for the next command.
 * onStart, onSector and onEnd move the transfer on, and each reply leaves through present. An
 * accepted image leaves its header version for one call of takeAcceptedVersion.
 */
#include "bootloader.h"

#include "simcipher.h"

namespace {

// The replies to a start, to each stored sector and to an accepted end, each framed with the
// profile's framing.
const QByteArray Ready = QByteArrayLiteral("update_vkxx");
const QByteArray Ack = QByteArrayLiteral("ack_vkxx");
const QByteArray Accepted = QByteArrayLiteral("end_vkxx");

// Offsets of the version text and the CRC field, both inside the 256-byte header.
constexpr int VersionOffset = 64;
constexpr int TextFieldSize = 32;
constexpr int CrcOffset = 100;

using Step = DeviceFault::Step;
using After = DeviceReply::After;

} // namespace

BootloaderFirmware::BootloaderFirmware(DeviceProfile profile)
    : m_profile(std::move(profile))
    , m_parser(CommandParser::bootloaderGrammar())
{
}

QList<Exchange> BootloaderFirmware::feed(const QByteArray &chunk)
{
    QList<Exchange> out;
    m_parser.append(chunk);
    for (;;) {
        if (m_receiving) {
            // Only the missing part of the current sector is taken, so one sector can be put
            // together over several chunks.
            const int length = sectorLength(m_imageSize, m_sector);
            m_sectorData += m_parser.take(length - int(m_sectorData.size()));
            if (m_sectorData.size() < length)
                break;
            DeviceCommand command;
            command.kind = DeviceCommand::Kind::Sector;
            command.bytes = m_sectorData;
            command.sector = m_sector;
            m_sectorData.clear();
            out.append(Exchange{command, respond(command)});
            // respond may have cleared m_receiving after the last sector or a refusal; the loop
            // then goes back to cutting commands from the bytes that remain.
            continue;
        }
        DeviceCommand command;
        if (!m_parser.next(command))
            break;
        out.append(Exchange{command, respond(command)});
    }
    return out;
}

DeviceReply BootloaderFirmware::respond(const DeviceCommand &command)
{
    switch (command.kind) {
    case DeviceCommand::Kind::Text:
        if (command.bytes == "VK_Dev_ID")
            return present(Step::DeviceId, m_profile.cpuId);
        if (command.bytes == "VK_identity")
            return present(Step::Identity,
                           framed(m_profile.bootIdentityWord().toUtf8(), m_profile.framing));
        if (command.bytes == "VK_version")
            return present(Step::Version, framed(m_profile.effectiveBootVersionLine().toUtf8(),
                                                 m_profile.framing));
        if (command.bytes == "VK_end")
            return onEnd();
        // Any other word gets no reply.
        return {};
    case DeviceCommand::Kind::BootStart:
        return onStart(command);
    case DeviceCommand::Kind::Sector:
        return onSector(command);
    case DeviceCommand::Kind::Json:
    case DeviceCommand::Kind::Skipped:
    case DeviceCommand::Kind::CameraLink:
    case DeviceCommand::Kind::CameraFrame:
    case DeviceCommand::Kind::Esp32Frame:
        return {};
    }
    return {};
}

DeviceReply BootloaderFirmware::onStart(const DeviceCommand &command)
{
    // A new transfer replaces whatever came before.
    m_receiving = false;
    m_image.clear();
    m_sectorData.clear();
    m_acceptedVersion.clear();
    // A refused start answers with empty bytes and leaves the bootloader not receiving, with the
    // old image already cleared.
    if (refuses(Step::Start))
        return present(Step::Start, {});

    // The announced size counts only the body, and the header is added: a 0x00001000 start gives
    // 4096 + 256 = 4352 bytes.
    const qint64 size = HeaderSize + qint64(command.imageSize);
    // Too large for the profile: the refusal word goes out and receiving stays off.
    if (size > m_profile.maxImageSize)
        return present(Step::Start, framed(refusalWord(), m_profile.framing));
    m_imageSize = size;
    m_sector = 0;
    m_receiving = true;
    return present(Step::Start, framed(Ready, m_profile.framing));
}

DeviceReply BootloaderFirmware::onSector(const DeviceCommand &command)
{
    // A refused sector stops the transfer; its bytes are not stored and m_sector does not move on.
    if (refuses(Step::Sector, command.sector)) {
        m_receiving = false;
        return present(Step::Sector, {}, After::Nothing, command.sector);
    }
    m_image += command.bytes;
    ++m_sector;
    // Once every announced byte has arrived, reading by count stops and further bytes are cut as
    // commands again.
    if (m_image.size() >= m_imageSize)
        m_receiving = false;
    return present(Step::Sector, framed(Ack, m_profile.framing), After::Nothing, command.sector);
}

DeviceReply BootloaderFirmware::onEnd()
{
    // Neither refused nor accepted: the image stays unjudged, nothing to run.
    if (m_profile.fault.kind == DeviceFault::Kind::Stay && m_profile.fault.hits(Step::End))
        return present(Step::End, {});
    if (refuses(Step::End))
        return present(Step::End, {});
    // Accepted only when bytes arrived, their count equals the announced size and the CRC matches;
    // otherwise the refusal word goes out and nothing restarts.
    if (m_image.isEmpty() || m_image.size() != m_imageSize || !checkImage(m_image))
        return present(Step::End, framed(refusalWord(), m_profile.framing));
    m_acceptedVersion = imageVersion(m_image);
    return present(Step::End, framed(Accepted, m_profile.framing), After::Restart);
}

bool BootloaderFirmware::refuses(Step step, int sector) const
{
    // Only a Fail fault refuses; a Stay fault at End is handled in onEnd. The step and sector (-1
    // for none) must also match the fault's target through hits.
    return m_profile.fault.kind == DeviceFault::Kind::Fail && m_profile.fault.hits(step, sector);
}

// The reply as the fault knob lets it out. A refusal has been decided by the
// caller (who did not act on the command); here it only gets its words.
DeviceReply BootloaderFirmware::present(Step step, const QByteArray &bytes, After after,
                                        int sector) const
{
    return presentReply(m_profile, step, bytes, after, sector);
}

void BootloaderFirmware::reset()
{
    // m_image, m_sector and m_acceptedVersion are kept; a new transfer needs a new start command.
    m_parser.reset();
    m_receiving = false;
    m_sectorData.clear();
}

QString BootloaderFirmware::takeAcceptedVersion()
{
    // Reading clears the version, so a second call returns an empty string.
    const QString version = m_acceptedVersion;
    m_acceptedVersion.clear();
    return version;
}

int BootloaderFirmware::sectorLength(qint64 imageSize, int index)
{
    if (index < 0 || imageSize <= 0)
        return 0;
    // Sector 0 spans bytes 0 to 2304 (header and the first 2048 body bytes), and sector k spans
    // 256 + 2048k up to 256 + 2048(k+1). For 4352 bytes, sector 0 is 2304, sector 1 is 2048 and
    // sector 2 is 0.
    const qint64 start = index == 0 ? 0 : HeaderSize + qint64(SectorSize) * index;
    const qint64 end = HeaderSize + qint64(SectorSize) * (index + 1);
    // The clamp gives 0 for sectors past the end, where the span would be negative, and cuts the
    // last sector short: a 3000-byte image has a sector 1 of 696 bytes.
    return int(qBound<qint64>(0, qMin(end, imageSize) - start, end - start));
}

bool BootloaderFirmware::checkImage(const QByteArray &image)
{
    // The size check guarantees that bytes 100 and 101 exist before they are read.
    if (image.size() < HeaderSize)
        return false;
    // Byte 100 is the high byte and byte 101 the low byte.
    const quint16 expected =
        quint16((quint8(image.at(CrcOffset)) << 8) | quint8(image.at(CrcOffset + 1)));
    // The CRC covers only the body, from offset 256 to the end.
    return simcipher::crc16Modbus(image.mid(HeaderSize)) == expected;
}

QString BootloaderFirmware::imageVersion(const QByteArray &image)
{
    // An image shorter than 64 bytes gives an empty field, and so an empty version.
    QByteArray field = image.mid(VersionOffset, TextFieldSize);
    const int nul = field.indexOf('\0');
    if (nul >= 0)
        field.truncate(nul);
    return QString::fromUtf8(field);
}
