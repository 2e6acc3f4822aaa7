// A whole firmware upgrade through the window's own objects (serial manager,
// device service, boot protocol, firmware controller) against the simulated
// device throttled to the wire rate, 11,520 bytes a second both ways. The
// image cannot cross faster than its size over that rate: that is the bound
// every figure is set against.
//
// The simulator runs as its own process, so that the CPU time this process
// spends is the application's alone.

#include "devicesimulator.h"
#include "firmwareimages.h"
#include "linktrio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

constexpr qsizetype kPayload = 512 * 1024;
constexpr int kGiveUpMs = 240000;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// k715-devsim in a child process. It prints "<device path> <USB serial
// number>" each time its port appears; the port is listed while that path
// exists, as the system would list a USB bridge while it is plugged.
class SimulatorProcess
{
public:
    bool start(const QString &program, const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QStringList fields =
                    QString::fromLocal8Bit(m_process.readLine()).trimmed().split(QLatin1Char(' '));
                if (fields.size() == 2 && fields.first().startsWith(QLatin1String("/dev/"))) {
                    m_path = fields.first();
                    m_serialNumber = fields.last();
                }
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted())
            return false;
        while (m_path.isEmpty() && m_process.waitForReadyRead(5000)) {
        }
        return !m_path.isEmpty();
    }

    ~SimulatorProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }

    // The system name ("pts/5") of the port while it exists.
    QString portName() const
    {
        return QFileInfo::exists(m_path) ? m_path.mid(int(qstrlen("/dev/"))) : QString();
    }

    PortLister lister() const
    {
        return [this] {
            const QString name = portName();
            return name.isEmpty() ? QList<PortEntry>{} : QList<PortEntry>{{name, m_serialNumber}};
        };
    }

private:
    QProcess m_process;
    QString m_path;
    QString m_serialNumber;
};

struct Mark
{
    qint64 wallNs = -1;
    double cpuSeconds = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    SimulatorProcess simulator;
    if (!simulator.start(QStringLiteral(K715_DEVSIM_PATH), {QStringLiteral("--throttle")})) {
        std::fprintf(stderr, "the simulator did not announce its port\n");
        return 2;
    }
    SerialManager::setPortLister(simulator.lister());

    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    QFile file(imagePath);
    const QByteArray image = firmwareimages::validImage(256 + kPayload, "VK_M_K715_version1.2.4");
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        std::fprintf(stderr, "cannot write the image to %s\n", qPrintable(imagePath));
        return 2;
    }
    file.close();

    LinkTrio link;
    // Qt may still hold the lock of a pty under this number that another
    // program has just let go of.
    bool opened = false;
    for (int attempt = 0; attempt < 40 && !opened; ++attempt) {
        opened = link.serial.openPort(simulator.portName(), 115200);
        if (!opened)
            QThread::msleep(25);
    }
    if (!opened || !link.controller.loadFirmwareFile(imagePath)) {
        std::fprintf(stderr, "cannot open %s or load the image\n",
                     qPrintable(simulator.portName()));
        return 2;
    }

    QElapsedTimer clock;
    Mark transferStart;
    Mark transferEnd;
    QString failure;
    bool confirmed = false;
    const auto mark = [&clock](Mark &m) {
        if (m.wallNs < 0)
            m = {clock.nsecsElapsed(), processCpuSeconds()};
    };
    const auto fail = [&](const QString &why) {
        if (failure.isEmpty())
            failure = why;
        application.quit();
    };
    FirmwareController &controller = link.controller;
    QObject::connect(&controller, &FirmwareController::statusChanged, &application,
                     [&](FirmwareController::Status status) {
                         if (status == FirmwareController::Transferring)
                             mark(transferStart);
                         else if (status == FirmwareController::Finishing)
                             mark(transferEnd);
                     });
    QObject::connect(&controller, &FirmwareController::upgradeFinished, &application,
                     [&](bool success, const QString &message) {
                         confirmed = success;
                         if (!success)
                             fail(message);
                         application.quit();
                     });
    QObject::connect(&controller, &FirmwareController::notification, &application,
                     [&](FirmwareController::NotificationType type, const QString &title,
                         const QString &text) {
                         if (type != FirmwareController::Info)
                             fail(title + QStringLiteral(": ") + text);
                     });
    QTimer::singleShot(kGiveUpMs, &application, [&] {
        fail(QStringLiteral("no confirmed version within %1 s").arg(kGiveUpMs / 1000));
    });

    clock.start();
    controller.startUpgrade();
    // Start may refuse at once, before any event loop runs.
    if (controller.isUpgrading())
        application.exec();
    const double wholeSeconds = clock.nsecsElapsed() / 1e9;

    if (!confirmed || transferStart.wallNs < 0 || transferEnd.wallNs < 0) {
        if (failure.isEmpty())
            failure = QStringLiteral("ended without a verdict");
        std::fprintf(stderr, "upgrade failed: %s\n", qPrintable(failure));
        return 1;
    }
    const double bound = kPayload / double(DeviceSimulator::WireRate);
    const double transferSeconds = (transferEnd.wallNs - transferStart.wallNs) / 1e9;
    const double cpuSeconds = transferEnd.cpuSeconds - transferStart.cpuSeconds;
    std::printf("transfer: %lld payload bytes in %.2f s, wire bound %.2f s: ratio %.3f "
                "(goal <= 1.08)\n",
                static_cast<long long>(kPayload), transferSeconds, bound, transferSeconds / bound);
    std::printf("transfer: application CPU %.3f s in %.2f s: ratio %.4f (goal < 0.05)\n",
                cpuSeconds, transferSeconds, cpuSeconds / transferSeconds);
    std::printf("upgrade: Start to confirmed version in %.2f s, wire bound %.2f s: ratio %.3f "
                "(no goal: reboots and port searches wait on fixed timers)\n",
                wholeSeconds, bound, wholeSeconds / bound);
    return 0;
}
