// Feeds the line framer and the ESP32 reassembler the same random chunks,
// cut where the input's first bytes say, and checks that both stay bounded.
#include "device/esp32reassembler.h"
#include "serial/lineframer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    LineFramer framer(256);
    Esp32Reassembler reassembler;
    const size_t step = 1 + data[0] % 64;
    for (size_t pos = 1; pos < size; pos += step) {
        const QByteArray chunk(reinterpret_cast<const char *>(data + pos),
                               qsizetype(std::min(step, size - pos)));
        framer.append(chunk);
        while (const auto message = framer.takeMessage()) {
            if (message->size() > 256 + qsizetype(step))
                std::abort();
        }
        if (framer.size() > framer.limit())
            std::abort();

        for (const auto &piece : reassembler.feed(chunk)) {
            const qsizetype n = piece.bytes.size();
            if (piece.kind == Esp32Reassembler::Piece::CpuId ? n != 12 : n < 7 || n > 2048)
                std::abort();
        }
        if (reassembler.size() > Esp32Reassembler::BufferLimit)
            std::abort();
    }
    return 0;
}
