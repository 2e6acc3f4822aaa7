/*
 * Buffers raw serial chunks and, on each feed, scans them from the front. It cuts out each
 * prefixed frame once all its bytes have arrived and keeps an incomplete one for the next chunk.
 * Exactly 12 bytes lying alone before a prefix, or at the end, count as the identifier, but only
 * until a frame has been cut in the same call.
 */
#include "device/esp32reassembler.h"

const QByteArray &Esp32Reassembler::framePrefix()
{
    static const QByteArray prefix = QByteArrayLiteral("VK_from_esp32:");
    return prefix;
}

QList<Esp32Reassembler::Piece> Esp32Reassembler::feed(const QByteArray &chunk)
{
    const QByteArray &prefix = framePrefix();
    const qsizetype headerLength = prefix.size() + 4; // through the length field

    m_buffer.append(chunk);
    QList<Piece> pieces;
    bool frameHandled = false;
    qsizetype pos = 0; // consumed bytes are skipped, and removed once at the end

    while (pos < m_buffer.size()) {
        const qsizetype at = m_buffer.indexOf(prefix, pos);
        if (at < 0) {
            if (m_buffer.size() - pos == CpuIdLength && !frameHandled)
                pieces.append({Piece::CpuId, m_buffer.mid(pos)});
            pos = m_buffer.size();
            break;
        }
        if (at - pos == CpuIdLength && !frameHandled)
            pieces.append({Piece::CpuId, m_buffer.mid(pos, CpuIdLength)});
        pos = at;

        if (m_buffer.size() - pos < headerLength)
            break;
        const auto lengthByte = [&](qsizetype i) {
            return qsizetype(quint8(m_buffer.at(pos + prefix.size() + i)));
        };
        // The length is little-endian and counts the whole frame: bytes 0x20 0x01 give n = 288, so
        // the prefix plus 288 bytes must be buffered before the frame is cut.
        const qsizetype n = lengthByte(2) | (lengthByte(3) << 8);
        if (n < MinFrameLength || n > MaxFrameLength) {
            ++pos; // not a frame after all: resynchronise on the next prefix
            continue;
        }
        if (m_buffer.size() - pos < prefix.size() + n)
            break;
        pieces.append({Piece::Frame, m_buffer.mid(pos + prefix.size(), n)});
        pos += prefix.size() + n;
        frameHandled = true;
    }

    m_buffer.remove(0, pos);
    if (m_buffer.size() > BufferLimit)
        m_buffer.clear();
    return pieces;
}
