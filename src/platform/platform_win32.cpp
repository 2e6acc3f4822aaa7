#include "platform/platform.h"

#include <windows.h>

namespace platform {

// Windows reports an unplugged device as a resource error; a read error
// there never means the device is gone.
bool serialDeviceHungUp(std::intptr_t)
{
    return false;
}

} // namespace platform
