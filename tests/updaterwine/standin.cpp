// Stand-ins for the programs the updater script calls, built with mingw and
// run under Wine. One binary plays every part, chosen by the name it is
// started under, and appends what it was asked to do to the record file
// named by K715_WINE_RECORD (UTF-8, one line a call, fields split by "|",
// a character no Windows file name holds):
//
//   K715_UpperComputer.exe  the application: "app|<tag>|<own path>|<cwd>".
//                           The tag ("old", "new", ...) is the text after
//                           the last "K715TAG=" in its own file, so copies
//                           of one build tell themselves apart. With
//                           "--linger-ms N" it writes "running|<tag>",
//                           stays N ms and writes "exit|<tag>" instead.
//   powershell.exe          exactly "-Command" with "Expand-Archive -Path
//                           or -LiteralPath '<zip>' -DestinationPath '<dir>'
//                           -Force", parsed as PowerShell does:
//                           "powershell|<parameter>|<zip>|<dir>". It resolves
//                           a -Path as the wildcard pattern PowerShell reads
//                           in it, unpacks the stored entries of that zip over
//                           the folder and writes "extracted|<zip>|<dir>", or
//                           "powershell-failed|<why>" and exits 1. Any other
//                           command: "powershell-refused|<command>", exit 1.
//   timeout.exe             "/t N /nobreak": sleeps N s, "timeout|N".
//   tasklist.exe            the image names and ids of the running
//                           processes in the table layout of Windows,
//                           "tasklist".
//   any other name          a trap: "TRAP|<name>|<command line>".

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

// Converts in two passes: the first call, with no buffer, returns the number of UTF-8 bytes
// needed, and the second fills a string of exactly that size. The early return keeps a zero length
// out of both calls.
std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// Lowercases each UTF-16 unit with towlower. It is used only for case-insensitive comparisons of
// program names, switches and extensions.
std::wstring lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

// Joins the fields with "|" and appends one line to the record file. For example {"timeout", "1"}
// becomes "timeout|1\n". If K715_WINE_RECORD is unset or does not fit, nothing is written and the
// caller is not told.
void record(const std::vector<std::wstring> &fields)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"K715_WINE_RECORD", path, MAX_PATH);
    // GetEnvironmentVariableW returns 0 when the variable is missing, and the size it would need
    // when the buffer is too small. Any length of MAX_PATH or more therefore means the path did
    // not fit.
    if (length == 0 || length >= MAX_PATH)
        return;
    std::wstring line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? L"|" : L"") + fields[i];
    const std::string bytes = utf8(line) + "\n";
    // Several stand-ins may append at once; the retry waits out a writer
    // that holds the file.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // FILE_APPEND_DATA puts every write at the current end of the file. Sharing only reads
        // makes a second writer's open fail while one holds the file, so lines never interleave.
        // After 200 tries of 10 ms, about two seconds, the line is dropped.
        const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
            CloseHandle(file);
            return;
        }
        Sleep(10);
    }
}

// 32768 units is the longest path Windows allows. The resize trims the buffer to the length
// GetModuleFileNameW reports.
std::wstring ownPath()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

// Same sizing as ownPath, with the length GetCurrentDirectoryW returns.
std::wstring currentDirectory()
{
    std::wstring dir(32768, L'\0');
    dir.resize(GetCurrentDirectoryW(DWORD(dir.size()), dir.data()));
    return dir;
}

// Reads the whole file with one ReadFile call and fails unless every byte arrives. Files of 1 GiB
// or more are refused so the size fits the DWORD count. An empty file succeeds without a read.
bool readFile(const std::wstring &path, std::string &bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (1 << 30);
    if (ok) {
        bytes.assign(size_t(size.QuadPart), '\0');
        DWORD got = 0;
        ok = bytes.empty()
            || (ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr)
                && got == bytes.size());
    }
    CloseHandle(file);
    return ok;
}

// Finds its tag in its own executable image. If the file cannot be read or holds no marker, the
// tag stays "untagged".
int application(const std::vector<std::wstring> &args)
{
    const std::wstring self = ownPath();
    std::string image;
    std::wstring tag = L"untagged";
    if (readFile(self, image)) {
        // The last match is taken because the literal "K715TAG=" in this very code is also stored
        // in the image. Only a marker appended after the build comes later. For example, an image
        // ending "\nK715TAG=new\n" gives at pointing at K, and the substring from at+8, three
        // bytes long, is "new".
        const size_t at = image.rfind("K715TAG=");
        if (at != std::string::npos) {
            const size_t end = image.find_first_of("\r\n", at);
            const std::string text = image.substr(at + 8, end == std::string::npos ? end : end - at - 8);
            // Each byte is widened on its own, so only ASCII tags come through unchanged.
            tag.assign(text.begin(), text.end());
        }
    }
    // args[0] is the program itself, so exactly one switch and its value are accepted. A value
    // wcstoul cannot parse gives 0, and the program does not wait.
    if (args.size() == 3 && args[1] == L"--linger-ms") {
        record({L"running", tag});
        Sleep(DWORD(std::wcstoul(args[2].c_str(), nullptr, 10)));
        record({L"exit", tag});
        return 0;
    }
    record({L"app", tag, self, currentDirectory()});
    return 0;
}

