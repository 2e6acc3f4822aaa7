// How the link reader's work grows with what it reads. The device's stream
// is read in the application one read at a time, and each read must cost the
// same whatever came before: time per megabyte at ten times the size, or with
// ten times as many bytes waiting for a terminator, must stay where it was.
// And it must keep far ahead of the wire, 11,520 bytes a second.

#include "core/device/linkreader.h"
#include "core/esp32/esp32frames.h"
#include "wifimodule.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ctime>

namespace {

constexpr double kWireBytesPerSecond = 11520.0;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr qsizetype kStreamSize = 16 * 1024 * 1024;

// Read sizes as a serial port hands them over: mostly small, some large.
constexpr qsizetype kReadSizes[] = {1, 64, 17, 256, 3, 128, 32, 512, 9, 64};

// Bytes that neither end a line nor open or close an object: what a device
// sends when its baud rate is wrong.
QByteArray noise(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) {
        c = char(random.bounded(256));
        if (c == '\r' || c == '\n' || c == '{' || c == '}')
            c = '.';
    }
    return bytes;
}

// One round of what the device sends in use: its words and text lines, JSON
// replies, the WiFi module's scan and saved networks and heartbeats, camera
// lines, and a burst of noise ended by a line end.
QByteArray traffic()
{
    WifiModule module;
    const QByteArray slotKeys = [] {
        QByteArray keys;
        for (int key = WifiModule::FirstSlot; key <= WifiModule::LastSlot; ++key)
            keys += char(key);
        return keys;
    }();
    const auto reply = [&module](WifiModule::Command command, const QByteArray &keys) {
        return WifiModule::onWire(module.respond(esp32::commandFrame(command, keys), 0));
    };
    const QByteArray live = reply(WifiModule::ReadLive, slotKeys + char(WifiModule::Station)
                                                            + char(WifiModule::Signal));
    const QByteArray stored = reply(WifiModule::ReadStored, char(WifiModule::Station) + slotKeys);
    const QByteArray heartbeat = WifiModule::onWire({module.setHeartbeat(true, 0)});

    return QByteArrayLiteral("VK_User\r\nVK_M_K715_version1.0.3\r\n") + heartbeat
        + R"({"code":0,"data":{"deviceName":"K715","serialNumber":"000123"}})" "\r\n"
        + live + "Camera connect:ok\r\n" + heartbeat + stored
        + R"({"code":0,"data":{"list":[{"id":1,"on":true},{"id":2,"on":false}]}})" "\r\n"
        + "VK_reset\r\n" + noise(300, 715) + "\r\n" + heartbeat;
}

struct Run
{
    double seconds = 0;
    qsizetype bytes = 0;
    qsizetype pieces = 0;
    qsizetype dropped = 0;

    double secondsPerMiB() const { return seconds / (bytes / kMiB); }
};

// The CPU time of this thread: on a machine shared with other work, wall
// time would charge the reader for the time others ran, the more the longer
// it runs.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// Reads round over and over until about `size` bytes have gone, in reads cut
// as a serial port cuts them, with `readers` readers one after the other,
// each taking an equal share. Each read is copied out of the one round, so
// that a long stream comes out of the cache as fast as a short one, and only
// the reader's own work tells them apart.
Run readAll(const QByteArray &round, qsizetype size, qsizetype limit, int readers = 1)
{
    const qsizetype share = std::max<qsizetype>(1, size / readers / round.size()) * round.size();
    Run run;
    run.bytes = share * readers;
    const double start = threadCpuSeconds();
    for (int r = 0; r < readers; ++r) {
        LinkReader reader(limit);
        qsizetype at = 0;
        for (int read = 0; at < share; ++read) {
            const qsizetype length = std::min(kReadSizes[read % std::size(kReadSizes)], share - at);
            QByteArray chunk = round.mid(at % round.size(), length);
            while (chunk.size() < length)
                chunk += round.left(length - chunk.size());
            run.pieces += reader.feed(chunk).size();
            at += length;
        }
        run.dropped += reader.takeDroppedCount();
    }
    run.seconds = threadCpuSeconds() - start;
    return run;
}

// Times a and b by turns, keeping the fastest of each: the machine's other
// work only ever adds time, and by turns it falls on both alike.
std::pair<Run, Run> fastestOfEach(const std::function<Run()> &a, const std::function<Run()> &b)
{
    constexpr int kTurns = 5;
    std::pair<Run, Run> best;
    for (int turn = 0; turn < kTurns; ++turn) {
        const Run runA = a();
        const Run runB = b();
        if (turn == 0 || runA.seconds < best.first.seconds)
            best.first = runA;
        if (turn == 0 || runB.seconds < best.second.seconds)
            best.second = runB;
    }
    return best;
}

// A run of limit + 1 bytes that never ends: it fills the reader up to its
// bound and is dropped whole, and the next starts afresh.
QByteArray unterminatedRun(const QByteArray &head, qsizetype limit)
{
    return (head + noise(limit + 1, 9)).left(limit + 1);
}

} // namespace

int main()
{
    const QByteArray round = traffic();
    const qsizetype limit = LinkReader::DefaultLimit;
    // One reader through the whole stream against ten through a tenth each:
    // the same work, but only the one reader has ten times as much behind it.
    const auto [large, small] =
        fastestOfEach([&] { return readAll(round, kStreamSize, limit); },
                      [&] { return readAll(round, kStreamSize, limit, 10); });
    // Read in pieces, the stream must give what each round gives read whole.
    const qsizetype perRound = readAll(round, round.size(), limit).pieces;
    bool sound = large.dropped == 0 && perRound > 0
        && large.pieces == perRound * (large.bytes / round.size())
        && small.pieces == perRound * (small.bytes / round.size());
    std::printf("framer: mixed traffic, %.1f MiB through one reader in %.3f s of CPU, and through "
                "ten readers a tenth each in %.3f s: time per MiB ratio %.3f (goal <= 1.5)\n",
                large.bytes / kMiB, large.seconds, small.seconds,
                large.secondsPerMiB() / small.secondsPerMiB());
    std::printf("framer: mixed traffic at %.0f times the wire rate (goal > 10000)\n",
                large.bytes / large.seconds / kWireBytesPerSecond);

    const struct
    {
        const char *name;
        QByteArray head;
    } kinds[] = {{"noise", {}}, {"an open JSON object", "{\"code\":0,\"data\":"},
                 {"a prefixed line", "VK_M_K715_version"}};
    for (const auto &kind : kinds) {
        const QByteArray boundRun = unterminatedRun(kind.head, limit);
        const QByteArray tenthRun = unterminatedRun(kind.head, limit / 10);
        const auto [atBound, atTenth] =
            fastestOfEach([&] { return readAll(boundRun, kStreamSize, limit); },
                          [&] { return readAll(tenthRun, kStreamSize, limit / 10); });
        // Every byte of every run must have waited until the bound dropped it.
        sound = sound && atBound.dropped == atBound.bytes && atTenth.dropped == atTenth.bytes;
        std::printf("framer: %s unterminated, waiting at the %lld-byte bound against a tenth of "
                    "it: time per MiB ratio %.3f (goal <= 1.5)\n",
                    kind.name, static_cast<long long>(limit),
                    atBound.secondsPerMiB() / atTenth.secondsPerMiB());
    }

    if (!sound) {
        std::fprintf(stderr, "framer: the reader did not read the streams as built\n");
        return 1;
    }
    return 0;
}
