// Soak: the application's serial manager and device service read a busy
// device at the wire rate for minutes. The device is k715-devsim --traffic in
// its own process, so that its CPU time and memory are not ours. Prints what
// was delivered of the legitimate messages sent, the growth of our resident
// memory after the warm-up, and our CPU time over the wall time.
//
// Usage: bench_soak [seconds]   (default 180; --short: 20)

#include "core/device/deviceservice.h"
#include "core/device/jsonprotocol.h"
#include "core/esp32/wifimanager.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "procstatus.h"
#include "trafficmix.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <array>
#include <cstdio>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr double MaxRssGrowthKiB = 1024;
constexpr double MaxCpuRatio = 0.10;

// Bytes handed out by malloc and not freed: steadier than the resident size,
// which moves with the allocator's pages.
qint64 heapInUseKiB()
{
    return qint64(::mallinfo2().uordblks / 1024);
}

double ownCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system time of another process, from /proc/<pid>/stat.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// What arrived of each kind, checked against the running numbers the
// traffic carries, so that a loss shows even where a count could hide it.
struct Delivered
{
    std::array<qint64, TrafficMix::KindCount> messages{};
    qint64 outOfOrder = 0;

    void take(TrafficMix::Kind kind, bool matches)
    {
        ++messages[size_t(kind)];
        if (!matches)
            ++outOfOrder;
    }
    qint64 next(TrafficMix::Kind kind) const { return messages[size_t(kind)]; }
    qint64 legitimate() const
    {
        qint64 sum = 0;
        for (int kind = TrafficMix::Noise + 1; kind < TrafficMix::KindCount; ++kind)
            sum += messages[size_t(kind)];
        return sum;
    }
};