// --- PowerShell -------------------------------------------------------------

// PowerShell takes the left, right, low-9 and reversed forms as single quotes
// too.
bool isSingleQuote(wchar_t c)
{
    // Any of the five may open or close a string, so a string opened with an ASCII quote also ends
    // at a typographic one.
    return c == L'\'' || c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x201B;
}

// quoted separates a single-quoted string from a bare word, so a parameter name counts only when
// written bare and a path only when quoted.
struct Token
{
    std::wstring text;
    bool quoted = false;
};

// The words and single-quoted strings of a command; false for anything that
// is neither (an unended string).
bool tokenize(const std::wstring &command, std::vector<Token> &tokens)
{
    // Whitespace separates tokens. A quote starts a string only at the start of a token. In a bare
    // word, quote characters are kept as text. An empty pair '' still yields an empty quoted
    // token.
    size_t i = 0;
    while (i < command.size()) {
        if (std::iswspace(command[i])) {
            ++i;
            continue;
        }
        Token token;
        if (isSingleQuote(command[i])) {
            token.quoted = true;
            ++i;
            for (;;) {
                if (i >= command.size())
                    return false;
                const wchar_t c = command[i++];
                if (isSingleQuote(c)) {
                    // A quote not followed by another ends the string. For example 'O''Brien'
                    // yields O'Brien.
                    if (i >= command.size() || !isSingleQuote(command[i]))
                        break;
                    token.text += command[i++]; // a doubled quote stands for the second
                    continue;
                }
                token.text += c;
            }
        } else {
            while (i < command.size() && !std::iswspace(command[i]))
                token.text += command[i++];
        }
        tokens.push_back(token);
    }
    return true;
}

// PowerShell's wildcard match of one path component: "*", "?" and "[set]"
// with ranges, case-insensitive.
bool wildcardMatch(const wchar_t *pattern, const wchar_t *name)
{
    // Pattern and name advance together, one character each per step.
    for (; *pattern; ++pattern, ++name) {
        if (*pattern == L'*') {
            // A '*' tries every remaining tail of the name, the empty one included, against the
            // rest of the pattern. For example "*.zip" against "a.zip" fails on "a.zip" and
            // matches on ".zip".
            for (const wchar_t *rest = name;; ++rest) {
                if (wildcardMatch(pattern + 1, rest))
                    return true;
                if (!*rest)
                    return false;
            }
        }
        // Every pattern character other than '*' needs one name character.
        if (!*name)
            return false;
        // A set holds single characters and ranges such as "a-c". A '-' first, last or before ']'
        // is literal, and a set without ']' fails. pattern is left on ']' so the loop's increment
        // moves past it. For example "Temp[v2]" matches "Tempv" and "Temp2" but not "Temp[v2]".
        if (*pattern == L'[') {
            const wchar_t *p = pattern + 1;
            bool hit = false;
            for (; *p && *p != L']'; ++p) {
                if (p[1] == L'-' && p[2] && p[2] != L']') {
                    hit |= std::towlower(*name) >= std::towlower(*p)
                        && std::towlower(*name) <= std::towlower(p[2]);
                    p += 2;
                } else {
                    hit |= std::towlower(*name) == std::towlower(*p);
                }
            }
            if (!*p || !hit)
                return false;
            pattern = p;
        } else if (*pattern != L'?' && std::towlower(*pattern) != std::towlower(*name)) {
            return false;
        }
    }
    // The match holds only if the name ends together with the pattern.
    return !*name;
}

// Any one of the four characters, even a lone ']', sends -Path through wildcard resolution.
bool hasWildcard(const std::wstring &text)
{
    return text.find_first_of(L"*?[]") != std::wstring::npos;
}

