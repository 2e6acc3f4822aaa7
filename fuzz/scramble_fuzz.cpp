// Feeds arbitrary records to the unscrambler. Whatever it accepts must be a
// record the scrambler itself would produce: re-encoding the decoded payload
// with the decoded random bytes gives back the input byte for byte.
#include "core/crypto/scrambler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    for (int type = 0; type <= 4; ++type) {
        quint8 payload[kScrambleMaxPayload];
        quint8 random[kScrambleRandomSize];
        std::memset(payload, 0xA5, sizeof payload);
        std::memset(random, 0xA5, sizeof random);
        if (scrambleDecode(data, int(size), payload, random, type) != 0) {
            for (quint8 b : payload)
                if (b != 0xA5)
                    std::abort();
            for (quint8 b : random)
                if (b != 0xA5)
                    std::abort();
            continue;
        }
        if (type != 1 && type != 3)
            std::abort();
        const int length = int(size) - kScrambleOverhead;
        if (length < 1 || length > kScrambleMaxPayload)
            std::abort();

        quint8 table[kScrambleTableSize];
        if (!loadScrambleTable(table, type))
            std::abort();
        quint8 again[kScrambleMaxPayload + kScrambleOverhead];
        if (scrambleEncodeWith(payload, again, length, random, table) != 0
            || std::memcmp(again, data, size) != 0)
            std::abort();

        // And a fresh encoding of that payload decodes back to it.
        quint8 fresh[kScrambleMaxPayload + kScrambleOverhead];
        quint8 back[kScrambleMaxPayload];
        quint8 backRandom[kScrambleRandomSize];
        if (scrambleEncode(payload, fresh, length, type) != 0
            || scrambleDecode(fresh, length + kScrambleOverhead, back, backRandom, type) != 0
            || std::memcmp(back, payload, size_t(length)) != 0)
            std::abort();
    }
    return 0;
}