const char *const KindNames[TrafficMix::KindCount] = {"noise",     "json",   "camera-reply",
                                                      "camera-line", "heartbeat", "signal"};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    int seconds = 180;
    if (args.contains(QStringLiteral("--short")))
        seconds = 20;
    else if (!args.isEmpty() && (seconds = args.first().toInt()) < 10) {
        std::fprintf(stderr, "usage: bench_soak [seconds >= 10 | --short]\n");
        return 2;
    }
    // Long enough for the allocator and Qt's caches to settle.
    const int warmUpMs = qMin(30000, seconds * 1000 / 6);

    QProcess device;
    device.setProgram(QStringLiteral(K715_DEVSIM_PATH));
    device.setArguments({QStringLiteral("--traffic"), QString::number(seconds),
                         QStringLiteral("--serial"), QStringLiteral("5OAK01")});
    device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    device.start();
    if (!device.waitForReadyRead(10000) || !device.canReadLine()) {
        std::fprintf(stderr, "k715-devsim did not start\n");
        return 2;
    }
    // "/dev/pts/N NORV_K715_<serial>"
    const QStringList plugged = QString::fromLocal8Bit(device.readLine()).trimmed().split(' ');
    const QString portName = plugged.value(0).mid(int(qstrlen("/dev/")));
    const PortEntry entry{portName, plugged.value(1)};
    SerialManager::setPortLister([entry] { return QList<PortEntry>{entry}; });

    SerialManager serial;
    DeviceService service(&serial);
    Delivered got;
    QObject::connect(&serial, &SerialManager::jsonResponseReceived, [&got](const QJsonObject &reply) {
        if (reply.contains(QLatin1String("seq")))
            got.take(TrafficMix::Json, reply.value(QLatin1String("seq")).toInteger() == got.next(TrafficMix::Json));
    });
    QObject::connect(&service, &DeviceService::cameraActResponse, [&got](const QString &text) {
        got.take(TrafficMix::CameraReply,
                 text.toLatin1() == TrafficMix::cameraReplyText(got.next(TrafficMix::CameraReply)));
    });
    QObject::connect(&service, &DeviceService::cameraConnectResponse, [&got](const QString &text) {
        const bool disconnect = got.next(TrafficMix::CameraLine) % 2;
        got.take(TrafficMix::CameraLine, text.startsWith(QLatin1String("Camera disconnect:")) == disconnect);
    });
    QObject::connect(service.wifiManager(), &WifiManager::heartbeatReceived,
                     [&got](int, int, int, int transfer) {
                         got.take(TrafficMix::Heartbeat,
                                  transfer == TrafficMix::heartbeatMark(got.next(TrafficMix::Heartbeat)));
                     });
    QObject::connect(service.wifiManager(), &WifiManager::wifiSignalStrengthReceived, [&got](int dbm) {
        got.take(TrafficMix::Signal, dbm == TrafficMix::signalDbm(got.next(TrafficMix::Signal)));
    });
    // The application asks too, as its windows do, and each question must
    // get its answer through the stream; the traffic's own replies carry
    // other serial numbers.
    int asked = 0;
    int answered = 0;
    QObject::connect(service.jsonProtocol(), &JsonProtocol::deviceInfoReceived,
                     [&answered](const QString &, const QString &serialNumber) {
                         if (!serialNumber.startsWith(QLatin1String("K715-")))
                             ++answered;
                     });
    QTimer asking;
    QObject::connect(&asking, &QTimer::timeout, [&] {
        ++asked;
        service.jsonProtocol()->requestDeviceInfo();
    });

    if (!serial.openPort(portName, 115200)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(portName));
        return 2;
    }

    // Samples from the end of the warm-up on: the first, the largest and
    // the one at the end of the traffic.
    QElapsedTimer wall;
    wall.start();
    qint64 rssStart = -1;
    qint64 rssPeak = 0;
    qint64 rssEnd = 0;
    qint64 heapStart = 0;
    qint64 heapEnd = 0;
    double cpuStart = 0;
    double simCpuStart = 0;
    qint64 wallStartNs = 0;
    double cpu = 0;
    double simCpu = 0;
    double measuredSeconds = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (rssStart < 0 && wall.elapsed() >= warmUpMs) {
            rssStart = processStatusKiB("VmRSS");
            heapStart = heapInUseKiB();
            cpuStart = ownCpuSeconds();
            simCpuStart = processCpuSeconds(device.processId());
            wallStartNs = wall.nsecsElapsed();
        }
        if (rssStart >= 0)
            rssPeak = qMax(rssPeak, processStatusKiB("VmRSS"));
    });
    sampler.start(1000);
    asking.start(250);

    QByteArray tally;
    QObject::connect(&device, &QProcess::readyReadStandardOutput, [&] {
        while (device.canReadLine()) {
            const QByteArray line = device.readLine().trimmed();
            if (!line.startsWith("traffic sent:") || rssStart < 0)
                continue;
            tally = line;
            asking.stop();
            rssEnd = processStatusKiB("VmRSS");
            heapEnd = heapInUseKiB();
            cpu = ownCpuSeconds() - cpuStart;
            simCpu = processCpuSeconds(device.processId()) - simCpuStart;
            measuredSeconds = (wall.nsecsElapsed() - wallStartNs) / 1e9;
            application.quit();
        }
    });
    QObject::connect(&device, &QProcess::finished, &application, &QCoreApplication::quit);
    QTimer::singleShot((seconds + 30) * 1000, &application, &QCoreApplication::quit);
    application.exec();
    sampler.stop();

    if (tally.isEmpty()) {
        std::fprintf(stderr, "k715-devsim gave no tally within %d s\n", seconds + 30);
        return 1;
    }
    std::array<qint64, TrafficMix::KindCount> sent{};
    for (int kind = 0; kind < TrafficMix::KindCount; ++kind) {
        const QRegularExpression field(QStringLiteral(" %1=(\\d+)").arg(QLatin1String(KindNames[kind])));
        sent[size_t(kind)] = field.match(QString::fromLatin1(tally)).captured(1).toLongLong();
    }
    const qint64 bytes =
        QRegularExpression(QStringLiteral("bytes=(\\d+)")).match(QString::fromLatin1(tally)).captured(1).toLongLong();
    const qint64 legitimate =
        QRegularExpression(QStringLiteral("legitimate=(\\d+)")).match(QString::fromLatin1(tally)).captured(1).toLongLong();
    // The last bytes are on their way through the pty.
    QElapsedTimer drain;
    drain.start();
    QEventLoop draining;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if ((got.legitimate() >= legitimate && answered >= asked) || drain.hasExpired(3000))
            draining.quit();
    });
    poll.start(50);
    draining.exec();
    device.kill();
    device.waitForFinished(5000);

    std::printf("soak: %d s of traffic, %lld bytes (%.0f B/s; wire rate %d B/s), warm-up %.0f s\n",
                seconds, static_cast<long long>(bytes), double(bytes) / seconds,
                DeviceSimulator::WireRate, warmUpMs / 1000.0);
    for (int kind = TrafficMix::Noise + 1; kind < TrafficMix::KindCount; ++kind) {
        std::printf("  %-12s %lld/%lld\n", KindNames[kind], static_cast<long long>(got.messages[size_t(kind)]),
                    static_cast<long long>(sent[size_t(kind)]));
    }
    const double cpuRatio = measuredSeconds > 0 ? cpu / measuredSeconds : 0;
    std::printf("delivered/sent: %lld/%lld (%lld out of order), noise pieces %lld\n",
                static_cast<long long>(got.legitimate()), static_cast<long long>(legitimate),
                static_cast<long long>(got.outOfOrder), static_cast<long long>(sent[TrafficMix::Noise]));
    std::printf("requests answered/asked: %d/%d\n", answered, asked);
    std::printf("RSS after warm-up: %lld KiB, at the end %lld KiB, peak %lld KiB: growth %lld KiB\n",
                static_cast<long long>(rssStart), static_cast<long long>(rssEnd),
                static_cast<long long>(rssPeak), static_cast<long long>(rssEnd - rssStart));
    std::printf("heap in use after warm-up: %lld KiB, at the end %lld KiB: growth %lld KiB\n",
                static_cast<long long>(heapStart), static_cast<long long>(heapEnd),
                static_cast<long long>(heapEnd - heapStart));
    std::printf("CPU ratio: %.4f (%.2f s own CPU over %.1f s wall; simulator, separate: %.2f s)\n",
                cpuRatio, cpu, measuredSeconds, simCpu);

    const bool ok = got.legitimate() == legitimate && got.outOfOrder == 0 && legitimate > 0
        && answered == asked
        && rssEnd - rssStart <= MaxRssGrowthKiB && cpuRatio <= MaxCpuRatio;
    if (!ok)
        std::printf("soak FAILED (limits: every message, growth <= %.0f KiB, CPU ratio <= %.2f)\n",
                    MaxRssGrowthKiB, MaxCpuRatio);
    return ok ? 0 : 1;
}
