#pragma once

#include <QByteArray>
#include <QList>

// Finds the ESP32's reply frames and the CPU identifier in raw chunks.
//
// Reply frames travel as "VK_from_esp32:" followed by a frame whose bytes 2-3
// hold its own length (little-endian), so the end is known without any
// terminator. The application firmware answers "VK_Dev_ID" with 12 bare bytes,
// which are told apart only by arriving alone in front of any frame.
class Esp32Reassembler
{
public:
    struct Piece
    {
        enum Kind { CpuId, Frame };
        Kind kind;
        QByteArray bytes; // 12 identifier bytes, or one whole frame
    };

    static constexpr qsizetype CpuIdLength = 12;
    static constexpr qsizetype MinFrameLength = 7;
    static constexpr qsizetype MaxFrameLength = 2048;
    static constexpr qsizetype BufferLimit = 4096;

    static const QByteArray &framePrefix();

    // Appends a raw chunk and returns what it completes, in stream order.
    QList<Piece> feed(const QByteArray &chunk);

    void clear() { m_buffer.clear(); }
    qsizetype size() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
};
