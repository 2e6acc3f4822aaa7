#include "core/platform/platform.h"
#include "core/platform/tail.h"

#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {

// The system's own words for an error code, with the code itself.
std::wstring systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'
                                || message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty())
        message = L"unknown error";
    return message + L" (error " + std::to_wstring(code) + L")";
}

// One argument as the C runtime's command-line parser will read it back:
// quoted when it holds blanks or quotes (or is empty), quotes escaped,
// and backslashes doubled where they precede a quote.
void appendArgument(std::wstring &line, const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// A bare program name is taken from the system folder when it is there, so
// that an elevated process never runs a same-named file that happens to lie
// in its current folder. Anything else is left to CreateProcess's search.
std::wstring resolveProgram(const std::wstring &program)
{
    if (program.find_first_of(L"\\/:") != std::wstring::npos)
        return program;
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return program;
    const std::wstring candidate = std::wstring(folder, length) + L'\\' + program;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return candidate;
    return program;
}

// Reads one pipe to its end on a thread of its own, so that neither stream
// can fill up and stall the program while the other is waited on.
struct PipeReader
{
    HANDLE pipe = nullptr;
    std::size_t limit = 0;
    Tail tail;

    static DWORD WINAPI run(void *self)
    {
        auto *reader = static_cast<PipeReader *>(self);
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
            reader->tail.append(buffer, got, reader->limit);
        return 0;
    }
};

struct Handle
{
    HANDLE value = nullptr;
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { reset(); }
    void reset()
    {
        if (value && value != INVALID_HANDLE_VALUE)
            CloseHandle(value);
        value = nullptr;
    }
};

} // namespace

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
std::wstring startUpdater(const std::wstring &scriptPath)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = scriptPath.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info))
        return {};
    return L"ShellExecuteEx: " + systemMessage(GetLastError());
}

bool ftdiDriverPresent()
{
    for (const wchar_t *key : {L"SYSTEM\\CurrentControlSet\\Services\\FTSER2K",
                               L"SYSTEM\\CurrentControlSet\\Services\\FTDIBUS"}) {
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &handle) == ERROR_SUCCESS) {
            RegCloseKey(handle);
            return true;
        }
    }
    return false;
}

bool runningAsAdministrator()
{
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member))
        member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

std::wstring installerProgram()
{
    return L"pnputil.exe";
}

ProgramRun runProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                      int timeoutMs, std::size_t maxBytes)
{
    ProgramRun run;
    // A program name cannot hold a quote; it would end the quoted name early.
    if (program.empty() || program.find(L'"') != std::wstring::npos)
        return run;
    const std::wstring resolved = resolveProgram(program);
    std::wstring line = L"\"" + resolved + L"\"";
    for (const std::wstring &argument : arguments) {
        line += L' ';
        appendArgument(line, argument);
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle outRead, outWrite, errRead, errWrite, input;
    if (!CreatePipe(&outRead.value, &outWrite.value, &inheritable, 0)
        || !CreatePipe(&errRead.value, &errWrite.value, &inheritable, 0))
        return run;
    // Only the child's ends are inherited.
    SetHandleInformation(outRead.value, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.value, HANDLE_FLAG_INHERIT, 0);
    input.value = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value == INVALID_HANDLE_VALUE ? nullptr : input.value;
    startup.hStdOutput = outWrite.value;
    startup.hStdError = errWrite.value;
    PROCESS_INFORMATION process{};
    const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // Ours closed, the pipes end when the program's ends close.
    outWrite.reset();
    errWrite.reset();
    input.reset();
    if (!created)
        return run;
    run.started = true;
    Handle processHandle, threadHandle;
    processHandle.value = process.hProcess;
    threadHandle.value = process.hThread;

    PipeReader readers[2];
    readers[0].pipe = outRead.value;
    readers[1].pipe = errRead.value;
    Handle threads[2];
    for (int i = 0; i < 2; ++i) {
        readers[i].limit = maxBytes;
        threads[i].value = CreateThread(nullptr, 0, &PipeReader::run, &readers[i], 0, nullptr);
    }

    const DWORD limit = timeoutMs > 0 ? DWORD(timeoutMs) : 0;
    run.finished = WaitForSingleObject(process.hProcess, limit) == WAIT_OBJECT_0;
    if (!run.finished) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD exitCode = 0;
    if (run.finished && GetExitCodeProcess(process.hProcess, &exitCode))
        run.exitCode = static_cast<int>(exitCode);

    // A thread that could not be started leaves its pipe unread: read it
    // here, now that the program has ended and cannot wait on it any more.
    for (int i = 0; i < 2; ++i) {
        if (!threads[i].value)
            PipeReader::run(&readers[i]);
    }
    // The pipes end with the program, unless a program it started still
    // holds them: give that a moment, then stop reading.
    for (int i = 0; i < 2; ++i) {
        if (threads[i].value && WaitForSingleObject(threads[i].value, 2000) != WAIT_OBJECT_0) {
            CancelSynchronousIo(threads[i].value);
            WaitForSingleObject(threads[i].value, INFINITE);
        }
    }
    for (int i = 0; i < 2; ++i)
        readers[i].tail.trim(maxBytes);
    run.output = std::move(readers[0].tail.bytes);
    run.outputCut = readers[0].tail.cut;
    run.errors = std::move(readers[1].tail.bytes);
    run.errorsCut = readers[1].tail.cut;
    return run;
}

} // namespace platform
