// The Windows layer, really run: built with MinGW and run under Wine by
// scripts/test (tests/win32/run). Qt-free, like the layer itself. The
// stand-in installer (installer_standin.exe) lies beside this program.
//
// The process is expected to run with the ANSI code page 936 (a Chinese
// Windows), which the run script sets up.

#include "core/platform/platform.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char *what, int line)
{
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL (line %d): %s\n", line, what);
}

#define CHECK(condition) check((condition), #condition, __LINE__)

std::wstring folderOfThisProgram()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

const wchar_t kServices[] = L"SYSTEM\\CurrentControlSet\\Services\\";

void removeService(const wchar_t *name)
{
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kServices) + name).c_str());
}

bool addService(const wchar_t *name)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kServices) + name).c_str(), 0, nullptr, 0,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD type = 1; // a kernel driver
    RegSetValueExW(key, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&type), sizeof type);
    RegCloseKey(key);
    return true;
}

void driverPresence()
{
    std::printf("-- driver presence (service keys in the registry)\n");
    removeService(L"FTSER2K");
    removeService(L"FTDIBUS");
    CHECK(!platform::ftdiDriverPresent());

    CHECK(addService(L"FTDIBUS"));
    CHECK(platform::ftdiDriverPresent()); // the bus driver alone counts
    removeService(L"FTDIBUS");
    CHECK(!platform::ftdiDriverPresent());

    CHECK(addService(L"FTSER2K"));
    CHECK(platform::ftdiDriverPresent());
    CHECK(addService(L"FTDIBUS"));
    CHECK(platform::ftdiDriverPresent());
    removeService(L"FTSER2K");
    removeService(L"FTDIBUS");
    CHECK(!platform::ftdiDriverPresent());
}

void administrator()
{
    std::printf("-- administrator test\n");
    // The shell's own answer is the oracle; Wine runs every user as one.
    const bool administrator = platform::runningAsAdministrator();
    std::printf("   administrator: %s (shell: %s)\n", administrator ? "yes" : "no",
                IsUserAnAdmin() ? "yes" : "no");
    CHECK(administrator == (IsUserAnAdmin() != FALSE));
    CHECK(platform::runningAsAdministrator() == administrator);
}

void hiddenAttribute()
{
    std::printf("-- hidden attribute\n");
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"k715 hidden test";
    const std::wstring file = folder + L"\\plain file.txt";
    CreateDirectoryW(folder.c_str(), nullptr);
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(handle != INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    CHECK(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));

    platform::hidePath(file);
    const DWORD expected = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN;
    CHECK(GetFileAttributesW(file.c_str()) == expected);
    platform::hidePath(file); // already hidden: left alone
    CHECK(GetFileAttributesW(file.c_str()) == expected);

    platform::hidePath(folder);
    const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
    CHECK(folderAttributes != INVALID_FILE_ATTRIBUTES);
    CHECK((folderAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN))
          == (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));

    const std::wstring missing = folder + L"\\missing";
    platform::hidePath(missing); // nothing to hide, nothing made
    CHECK(GetFileAttributesW(missing.c_str()) == INVALID_FILE_ATTRIBUTES);

    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(file.c_str());
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_DIRECTORY);
    RemoveDirectoryW(folder.c_str());
}

