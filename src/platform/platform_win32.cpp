#include "platform/platform.h"

#include <windows.h>

namespace platform {

// Windows reports an unplugged device as a resource error; a read error
// there never means the device is gone.
bool serialDeviceHungUp(std::intptr_t)
{
    return false;
}

void hidePath(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_HIDDEN))
        return;
    SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

} // namespace platform
