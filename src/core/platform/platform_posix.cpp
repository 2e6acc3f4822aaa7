#include "core/platform/platform.h"
#include "core/platform/tail.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

extern char **environ;

namespace platform {

namespace {

std::wstring &installerOverride()
{
    static std::wstring program;
    return program;
}

int &administratorOverride()
{
    static int answer = -1;
    return answer;
}

std::string &systemRoot()
{
    static std::string root = "/";
    return root;
}

bool exists(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// wchar_t holds UTF-32 here; the system takes UTF-8.
std::string utf8(const std::wstring &text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const wchar_t wide : text) {
        auto c = static_cast<std::uint32_t>(wide);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            bytes += char(c);
        } else if (c < 0x800) {
            bytes += char(0xC0 | (c >> 6));
            bytes += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += char(0xE0 | (c >> 12));
            bytes += char(0x80 | ((c >> 6) & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        } else {
            bytes += char(0xF0 | (c >> 18));
            bytes += char(0x80 | ((c >> 12) & 0x3F));
            bytes += char(0x80 | ((c >> 6) & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

// Reads what a pipe has now; false once the pipe is at its end (or broken).
bool drain(int fd, Tail &tail, std::size_t limit)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            tail.append(buffer, std::size_t(n), limit);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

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
std::wstring startUpdater(const std::wstring &)
{
    return L"batch scripts run on Windows only";
}

// The FTDI serial driver is there when the kernel has registered it (loaded
// or built in), or when its module is installed for the running kernel, to
// be loaded as soon as such a device is plugged in.
bool ftdiDriverPresent()
{
    std::string root = systemRoot();
    if (root.empty() || root.back() != '/')
        root += '/';
    if (exists(root + "sys/bus/usb-serial/drivers/ftdi_sio") || exists(root + "sys/module/ftdi_sio"))
        return true;
    struct utsname system{};
    if (::uname(&system) != 0)
        return false;
    const std::string module =
        root + "lib/modules/" + system.release + "/kernel/drivers/usb/serial/ftdi_sio.ko";
    for (const char *suffix : {"", ".xz", ".zst", ".gz"}) {
        if (exists(module + suffix))
            return true;
    }
    return false;
}

bool runningAsAdministrator()
{
    const int answer = administratorOverride();
    return answer < 0 ? ::geteuid() == 0 : answer != 0;
}

std::wstring installerProgram()
{
    return installerOverride().empty() ? L"pnputil.exe" : installerOverride();
}

ProgramRun runProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                      int timeoutMs, std::size_t maxBytes)
{
    ProgramRun run;
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return run;
    }

    std::vector<std::string> texts;
    texts.push_back(utf8(program));
    for (const std::wstring &argument : arguments)
        texts.push_back(utf8(argument));
    std::vector<char *> argv;
    for (std::string &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // A group of its own, so that a kill at the limit also reaches whatever
    // the program started (a script's commands).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    const int spawned =
        ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return run;
    }
    run.started = true;
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

    Tail out;
    Tail err;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    Tail *tails[2] = {&out, &err};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int status = 0;
    bool exited = false;
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid || (waited < 0 && errno != EINTR)) {
            exited = waited == pid;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // The exit itself wakes no poll: look again at least every 10 ms.
        const int open = (fds[0].fd >= 0) + (fds[1].fd >= 0);
        if (::poll(fds, 2, int(std::min<long long>(left, open ? 10 : 5))) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd >= 0 && fds[i].revents && !drain(fds[i].fd, *tails[i], maxBytes)) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
        }
    }
    if (!exited) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // What the program wrote just before it ended is still in the pipes; a
    // child it left behind may hold them open, so take only what is there.
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0) {
            drain(fds[i].fd, *tails[i], maxBytes);
            ::close(fds[i].fd);
        }
        tails[i]->trim(maxBytes);
    }

    run.finished = exited;
    run.exitCode = exited ? exitCodeOf(status) : -1;
    run.output = std::move(out.bytes);
    run.outputCut = out.cut;
    run.errors = std::move(err.bytes);
    run.errorsCut = err.cut;
    return run;
}

namespace standin {

void setInstallerProgram(const std::wstring &program)
{
    installerOverride() = program;
}

void setAdministrator(int answer)
{
    administratorOverride() = answer;
}

void setSystemRoot(const std::string &root)
{
    systemRoot() = root.empty() ? "/" : root;
}

} // namespace standin

} // namespace platform
