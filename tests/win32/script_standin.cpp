// Stand-ins for the programs the updater script calls, for running the
// script under Wine, which lacks them (or has only stubs). One program,
// copied under each name; its file name says which it plays. Each appends
// what it was asked to the record file named by K715_RECORD, one line per
// call, UTF-8, fields separated by "|".
//
//   tasklist.exe              lists the running processes' image names
//   timeout.exe /t N ...      waits N seconds (at most 5)
//   powershell.exe -Command "Expand-Archive -Path|-LiteralPath '<zip>'
//                  -DestinationPath '<folder>' -Force"
//                             reads the two single-quoted paths as PowerShell
//                             does, records them, and "extracts" by writing
//                             extracted.txt (holding the archive's path) into
//                             the folder; fails as PowerShell would when the
//                             archive is not there or -Path holds a wildcard
//   K715_UpperComputer.exe    records that it started, and where from; with
//                             the argument "linger" it runs for 3 s instead

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

void record(const std::vector<std::wstring> &fields)
{
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"K715_RECORD", path, MAX_PATH))
        return;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "|" : "") + utf8(fields[i]);
    line += '\n';
    const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring ownPath()
{
    wchar_t path[MAX_PATH];
    return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

std::wstring lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

int tasklist()
{
    std::printf("\r\nImage Name                     PID\r\n"
                "========================= ========\r\n");
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        std::printf("%-25s %8lu\r\n", utf8(entry.szExeFile).c_str(),
                    static_cast<unsigned long>(entry.th32ProcessID));
    CloseHandle(snapshot);
    std::fflush(stdout);
    record({L"tasklist"});
    return 0;
}

bool isQuote(wchar_t c)
{
    return c == L'\'' || c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x201B;
}

// The words of a PowerShell command: bare words end at a blank; a word in
// single quotes (any of their typographic forms) ends at a lone quote, and
// a doubled one stands for one.
bool splitCommand(const std::wstring &command, std::vector<std::wstring> &words)
{
    std::size_t i = 0;
    while (i < command.size()) {
        if (command[i] == L' ') {
            ++i;
            continue;
        }
        std::wstring word;
        if (isQuote(command[i])) {
            ++i;
            for (;;) {
                if (i >= command.size())
                    return false; // unterminated
                if (isQuote(command[i])) {
                    if (i + 1 < command.size() && isQuote(command[i + 1])) {
                        word += command[i];
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                word += command[i++];
            }
            if (i < command.size() && command[i] != L' ')
                return false; // a quote ending inside a word
        } else {
            while (i < command.size() && command[i] != L' ')
                word += command[i++];
        }
        words.push_back(word);
    }
    return true;
}

int powershell(int argc, wchar_t **argv)
{
    std::vector<std::wstring> fields{L"powershell"};
    for (int i = 1; i < argc; ++i)
        fields.push_back(argv[i]);
    if (argc != 3 || lower(argv[1]) != L"-command") {
        fields.insert(fields.begin() + 1, L"unexpected arguments");
        record(fields);
        return 1;
    }
    std::vector<std::wstring> words;
    if (!splitCommand(argv[2], words) || words.size() != 6 || words[0] != L"Expand-Archive"
        || (words[1] != L"-Path" && words[1] != L"-LiteralPath") || words[3] != L"-DestinationPath"
        || words[5] != L"-Force") {
        record({L"powershell", L"unexpected command", argv[2]});
        return 1;
    }
    const std::wstring &archive = words[2];
    const std::wstring &folder = words[4];
    record({L"expand", words[1], archive, folder});
    const bool wildcard = words[1] == L"-Path" && archive.find_first_of(L"[]*?") != std::wstring::npos;
    const DWORD attributes = GetFileAttributesW(archive.c_str());
    if (wildcard || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 1;
    const HANDLE file = CreateFileW((folder + L"\\extracted.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const std::string text = utf8(archive);
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}

int timeout(int argc, wchar_t **argv)
{
    std::vector<std::wstring> fields{L"timeout"};
    long seconds = 0;
    for (int i = 1; i < argc; ++i) {
        fields.push_back(argv[i]);
        if (lower(argv[i]) == L"/t" && i + 1 < argc)
            seconds = std::wcstol(argv[i + 1], nullptr, 10);
    }
    record(fields);
    Sleep(DWORD(seconds < 0 ? 0 : seconds > 5 ? 5 : seconds) * 1000);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring path = ownPath();
    const std::wstring name = lower(path.substr(path.find_last_of(L'\\') + 1));
    if (name == L"tasklist.exe")
        return tasklist();
    if (name == L"powershell.exe")
        return powershell(argc, argv);
    if (name == L"timeout.exe")
        return timeout(argc, argv);
    if (argc > 1 && std::wstring(argv[1]) == L"linger") {
        record({L"linger"});
        Sleep(3000);
        return 0;
    }
    record({L"started", path});
    return 0;
}
