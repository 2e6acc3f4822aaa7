#pragma once

// The few things the application needs from the operating system beyond Qt.
// platform_win32.cpp holds the Windows versions (Win32 API only, no Qt);
// platform_posix.cpp stands in for them elsewhere.

#include <cstdint>
#include <string>

namespace platform {

// Whether the serial device behind an open port handle has gone away: the
// other end hung up, or the device node was removed while we held it.
bool serialDeviceHungUp(std::intptr_t handle);

// Gives a file or folder the hidden attribute, keeping its other attributes.
// Failures are ignored: hiding is a courtesy, not a protection.
void hidePath(const std::wstring &path);

// Starts the updater batch script in a console of its own, outliving this
// process. False when it could not be started, and always on systems that
// do not run batch scripts: there the script is only written.
bool startUpdater(const std::wstring &scriptPath);

} // namespace platform
