// Reads random input with the link reader twice: in one read, and cut into
// reads where the input's first bytes say. Both must give the same pieces,
// and neither may hold more than the bound.
#include "device/linkreader.h"

#include <cstdint>
#include <cstdlib>

namespace {

QList<LinkReader::Piece> readAll(const QByteArray &input, bool cpuIdAwaited, quint32 seed)
{
    LinkReader reader(0); // the smallest bound it takes
    if (cpuIdAwaited)
        reader.expectCpuId();
    QList<LinkReader::Piece> pieces;
    for (qsizetype pos = 0; pos < input.size();) {
        // A small linear congruential generator picks each read's length;
        // seed 0 means one read.
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = seed == 12345u ? input.size() : 1 + qsizetype((seed >> 16) % 97);
        pieces += reader.feed(input.mid(pos, length));
        if (reader.size() > reader.limit())
            std::abort();
        pos += length;
    }
    for (const LinkReader::Piece &piece : pieces) {
        const qsizetype n = piece.bytes.size();
        if ((piece.kind == LinkReader::Piece::CpuId && n != LinkReader::CpuIdLength)
            || (piece.kind == LinkReader::Piece::Esp32Frame
                && (n < LinkReader::MinFrameLength || n > LinkReader::MaxFrameLength))
            || (piece.kind == LinkReader::Piece::Message && n > reader.limit() + 1))
            std::abort();
    }
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool cpuIdAwaited = data[0] & 1;
    const quint32 seed = quint32(data[1]) << 8 | data[2];
    const QByteArray input(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));
    if (readAll(input, cpuIdAwaited, 0) != readAll(input, cpuIdAwaited, seed | 1))
        std::abort();
    return 0;
}