// What -Path resolves to: the one file its pattern names. Components
// without wildcard characters are taken as they stand.
std::vector<std::wstring> resolveWildcardPath(const std::wstring &path)
{
    // Splits the path at backslashes and keeps every candidate path built so far. A component with
    // wildcards replaces each candidate by the entries of its folder that match.
    std::vector<std::wstring> found{L""};
    size_t start = 0;
    // The bound includes path.size(), so the last component, even an empty one after a trailing
    // backslash, is processed. The loop ends when start passes the end.
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring part = path.substr(start, end - start);
        std::vector<std::wstring> next;
        for (const std::wstring &base : found) {
            const std::wstring prefix = base.empty() ? L"" : base + L"\\";
            // Only the first component meets an empty base, so a drive such as "C:" is taken as it
            // stands and never listed.
            if (!hasWildcard(part) || base.empty()) {
                next.push_back(prefix + part);
                continue;
            }
            WIN32_FIND_DATAW entry;
            // The folder is listed whole and filtered with wildcardMatch, because FindFirstFileW's
            // own patterns do not know "[set]".
            const HANDLE find = FindFirstFileW((prefix + L"*").c_str(), &entry);
            if (find == INVALID_HANDLE_VALUE)
                continue;
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L".." && wildcardMatch(part.c_str(), name.c_str()))
                    next.push_back(prefix + name);
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        found = next;
        start = end + 1;
    }
    // Candidates that do not exist are dropped. A literal component naming nothing therefore
    // brings the count to zero.
    std::vector<std::wstring> existing;
    for (const std::wstring &candidate : found) {
        if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            existing.push_back(candidate);
    }
    return existing;
}

unsigned le16(const std::string &b, size_t at)
{
    // The casts through uint8_t stop bytes of 0x80 and above from sign-extending. The caller must
    // keep at+1 inside the string.
    return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8;
}

unsigned long le32(const std::string &b, size_t at)
{
    return le16(b, at) | static_cast<unsigned long>(le16(b, at + 2)) << 16;
}

bool makeDirectories(const std::wstring &path)
{
    // The search starts at index 3 to pass a drive root such as "C:\". Each prefix is created in
    // turn, and one that already exists is accepted. For example "C:\a\b" creates "C:\a", then
    // "C:\a\b".
    for (size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
        const std::wstring prefix = path.substr(0, at);
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (at == std::wstring::npos)
            return true;
    }
}

// Unpacks the stored entries of a zip over a folder, replacing what is there.
std::wstring extract(const std::wstring &zip, const std::wstring &destination)
{
    // Walks the local headers from offset 0 and stops at the first other signature, normally the
    // central directory, which is never read. It returns an empty string on success or the reason
    // it stopped. Entries written before a failure stay written.
    std::string bytes;
    if (!readFile(zip, bytes))
        return L"cannot read the archive";
    if (!makeDirectories(destination))
        return L"cannot create the destination";
    size_t at = 0;
    // 30 bytes is the fixed part of a local header. Flags, method, compressed size and the two
    // lengths are read at their fixed offsets.
    while (at + 30 <= bytes.size() && le32(bytes, at) == 0x04034b50) {
        const unsigned flags = le16(bytes, at + 6);
        const unsigned method = le16(bytes, at + 8);
        const unsigned long size = le32(bytes, at + 18);
        const unsigned nameLength = le16(bytes, at + 26);
        const unsigned extraLength = le16(bytes, at + 28);
        const size_t data = at + 30 + nameLength + extraLength;
        // Only uncompressed entries are accepted. Flag 0x08 means the sizes follow the data, so
        // the header's size cannot be used to find the next entry.
        if (method != 0 || (flags & 0x08) || data + size > bytes.size())
            return L"an entry that is not stored whole";
        const std::string name = bytes.substr(at + 30, nameLength);
        std::wstring wide(name.size(), L'\0');
        // UTF-8 never needs more UTF-16 units than bytes, so name.size() units are enough for the
        // conversion.
        wide.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, name.data(), int(name.size()),
                                               wide.data(), int(wide.size()))));
        for (wchar_t &c : wide)
            c = c == L'/' ? L'\\' : c;
        // Refuses empty names, rooted names and any name containing "..", so every target stays
        // below the destination.
        if (wide.empty() || wide[0] == L'\\' || wide.find(L"..") != std::wstring::npos)
            return L"an entry outside the destination";
        const std::wstring target = destination + L"\\" + wide;
        // A name ending in a slash is a folder entry and carries no data to write.
        if (wide.back() == L'\\') {
            if (!makeDirectories(target.substr(0, target.size() - 1)))
                return L"cannot create " + target;
        } else {
            const size_t slash = target.rfind(L'\\');
            if (!makeDirectories(target.substr(0, slash)))
                return L"cannot create " + target.substr(0, slash);
            // CREATE_ALWAYS truncates an existing file, so an older file of the same name is
            // replaced whole.
            const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            const bool ok = file != INVALID_HANDLE_VALUE
                && WriteFile(file, bytes.data() + data, DWORD(size), &written, nullptr)
                && written == size;
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
            if (!ok)
                return L"cannot write " + target;
        }
        // The next local header follows this entry's data directly.
        at = data + size;
    }
    return {};
}

