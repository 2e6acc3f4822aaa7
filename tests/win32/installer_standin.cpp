// A stand-in for the system's driver installer, for the Windows layer's test
// under Wine. What it does is chosen by its first argument:
//   summary  prints what the installer prints on a Chinese Windows, in the
//            ANSI code page (GBK), and exits 3010 as after an installation
//            that wants a restart
//   echo     prints its arguments as the C runtime read them, UTF-8, each
//            followed by "|"
//   sleep    prints its process id, then sleeps for a minute
//   flood    writes 3 MB to standard error, then 3 MB to standard output,
//            each ended by a last line
//   exit N   exits with N

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void write(DWORD stream, const std::string &bytes)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(stream), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// "Microsoft PnP 工具", "已成功添加驱动程序包。", "驱动程序包总数: 1",
// "已添加驱动程序包数: 1".
const wchar_t kSummary[] = L"Microsoft PnP \x5de5\x5177\r\n\r\n"
                           L"\x5df2\x6210\x529f\x6dfb\x52a0\x9a71\x52a8\x7a0b\x5e8f\x5305\x3002\r\n"
                           L"\x9a71\x52a8\x7a0b\x5e8f\x5305\x603b\x6570: 1\r\n"
                           L"\x5df2\x6dfb\x52a0\x9a71\x52a8\x7a0b\x5e8f\x5305\x6570: 1\r\n";

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"summary") {
        // In the ANSI code page, as the real installer writes to a pipe.
        const int size = WideCharToMultiByte(CP_ACP, 0, kSummary, -1, nullptr, 0, nullptr, nullptr);
        std::string bytes(size > 0 ? size - 1 : 0, '\0');
        WideCharToMultiByte(CP_ACP, 0, kSummary, -1, bytes.data(), size, nullptr, nullptr);
        write(STD_OUTPUT_HANDLE, bytes);
        return 3010;
    }
    if (mode == L"echo") {
        std::string line;
        for (int i = 1; i < argc; ++i)
            line += utf8(argv[i]) + '|';
        write(STD_OUTPUT_HANDLE, line);
        return 0;
    }
    if (mode == L"sleep") {
        write(STD_OUTPUT_HANDLE, std::to_string(GetCurrentProcessId()) + "\n");
        Sleep(60000);
        return 0;
    }
    if (mode == L"flood") {
        const std::string errors(16 * 1024, 'e');
        const std::string output(16 * 1024, 'o');
        for (int i = 0; i < 192; ++i)
            write(STD_ERROR_HANDLE, errors);
        write(STD_ERROR_HANDLE, "\nlast error\n");
        for (int i = 0; i < 192; ++i)
            write(STD_OUTPUT_HANDLE, output);
        write(STD_OUTPUT_HANDLE, "\nlast output\n");
        return 0;
    }
    if (mode == L"exit" && argc > 2)
        return int(std::wcstol(argv[2], nullptr, 10));
    return 2;
}
