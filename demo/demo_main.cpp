// The real main window against a simulated K715 on a pseudo-terminal, a
// local firmware catalogue and a local release repository, with no hardware
// and no network. Interactive by default; --autoplay walks through a
// connection, a whole firmware upgrade, the camera tool, the WiFi tool, the
// application's own update, the driver button and the record view by
// itself, and --screenshots saves what the windows show at each step and
// exits with the walk's verdict.

#include "camerawalk.h"
#include "catalogueserver.h"
#include "core/app/application.h"
#include "core/device/deviceservice.h"
#include "core/serial/serialmanager.h"
#include "core/update/updateprovider.h"
#include "darkpalette.h"
#include "devicesimulator.h"
#include "firmwareimages.h"
#include "recordwalk.h"
#include "releaseserver.h"
#include "simulatedports.h"
#include "ui/theme/theme.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"
#include "ui/window/resources.h"
#include "updatewalk.h"
#include "walk.h"
#include "wifiwalk.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>

namespace {

using walk::BoxResponder;
using walk::label;
using walk::Screenshots;
using walk::step;

// Passed as step's third argument to the upgrade stages that wait across a reboot, a port change
// or the image transfer.
constexpr int kUpgradeStepTimeoutMs = 60000;
// Built into the catalogue's image; the walk then expects the window and the upgrade dialog to
// show V1.2.4.
const QByteArray kNewVersion = "VK_M_K715_version1.2.4";

bool walkConnection(MainWindow *window, DeviceSimulator *device, Screenshots *screenshots)
{
    const DeviceProfile profile = device->profile();
    auto *ports = window->findChild<QComboBox *>(QStringLiteral("cbPorts"));
    // The text the port combo is expected to show for the simulator, "K715 (<port name>)".
    const QString entry = QStringLiteral("K715 (%1)").arg(device->portName());
    // One chain of conditions: each (action, true) comma expression lets a click or selection sit
    // inside it, and the first false stops every later step and screenshot.
    return step("window shown", [window] { return window->isVisible(); })
           && screenshots->save(window, QStringLiteral("started"))
           && step("simulated port listed", [ports, entry] { return ports->findText(entry) >= 0; })
           && (ports->setCurrentIndex(ports->findText(entry)), true)
           && (window->findChild<QPushButton *>(QStringLiteral("btnConnect"))->click(), true)
           && step("connected",
                   [window] {
                       return label(window, "lblStatus")
                              == QCoreApplication::translate("MainWindow", "Connected");
                   })
           && step("device name from the USB serial number",
                   [window] { return label(window, "lblDeviceName") == QLatin1String("K715"); })
           && step("CPU identifier",
                   [window, &profile] {
                       // The window is expected to show the profile's CPU identifier as upper-case
                       // hexadecimal.
                       return label(window, "lblSerialNumber")
                              == QString::fromLatin1(profile.cpuId.toHex()).toUpper();
                   })
           && step("firmware version",
                   [window, &profile] {
                       // The firmware version is shown with a leading "V", for example V1.2.4 for
                       // softVersion 1.2.4.
                       return label(window, "lblDeviceVersion") == QLatin1Char('V') + profile.softVersion;
                   })
           && screenshots->save(window, QStringLiteral("connected"));
}

bool walkUpgrade(MainWindow *window, DeviceSimulator *device, Screenshots *screenshots, BoxResponder *boxes)
{
    // Null until the dialog opens, so the first dialog step tests the pointer before visibility.
    const auto dialog = [window] {
        return window->findChild<QDialog *>(QStringLiteral("FirmwareUpgradeDialog"));
    };
    // Takes the highest value among all progress bars, so any bar in the dialog that moves past
    // zero shows the transfer has begun.
    const auto progress = [dialog] {
        const auto bars = dialog()->findChildren<QProgressBar *>();
        int highest = 0;
        for (const QProgressBar *bar : bars)
            highest = std::max(highest, bar->value());
        return highest;
    };
    // The application's first port; the bootloader must appear on a different one, and the
    // application must return on a port other than the bootloader's.
    const QString firstPort = device->portName();
    QString bootPort;
    // Passes once a "Firmware Update" box has been recorded by the box responder, which answers
    // it.
    return step("new firmware offered and accepted",
                [boxes] {
                    return boxes->titles.contains(
                        QCoreApplication::translate("MainWindow", "Firmware Update"));
                })
           && step("upgrade dialog open", [dialog] { return dialog() && dialog()->isVisible(); })
           && screenshots->save(dialog(), QStringLiteral("upgrade-dialog"))
           && step("device rebooted into its bootloader on another port",
                   [device, &bootPort, firstPort] {
                       // Recorded inside the condition so that the later step, which captures
                       // bootPort by reference, compares against the bootloader's port and not the
                       // original one.
                       bootPort = device->portName();
                       return device->mode() == DeviceSimulator::Mode::Bootloader
                              && device->isPlugged() && bootPort != firstPort;
                   },
                   kUpgradeStepTimeoutMs)
           && step("image transferring", [progress] { return progress() > 0; }, kUpgradeStepTimeoutMs)
           && screenshots->save(dialog(), QStringLiteral("transferring"))
           && step("device back in its application on another port",
                   [device, &bootPort] {
                       return device->mode() == DeviceSimulator::Mode::Application
                              && device->isPlugged() && device->portName() != bootPort;
                   },
                   kUpgradeStepTimeoutMs)
           && screenshots->save(dialog(), QStringLiteral("upgraded"))
           && step("main window shows the device again with the new version",
                   [window] {
                       return label(window, "lblStatus")
                                  == QCoreApplication::translate("MainWindow", "Connected")
                              && label(window, "lblDeviceVersion") == QStringLiteral("V1.2.4");
                   },
                   kUpgradeStepTimeoutMs)
           && screenshots->save(window, QStringLiteral("reconnected"))
           && step("the device confirms it runs the new firmware",
                   [dialog] {
                       // The upgrade dialog's own status line, translated in its context, must
                       // report the confirmed version.
                       return label(dialog(), "lblStatus")
                              == QCoreApplication::translate("FirmwareUpgradeDialog", "Upgrade confirmed: V%1")
                                     .arg(QStringLiteral("1.2.4"));
                   },
                   kUpgradeStepTimeoutMs)
           && screenshots->save(dialog(), QStringLiteral("confirmed"));
}

// The status bar's driver button: a click installs. Here there is no driver
// package beside the program (and, unless run as root, no administrator), so
// the installation ends in its box, answered, and the button is read again.
bool walkDriver(MainWindow *window, Screenshots *screenshots, BoxResponder *boxes)
{
    // The title of the installer's box, in the installer's translation context.
    const QString title = QCoreApplication::translate("DriverInstaller", "Install Driver");
    // Only boxes recorded after this click count, via mid(before).
    const qsizetype before = boxes->titles.size();
    window->findChild<QPushButton *>(QStringLiteral("btnDriverStatus"))->click();
    return step("the driver button's installation answered",
                [&] { return boxes->titles.mid(before).contains(title); })
           && screenshots->save(window, QStringLiteral("driver"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Identity and resources are set up before any settings or window exist.
    app::setIdentity();
    initResources();
    // The window keeps its record under the home folder: each run gets a
    // home of its own, so that the record view shows this walk alone.
    QTemporaryDir home;
    // Set before the window is built, so its record is kept in this run's temporary home and
    // removed with it.
    qputenv("HOME", QFile::encodeName(home.path()));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The K715 main window against a simulated device and catalogue."));
    parser.addHelpOption();
    // Takes a directory value; its presence alone also starts the walk.
    const QCommandLineOption screenshots(QStringLiteral("screenshots"),
                                         QStringLiteral("Save PNGs of each step to <dir> and exit."),
                                         QStringLiteral("dir"));
    const QCommandLineOption autoplay(QStringLiteral("autoplay"),
                                      QStringLiteral("Connect, upgrade the firmware and use the camera and WiFi tools unattended."));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Force the dark theme."));
    const QCommandLineOption chinese(QStringLiteral("chinese"), QStringLiteral("Show the Chinese interface."));
    parser.addOptions({screenshots, autoplay, dark, chinese});
    parser.process(application);

    // The look asked for, whatever this machine's own colour scheme.
    overrideColorScheme(parser.isSet(dark) ? ColorScheme::Dark : ColorScheme::Light);
    if (parser.isSet(dark)) {
        application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        application.setPalette(darkPalette());
    }
    // The demo keeps its language choice away from the operator's settings.
    QStandardPaths::setTestModeEnabled(true);
    // Set after test mode is on, so the language choice is stored apart from the operator's own
    // settings.
    LanguageManager::instance()->setLanguage(parser.isSet(chinese) ? LanguageManager::Chinese
                                                                   : LanguageManager::English);

    DeviceSimulator device;
    // A copy is edited and handed back before plug(), so the device answers with the bench camera
    // and WiFi from its first connection.
    DeviceProfile profile = device.profile();
    walk::fitBenchCamera(profile.camera);
    if (!walk::fitBenchWifi(profile.wifi)) {
        std::fprintf(stderr, "FAIL  the simulator refused the WiFi profile\n");
        return 2;
    }
    device.setProfile(profile);
    if (!device.plug()) {
        std::fprintf(stderr, "FAIL  no pseudo-terminal for the simulated device\n");
        return 2;
    }
    // The serial manager lists the simulator's pseudo-terminal as though it were a plugged USB
    // port.
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());

    // The catalogue offers a newer image than the device runs.
    CatalogueServer catalogue;
    if (!catalogue.start()) {
        std::fprintf(stderr, "FAIL  cannot start the local firmware catalogue\n");
        return 2;
    }
    // A 64 KiB valid image carrying kNewVersion, served under this path and advertised as release
    // 1.2.4 with English and Chinese notes.
    catalogue.setImage(QStringLiteral("/firmware/VK_K715.bin"),
                       firmwareimages::validImage(64 * 1024, kNewVersion));
    catalogue.setRecord(QStringLiteral("1.2.4"), catalogue.urlFor(QStringLiteral("/firmware/VK_K715.bin")),
                        QStringLiteral("Faster start-up; camera link fixes."),
                        QStringLiteral("启动更快；修复摄像头连接问题。"));

    // The release repository, where the application looks for its own updates.
    ReleaseServer releases;
    if (!releases.start()) {
        std::fprintf(stderr, "FAIL  cannot start the local release repository\n");
        return 2;
    }
    walk::publishRunningVersion(&releases);
    // Pointed at the local repository before the window is built.
    GitHubUpdateProvider::setDefaultApiBase(releases.baseUrl());

    MainWindow window;
    // The window's device service is found among its children and sent to the local catalogue.
    window.findChild<DeviceService *>()->setCatalogueUrl(catalogue.queryUrl());
    window.show();

    // --screenshots without --autoplay walks only the connection; every later walk also needs
    // --autoplay.
    const bool walking = parser.isSet(autoplay) || parser.isSet(screenshots);
    if (!walking) {
        std::printf("simulated K715 on %s (%s)\n", qPrintable(device.portPath()),
                    qPrintable(device.usbSerialNumber()));
        std::fflush(stdout);
        // Interactive use: the port path and USB serial number are printed and the event loop runs
        // until the window closes.
        return application.exec();
    }

    const QString directory = parser.value(screenshots);
    if (!directory.isEmpty() && !QDir().mkpath(directory)) {
        std::fprintf(stderr, "FAIL  cannot create %s\n", qPrintable(directory));
        return 2;
    }
    Screenshots shots(directory);
    BoxResponder boxes(&shots);
    // The camera tool's saved test data lands beside the screenshots.
    QTemporaryDir scratch;
    // Without a screenshot directory the saved camera data goes to a temporary folder removed at
    // exit.
    const QString dataDirectory = directory.isEmpty() ? scratch.path() : directory;
    // Each walk runs only if every walk before it succeeded, in a fixed order that starts from the
    // connected device.
    bool ok = walkConnection(&window, &device, &shots);
    if (ok && parser.isSet(autoplay))
        ok = walkUpgrade(&window, &device, &shots, &boxes);
    if (ok && parser.isSet(autoplay))
        ok = walk::walkCamera(&window, &device, &shots, &boxes, dataDirectory);
    if (ok && parser.isSet(autoplay))
        ok = walk::walkWifi(&window, &device, &shots, &boxes);
    if (ok && parser.isSet(autoplay))
        ok = walk::walkUpdate(&window, &releases, &shots, &boxes);
    if (ok && parser.isSet(autoplay))
        ok = walkDriver(&window, &shots, &boxes);
    if (ok && parser.isSet(autoplay))
        ok = walk::walkRecord(&window, &shots);
    if (!ok) {
        // What the operator would have read, to tell where it went wrong.
        std::fprintf(stderr, "--- log\n%s\n---\n",
                     qPrintable(window.findChild<QTextEdit *>(QStringLiteral("txtLog"))->toPlainText()));
    }
    std::printf("%s\n", ok ? "walk complete" : "walk failed");
    std::fflush(stdout);
    // With a screenshot directory the process exits with the verdict; autoplay alone leaves the
    // window open afterwards.
    if (!directory.isEmpty())
        return ok ? 0 : 1;
    return application.exec();
}
