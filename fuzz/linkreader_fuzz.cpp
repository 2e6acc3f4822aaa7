// Reads random input with the link reader three ways: in one read, cut into
// reads at points the input chooses, and one byte at a time. All three must
// give the same pieces and drop the same number of bytes, and none may hold
// more than the bound or give a piece of the wrong size. The CPU identifier
// may be awaited from the start or from a point in the stream, the same
// point for every reading.
#include "core/device/linkreader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Reading
{
    QList<LinkReader::Piece> pieces;
    qsizetype dropped = 0;

    bool operator==(const Reading &other) const
    {
        return pieces == other.pieces && dropped == other.dropped;
    }
};

// cuts: sorted positions within input, 0 and input.size() among them; the
// identifier is awaited once the read before cpuIdAt is in (-1: never).
Reading readAll(const QByteArray &input, const std::vector<qsizetype> &cuts, bool awaitedAtStart,
                qsizetype cpuIdAt)
{
    LinkReader reader(0); // the smallest bound it takes
    if (awaitedAtStart)
        reader.expectCpuId();
    Reading reading;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        if (cuts[i] == cpuIdAt)
            reader.expectCpuId();
        const qsizetype length = cuts[i + 1] - cuts[i];
        if (length == 0)
            continue;
        reading.pieces += reader.feed(input.mid(cuts[i], length));
        reading.dropped += reader.takeDroppedCount();
        check(reader.size() <= reader.limit());
    }
    for (const LinkReader::Piece &piece : reading.pieces) {
        const qsizetype n = piece.bytes.size();
        switch (piece.kind) {
        case LinkReader::Piece::CpuId:
            check(n == LinkReader::CpuIdLength);
            break;
        case LinkReader::Piece::Esp32Frame:
            check(n >= LinkReader::MinFrameLength && n <= LinkReader::MaxFrameLength);
            break;
        case LinkReader::Piece::Message:
            check(n <= reader.limit() + 1);
            break;
        case LinkReader::Piece::Word:
            check(LinkReader::words().contains(piece.bytes));
            break;
        }
    }
    return reading;
}

std::vector<qsizetype> withEnds(std::vector<qsizetype> cuts, qsizetype size)
{
    cuts.push_back(0);
    cuts.push_back(size);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

} // namespace

// Input: a flags byte, two bytes of the identifier's point, a count of cuts,
// two bytes per cut, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t flags = data[0];
    const size_t cutCount = data[3] % 64;
    const size_t head = 4 + 2 * cutCount;
    if (size < head)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + head), qsizetype(size - head));
    const qsizetype n = input.size();
    const qsizetype span = n + 1;
    const qsizetype cpuIdAt = (flags & 2) ? qsizetype(data[1] << 8 | data[2]) % span : -1;

    std::vector<qsizetype> base;
    if (cpuIdAt >= 0)
        base.push_back(cpuIdAt);
    std::vector<qsizetype> chosen = base;
    for (size_t i = 0; i < cutCount; ++i)
        chosen.push_back(qsizetype(data[4 + 2 * i] << 8 | data[5 + 2 * i]) % span);
    std::vector<qsizetype> single = base;
    for (qsizetype i = 1; i < n; ++i)
        single.push_back(i);

    const bool atStart = flags & 1;
    const Reading whole = readAll(input, withEnds(base, n), atStart, cpuIdAt);
    check(readAll(input, withEnds(chosen, n), atStart, cpuIdAt) == whole);
    check(readAll(input, withEnds(single, n), atStart, cpuIdAt) == whole);
    return 0;
}
