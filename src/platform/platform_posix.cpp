#include "platform/platform.h"

#include <poll.h>
#include <sys/stat.h>

namespace platform {

bool serialDeviceHungUp(std::intptr_t handle)
{
    const int fd = static_cast<int>(handle);
    if (fd < 0)
        return false;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    struct stat st{};
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// A leading dot already hides a file here.
void hidePath(const std::wstring &)
{
}

// The updater is a Windows batch script: it waits for tasklist, unpacks
// with PowerShell and starts an .exe, none of which exists here.
bool startUpdater(const std::wstring &)
{
    return false;
}

} // namespace platform