bool processEnded(DWORD id)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 2000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void programRuns()
{
    std::printf("-- program runs\n");
    const std::wstring standin = folderOfThisProgram() + L"installer_standin.exe";

    // A Chinese Windows' installer writes its report in the ANSI code page;
    // it arrives byte for byte. GBK bytes from an independent encoder.
    std::printf("   ANSI code page: %u\n", GetACP());
    CHECK(GetACP() == 936);
    platform::ProgramRun run = platform::runProgram(standin, {L"summary"}, 10000, 65536);
    CHECK(run.started);
    CHECK(run.finished);
    CHECK(run.exitCode == 3010);
    CHECK(run.output
          == "Microsoft PnP \xb9\xa4\xbe\xdf\r\n\r\n"
             "\xd2\xd1\xb3\xc9\xb9\xa6\xcc\xed\xbc\xd3\xc7\xfd\xb6\xaf\xb3\xcc\xd0\xf2\xb0\xfc\xa1\xa3\r\n"
             "\xc7\xfd\xb6\xaf\xb3\xcc\xd0\xf2\xb0\xfc\xd7\xdc\xca\xfd: 1\r\n"
             "\xd2\xd1\xcc\xed\xbc\xd3\xc7\xfd\xb6\xaf\xb3\xcc\xd0\xf2\xb0\xfc\xca\xfd: 1\r\n");
    CHECK(run.errors.empty());
    CHECK(!run.outputCut);

    // Each argument arrives as one, as the C runtime reads the command line.
    run = platform::runProgram(
        standin,
        {L"echo", L"/add-driver", L"C:\\Program Files (x86)\\K715\\drivers\\ftdibus\\ftdibus.inf", L"",
         L"say \"hi\"", L"trailing\\", L"C:\\a b\\", L"back\\\\\"slash", L"%PATH% & ^ | < >",
         L"\x9a71\x52a8 \x00e9", L"/install"},
        10000, 65536);
    CHECK(run.finished);
    CHECK(run.exitCode == 0);
    CHECK(run.output
          == "echo|/add-driver|C:\\Program Files (x86)\\K715\\drivers\\ftdibus\\ftdibus.inf||"
             "say \"hi\"|trailing\\|C:\\a b\\|back\\\\\"slash|%PATH% & ^ | < >|"
             "\xe9\xa9\xb1\xe5\x8a\xa8 \xc3\xa9|/install|");

    run = platform::runProgram(standin, {L"exit", L"1"}, 10000, 64);
    CHECK(run.finished);
    CHECK(run.exitCode == 1);
    run = platform::runProgram(standin, {L"exit", L"-536870353"}, 10000, 64);
    CHECK(run.finished);
    CHECK(run.exitCode == -536870353);

    // Still running at the limit: killed, and what it wrote is kept.
    const DWORD start = GetTickCount();
    run = platform::runProgram(standin, {L"sleep"}, 500, 64);
    const DWORD elapsed = GetTickCount() - start;
    std::printf("   time-out of 500 ms ended after %lu ms\n", static_cast<unsigned long>(elapsed));
    CHECK(run.started);
    CHECK(!run.finished);
    CHECK(elapsed >= 450 && elapsed < 5000);
    const DWORD sleeper = std::strtoul(run.output.c_str(), nullptr, 10);
    CHECK(sleeper != 0);
    CHECK(processEnded(sleeper));

    // Megabytes on both streams, standard error first: both are read all
    // along, and only the last bytes of each are kept.
    run = platform::runProgram(standin, {L"flood"}, 20000, 4096);
    CHECK(run.finished);
    CHECK(run.exitCode == 0);
    CHECK(run.output.size() == 4096 && run.outputCut);
    CHECK(run.errors.size() == 4096 && run.errorsCut);
    CHECK(run.output.find('e') == std::string::npos);
    CHECK(run.output.size() >= 13 && run.output.compare(run.output.size() - 13, 13, "\nlast output\n") == 0);
    CHECK(run.errors.size() >= 12 && run.errors.compare(run.errors.size() - 12, 12, "\nlast error\n") == 0);

    // Not there: not started.
    run = platform::runProgram(folderOfThisProgram() + L"absent.exe", {}, 10000, 64);
    CHECK(!run.started);
    CHECK(!run.finished);
    run = platform::runProgram(L"no \"such\" program", {}, 10000, 64);
    CHECK(!run.started);

    // A bare name is a program of the system folder, as pnputil.exe is.
    // (cmd's echo prints its command line as it stands, quotes and all:
    // single words here.)
    run = platform::runProgram(L"cmd.exe", {L"/c", L"echo", L"from", L"the", L"system", L"folder"},
                               10000, 256);
    CHECK(run.finished);
    CHECK(run.exitCode == 0);
    CHECK(run.output == "from the system folder\r\n");
    CHECK(platform::installerProgram() == L"pnputil.exe");
}

// A script that cannot be started is said so in the system's words.
void updaterStartFailure()
{
    std::printf("-- updater start failure\n");
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring missing = std::wstring(temp) + L"k715 no such updater.bat";
    const std::wstring error = platform::startUpdater(missing);
    std::printf("   %ls\n", error.c_str());
    CHECK(error.rfind(L"ShellExecuteEx: ", 0) == 0);
    CHECK(error.find(L"(error 2)") != std::wstring::npos);
}

} // namespace

int main()
{
    driverPresence();
    administrator();
    hiddenAttribute();
    programRuns();
    updaterStartFailure();
    std::printf("win32: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
