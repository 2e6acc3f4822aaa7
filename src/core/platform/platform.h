#pragma once

// The few things the application needs from the operating system beyond Qt.
// platform_win32.cpp holds the Windows versions (Win32 API only, no Qt);
// platform_posix.cpp stands in for them elsewhere.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whether the serial device behind an open port handle has gone away: the
// other end hung up, or the device node was removed while we held it.
bool serialDeviceHungUp(std::intptr_t handle);

// Gives a file or folder the hidden attribute, keeping its other attributes.
// Failures are ignored: hiding is a courtesy, not a protection.
void hidePath(const std::wstring &path);

// Starts the updater batch script in a console of its own, outliving this
// process. Empty when it runs; otherwise what stopped it, in the system's
// words (on systems that do not run batch scripts, always that).
std::wstring startUpdater(const std::wstring &scriptPath);

// Whether the FTDI USB-serial driver is installed: on Windows, either of its
// two services (the port driver FTSER2K, the bus driver FTDIBUS) is
// registered; elsewhere the kernel's FTDI serial driver is there.
bool ftdiDriverPresent();

// Whether this process may install drivers: on Windows, its token is a
// member of the built-in Administrators group (so only when elevated);
// elsewhere, it runs as root.
bool runningAsAdministrator();

// The program that installs a driver package ("pnputil.exe" on Windows).
std::wstring installerProgram();

// One run of a program, waited for.
struct ProgramRun
{
    bool started = false;  // false: it could not be started at all
    bool finished = false; // false: it was still running at the limit and was killed
    int exitCode = -1;     // when finished; a POSIX program ended by a signal gives 128 + signal
    std::string output;    // standard output, raw bytes
    std::string errors;    // standard error, raw bytes
    bool outputCut = false; // more came than the limit: only the last bytes are kept
    bool errorsCut = false;
};

// Runs a program with the given arguments (no shell, each argument arrives
// as one, whatever blanks or quotes it holds) and waits at most timeoutMs
// for it to end; a program still running then is killed. Both output
// streams are read all along, so a program that writes much never blocks,
// but of each only the last maxBytes are kept. The program is looked up as
// the system looks up commands.
ProgramRun runProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                      int timeoutMs, std::size_t maxBytes);

#ifndef _WIN32
// Knobs of the stand-in, for tests: nothing on these systems installs a
// Windows driver package, and whether the test runs as root is not the
// test's business.
namespace standin {

// The program run in place of "pnputil.exe" (empty: "pnputil.exe" again).
void setInstallerProgram(const std::wstring &program);

// The administrator answer: -1 the effective user id decides, 0 no, 1 yes.
void setAdministrator(int answer);

// The folder below which /sys and /lib/modules are looked for ("/" normally).
void setSystemRoot(const std::string &root);

} // namespace standin
#endif

} // namespace platform
