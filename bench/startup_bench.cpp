// How long the main window takes to appear, and how much memory the program
// holds by then, against a minimal Qt Widgets window (a label) started the
// same way. Each window runs in a child process of its own, so that each
// peak is its process's own; the children alternate, so that whatever else
// the machine does falls on both alike.
//
// Without an argument this program is the parent; with "main" or "minimal"
// it is a child that shows that window and prints "shown <peak KiB>" once
// the window has been painted.

#include "core/app/application.h"
#include "core/device/firmwarecatalogue.h"
#include "core/update/updateprovider.h"
#include "procstatus.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"
#include "ui/window/resources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 15;
constexpr int kChildTimeoutMs = 30000;

// Reports once the window has been painted, and ends the program.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // After the paint event has been handled in full.
            QTimer::singleShot(0, qApp, [] {
                std::printf("shown %lld\n", static_cast<long long>(processStatusKiB("VmHWM")));
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

int showWindow(int argc, char *argv[], bool mainWindow)
{
    // Settings of their own, and nothing asked of the network: the window's
    // first update check and catalogue go where nothing listens.
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    std::unique_ptr<QWidget> window;
    if (mainWindow) {
        GitHubUpdateProvider::setDefaultApiBase(QStringLiteral("http://127.0.0.1:1"));
        FirmwareCatalogue::setDefaultCatalogueUrl(QStringLiteral("http://127.0.0.1:1/query"));
        app::setIdentity();
        initResources();
        LanguageManager::instance()->loadSavedLanguage();
        window = std::make_unique<MainWindow>();
    } else {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->addWidget(new QLabel(QStringLiteral("K715")));
    }
    FirstPaint firstPaint;
    window->installEventFilter(&firstPaint);
    window->show();
    return application.exec();
}

struct Start
{
    double seconds = -1;
    qint64 peakKiB = -1;
};

Start startChild(const QString &program, const QString &mode)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    child.start(program, {mode});
    Start start;
    while (!child.canReadLine() && child.waitForReadyRead(kChildTimeoutMs)) {
    }
    if (child.canReadLine()) {
        const QList<QByteArray> fields = child.readLine().trimmed().split(' ');
        if (fields.size() == 2 && fields.first() == "shown") {
            start.seconds = clock.nsecsElapsed() / 1e9;
            start.peakKiB = fields.last().toLongLong();
        }
    }
    if (!child.waitForFinished(kChildTimeoutMs) || child.exitCode() != 0 || start.seconds < 0) {
        // Qt's warnings are noise while all goes well, and the reason when not.
        std::fprintf(stderr, "%s", child.readAllStandardError().constData());
        start.seconds = -1;
    }
    return start;
}

template<typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && (qstrcmp(argv[1], "main") == 0 || qstrcmp(argv[1], "minimal") == 0))
        return showWindow(argc, argv, qstrcmp(argv[1], "main") == 0);

    QCoreApplication application(argc, argv);
    const QString program = QCoreApplication::applicationFilePath();
    std::vector<double> mainSeconds, minimalSeconds;
    std::vector<qint64> mainPeaks, minimalPeaks;
    for (int round = 0; round < kRounds; ++round) {
        const Start minimal = startChild(program, QStringLiteral("minimal"));
        const Start full = startChild(program, QStringLiteral("main"));
        if (minimal.seconds < 0 || full.seconds < 0 || minimal.peakKiB <= 0 || full.peakKiB <= 0) {
            std::fprintf(stderr, "startup: a window did not show, or its process failed\n");
            return 1;
        }
        minimalSeconds.push_back(minimal.seconds);
        mainSeconds.push_back(full.seconds);
        minimalPeaks.push_back(minimal.peakKiB);
        mainPeaks.push_back(full.peakKiB);
    }

    const double mainTime = median(mainSeconds);
    const double minimalTime = median(minimalSeconds);
    const qint64 mainPeak = median(mainPeaks);
    const qint64 minimalPeak = median(minimalPeaks);
    std::printf("startup: main window shown in %.0f ms, minimal window in %.0f ms (medians of %d): "
                "ratio %.2f (goal <= 2)\n",
                mainTime * 1e3, minimalTime * 1e3, kRounds, mainTime / minimalTime);
    std::printf("startup: peak memory %lld KiB, minimal window %lld KiB: ratio %.2f "
                "(goal <= 1.5)\n",
                static_cast<long long>(mainPeak), static_cast<long long>(minimalPeak),
                double(mainPeak) / double(minimalPeak));
    return 0;
}