bool equalsNoCase(const std::wstring &a, const std::wstring &b)
{
    return lower(a) == lower(b);
}

int powershell(const std::vector<std::wstring> &args)
{
    // powershell.exe joins everything after -Command into one command.
    std::wstring command;
    // The arguments after -Command are joined with single spaces, as in "Expand-Archive -Path
    // '...' ...". Tokenizing then works on the whole command.
    for (size_t i = 2; i < args.size(); ++i)
        command += (i > 2 ? L" " : L"") + args[i];
    std::vector<Token> t;
    // Exactly six tokens in this order, with names bare, paths quoted and case ignored. Anything
    // else is refused.
    const bool grammar = args.size() > 2 && equalsNoCase(args[1], L"-Command")
        && tokenize(command, t) && t.size() == 6 && !t[0].quoted
        && equalsNoCase(t[0].text, L"Expand-Archive") && !t[1].quoted
        && (equalsNoCase(t[1].text, L"-Path") || equalsNoCase(t[1].text, L"-LiteralPath"))
        && t[2].quoted && !t[3].quoted && equalsNoCase(t[3].text, L"-DestinationPath")
        && t[4].quoted && !t[5].quoted && equalsNoCase(t[5].text, L"-Force");
    if (!grammar) {
        record({L"powershell-refused", command});
        return 1;
    }
    const std::wstring &destination = t[4].text;
    std::wstring zip = t[2].text;
    // Recorded before resolution, so the record shows the paths exactly as they were parsed.
    record({L"powershell", t[1].text, zip, destination});
    // Only a -Path containing wildcard characters is resolved, and it must name exactly one
    // existing file. -LiteralPath and -DestinationPath are used as written.
    if (equalsNoCase(t[1].text, L"-Path") && hasWildcard(zip)) {
        const std::vector<std::wstring> matches = resolveWildcardPath(zip);
        if (matches.size() != 1) {
            record({L"powershell-failed", L"-Path matches " + std::to_wstring(matches.size())});
            return 1;
        }
        zip = matches.front();
    }
    if (zip.size() < 4 || !equalsNoCase(zip.substr(zip.size() - 4), L".zip")) {
        record({L"powershell-failed", L"not a .zip"});
        return 1;
    }
    const std::wstring error = extract(zip, destination);
    if (!error.empty()) {
        record({L"powershell-failed", error});
        return 1;
    }
    record({L"extracted", zip, destination});
    return 0;
}

// --- timeout, tasklist --------------------------------------------------------

int timeoutProgram(const std::vector<std::wstring> &args)
{
    // Accepts exactly "/t N /nobreak" after the program name. N is recorded as written, so
    // "timeout /t 1 /nobreak" records "timeout|1".
    if (args.size() != 4 || !equalsNoCase(args[1], L"/t") || !equalsNoCase(args[3], L"/nobreak")) {
        record({L"timeout-refused"});
        return 1;
    }
    const unsigned long seconds = std::wcstoul(args[2].c_str(), nullptr, 10);
    record({L"timeout", args[2]});
    Sleep(DWORD(seconds * 1000));
    return 0;
}

// Writes the bytes unchanged to standard output, with no conversion.
void writeOut(const std::string &text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

int tasklist()
{
    // Recorded before the snapshot, so a listing is counted even when the snapshot fails.
    record({L"tasklist"});
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    writeOut("\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
             "========================= ======== ================ =========== ============\r\n");
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Names are padded to 25 columns and never cut, and ids are right-aligned in 8. For
        // example "cmd.exe" with id 42 gives "cmd.exe", 18 blanks, a blank, then six blanks and
        // "42". The session and memory columns are fixed text.
        std::string name = utf8(entry.szExeFile);
        name.resize(name.size() < 25 ? 25 : name.size(), ' ');
        std::string id = std::to_string(entry.th32ProcessID);
        id.insert(0, id.size() < 8 ? 8 - id.size() : 0, ' ');
        writeOut(name + " " + id + " Console                    1      1,000 K\r\n");
    }
    CloseHandle(snapshot);
    return 0;
}

} // namespace

int main()
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);

    std::wstring name = ownPath();
    // The part chosen comes from the module's own file name, lowercased, not from argv[0]. Without
    // a backslash, rfind gives npos, and npos + 1 wraps to 0, leaving the whole name.
    name = lower(name.substr(name.rfind(L'\\') + 1));
    if (name == L"k715_uppercomputer.exe")
        return application(args);
    if (name == L"powershell.exe")
        return powershell(args);
    if (name == L"timeout.exe")
        return timeoutProgram(args);
    if (name == L"tasklist.exe")
        return tasklist();
    // Any other name, such as trap.exe, records its name and full command line and exits 0.
    record({L"TRAP", name, GetCommandLineW()});
    return 0;
}
