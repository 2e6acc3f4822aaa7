// The real main window against a simulated K715 on a pseudo-terminal, with
// no hardware and no network. Interactive by default; with --screenshots it
// walks through a connection by itself and saves what the window shows.

#include "catalogueserver.h"
#include "devicesimulator.h"
#include "simulatedports.h"
#include "app/application.h"
#include "device/deviceservice.h"
#include "serial/serialmanager.h"
#include "ui/languagemanager.h"
#include "ui/mainwindow.h"
#include "ui/resources.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleFactory>

#include <cstdio>
#include <functional>

namespace {

constexpr int kStepTimeoutMs = 5000;

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor("#2d2d2d"));
    palette.setColor(QPalette::WindowText, QColor("#e0e0e0"));
    palette.setColor(QPalette::Base, QColor("#252525"));
    palette.setColor(QPalette::AlternateBase, QColor("#2d2d2d"));
    palette.setColor(QPalette::Text, QColor("#e0e0e0"));
    palette.setColor(QPalette::Button, QColor("#3d3d3d"));
    palette.setColor(QPalette::ButtonText, QColor("#e0e0e0"));
    palette.setColor(QPalette::Highlight, QColor("#4a6fa5"));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// Runs the event loop until the condition holds; false on time-out.
bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(kStepTimeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class Walk
{
public:
    Walk(MainWindow *window, const QString &directory)
        : m_window(window)
        , m_directory(directory)
    {
    }

    // One step: what is awaited, in words, and when it is there.
    bool step(const char *what, const std::function<bool()> &done)
    {
        if (waitFor(done)) {
            std::printf("ok    %s\n", what);
            return true;
        }
        std::fprintf(stderr, "FAIL  %s: not seen within %d ms\n", what, kStepTimeoutMs);
        return false;
    }

    bool save(const QString &name)
    {
        const QString path = QDir(m_directory).filePath(name + QStringLiteral(".png"));
        if (!m_window->grab().save(path)) {
            std::fprintf(stderr, "FAIL  cannot write %s\n", qPrintable(path));
            return false;
        }
        std::printf("saved %s\n", qPrintable(path));
        return true;
    }

    QString label(const char *name) const
    {
        return m_window->findChild<QLabel *>(QLatin1String(name))->text();
    }

private:
    MainWindow *m_window;
    QString m_directory;
};

int walkThrough(MainWindow *window, DeviceSimulator *device, const QString &directory)
{
    if (!QDir().mkpath(directory)) {
        std::fprintf(stderr, "FAIL  cannot create %s\n", qPrintable(directory));
        return 2;
    }
    Walk walk(window, directory);
    const DeviceProfile profile = device->profile();
    auto *ports = window->findChild<QComboBox *>(QStringLiteral("cbPorts"));
    const QString entry = QStringLiteral("K715 (%1)").arg(device->portName());

    const bool ok =
        walk.step("window shown", [window] { return window->isVisible(); })
        && walk.save(QStringLiteral("01-started"))
        && walk.step("simulated port listed", [ports, entry] { return ports->findText(entry) >= 0; })
        && (ports->setCurrentIndex(ports->findText(entry)), true)
        && (window->findChild<QPushButton *>(QStringLiteral("btnConnect"))->click(), true)
        && walk.step("connected",
                     [&walk] {
                         return walk.label("lblStatus") == QCoreApplication::translate("MainWindow", "Connected");
                     })
        && walk.step("device name from the USB serial number",
                     [&walk] { return walk.label("lblDeviceName") == QLatin1String("K715"); })
        && walk.step("CPU identifier",
                     [&walk, &profile] {
                         return walk.label("lblSerialNumber")
                                == QString::fromLatin1(profile.cpuId.toHex()).toUpper();
                     })
        && walk.step("firmware version",
                     [&walk, &profile] {
                         return walk.label("lblDeviceVersion") == QLatin1Char('V') + profile.softVersion;
                     })
        && walk.save(QStringLiteral("02-connected"));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::setIdentity();
    initResources();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The K715 main window against a simulated device."));
    parser.addHelpOption();
    const QCommandLineOption screenshots(QStringLiteral("screenshots"),
                                         QStringLiteral("Walk through a connection and save PNGs to <dir>."),
                                         QStringLiteral("dir"));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Force the dark theme."));
    const QCommandLineOption chinese(QStringLiteral("chinese"), QStringLiteral("Show the Chinese interface."));
    parser.addOptions({screenshots, dark, chinese});
    parser.process(application);

    // The demo keeps its language choice away from the operator's settings.
    QStandardPaths::setTestModeEnabled(true);
    LanguageManager::instance()->setLanguage(parser.isSet(chinese) ? LanguageManager::Chinese
                                                                   : LanguageManager::English);

    if (parser.isSet(dark)) {
        application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        application.setPalette(darkPalette());
    }

    DeviceSimulator device;
    if (!device.plug()) {
        std::fprintf(stderr, "FAIL  no pseudo-terminal for the simulated device\n");
        return 2;
    }
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());

    // The catalogue stands in locally too, so the demo never leaves the machine.
    CatalogueServer catalogue;
    if (!catalogue.start()) {
        std::fprintf(stderr, "FAIL  cannot start the local firmware catalogue\n");
        return 2;
    }

    MainWindow window;
    window.findChild<DeviceService *>()->setCatalogueUrl(catalogue.queryUrl());
    window.show();
    if (parser.isSet(screenshots))
        return walkThrough(&window, &device, parser.value(screenshots));
    std::printf("simulated K715 on %s (%s)\n", qPrintable(device.portPath()),
                qPrintable(device.usbSerialNumber()));
    std::fflush(stdout);
    return application.exec();
}
