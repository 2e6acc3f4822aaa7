#include "platform/platform.h"

#include <windows.h>

#include <shellapi.h>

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

// The shell opens a batch file in a new console window, with the path
// handed over as it stands: no command line of ours to quote.
bool startUpdater(const std::wstring &scriptPath)
{
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", scriptPath.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace platform
