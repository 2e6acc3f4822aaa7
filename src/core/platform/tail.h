#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The last `limit` bytes of a stream, kept without copying on every read:
// the buffer may grow to twice the limit before its front is dropped.
struct Tail
{
    std::string bytes;
    bool cut = false;

    void append(const char *data, std::size_t size, std::size_t limit)
    {
        bytes.append(data, size);
        if (bytes.size() > 2 * limit + 1)
            trim(limit);
    }

    // Down to the limit; called once more when the stream has ended.
    void trim(std::size_t limit)
    {
        if (bytes.size() <= limit)
            return;
        bytes.erase(0, bytes.size() - limit);
        cut = true;
    }
};

} // namespace platform
