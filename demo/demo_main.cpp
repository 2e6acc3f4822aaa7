// The real main window against a simulated K715 on a pseudo-terminal and a
// local firmware catalogue, with no hardware and no network. Interactive by
// default; --autoplay walks through a connection and a whole firmware
// upgrade by itself, and --screenshots saves what the windows show at each
// step and exits with the walk's verdict.

#include "catalogueserver.h"
#include "darkpalette.h"
#include "devicesimulator.h"
#include "firmwareimages.h"
#include "simulatedports.h"
#include "app/application.h"
#include "device/deviceservice.h"
#include "serial/serialmanager.h"
#include "ui/languagemanager.h"
#include "ui/mainwindow.h"
#include "ui/resources.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr int kStepTimeoutMs = 5000;
constexpr int kUpgradeStepTimeoutMs = 60000;
const QByteArray kNewVersion = "VK_M_K715_version1.2.4";

// Saves PNGs of windows when a directory was given; does nothing otherwise.
class Camera
{
public:
    explicit Camera(const QString &directory)
        : m_directory(directory)
    {
    }

    bool save(QWidget *widget, const QString &name)
    {
        if (m_directory.isEmpty() || !widget)
            return true;
        const QString path = QDir(m_directory).filePath(QStringLiteral("%1-%2.png")
                                                            .arg(++m_count, 2, 10, QLatin1Char('0'))
                                                            .arg(name));
        if (!widget->grab().save(path)) {
            std::fprintf(stderr, "FAIL  cannot write %s\n", qPrintable(path));
            return false;
        }
        std::printf("saved %s\n", qPrintable(path));
        return true;
    }

private:
    QString m_directory;
    int m_count = 0;
};

// Answers the message boxes that come up during the walk as an operator who
// wants the upgrade would: Yes to questions, OK to notes. Each box is
// photographed first and its title kept.
class BoxResponder : public QObject
{
public:
    explicit BoxResponder(Camera *camera)
        : m_camera(camera)
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxResponder::answer);
        m_timer.start(100);
    }

    QStringList titles;

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        titles << box->windowTitle();
        std::printf("box   %s\n", qPrintable(box->windowTitle()));
        m_camera->save(box, QStringLiteral("box"));
        QAbstractButton *button = box->button(QMessageBox::Yes);
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
    }

    Camera *m_camera;
    QTimer m_timer;
};

// One step: what is awaited, in words, and when it is there.
bool step(const char *what, const std::function<bool()> &done, int timeoutMs = kStepTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "FAIL  %s: not seen within %d ms\n", what, timeoutMs);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::printf("ok    %s\n", what);
    return true;
}

QString label(QWidget *window, const char *name)
{
    return window->findChild<QLabel *>(QLatin1String(name))->text();
}

bool walkConnection(MainWindow *window, DeviceSimulator *device, Camera *camera)
{
    const DeviceProfile profile = device->profile();
    auto *ports = window->findChild<QComboBox *>(QStringLiteral("cbPorts"));
    const QString entry = QStringLiteral("K715 (%1)").arg(device->portName());
    return step("window shown", [window] { return window->isVisible(); })
           && camera->save(window, QStringLiteral("started"))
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
                       return label(window, "lblSerialNumber")
                              == QString::fromLatin1(profile.cpuId.toHex()).toUpper();
                   })
           && step("firmware version",
                   [window, &profile] {
                       return label(window, "lblDeviceVersion") == QLatin1Char('V') + profile.softVersion;
                   })
           && camera->save(window, QStringLiteral("connected"));
}

bool walkUpgrade(MainWindow *window, DeviceSimulator *device, Camera *camera, BoxResponder *boxes)
{
    const auto dialog = [window] {
        return window->findChild<QDialog *>(QStringLiteral("FirmwareUpgradeDialog"));
    };
    const auto progress = [dialog] {
        const auto bars = dialog()->findChildren<QProgressBar *>();
        int highest = 0;
        for (const QProgressBar *bar : bars)
            highest = std::max(highest, bar->value());
        return highest;
    };
    const QString firstPort = device->portName();
    QString bootPort;
    return step("new firmware offered and accepted",
                [boxes] {
                    return boxes->titles.contains(
                        QCoreApplication::translate("MainWindow", "Firmware Update"));
                })
           && step("upgrade dialog open", [dialog] { return dialog() && dialog()->isVisible(); })
           && camera->save(dialog(), QStringLiteral("upgrade-dialog"))
           && step("device rebooted into its bootloader on another port",
                   [device, &bootPort, firstPort] {
                       bootPort = device->portName();
                       return device->mode() == DeviceSimulator::Mode::Bootloader
                              && device->isPlugged() && bootPort != firstPort;
                   },
                   kUpgradeStepTimeoutMs)
           && step("image transferring", [progress] { return progress() > 0; }, kUpgradeStepTimeoutMs)
           && camera->save(dialog(), QStringLiteral("transferring"))
           && step("device back in its application on another port",
                   [device, &bootPort] {
                       return device->mode() == DeviceSimulator::Mode::Application
                              && device->isPlugged() && device->portName() != bootPort;
                   },
                   kUpgradeStepTimeoutMs)
           && camera->save(dialog(), QStringLiteral("upgraded"))
           && step("main window shows the device again with the new version",
                   [window] {
                       return label(window, "lblStatus")
                                  == QCoreApplication::translate("MainWindow", "Connected")
                              && label(window, "lblDeviceVersion") == QStringLiteral("V1.2.4");
                   },
                   kUpgradeStepTimeoutMs)
           && camera->save(window, QStringLiteral("reconnected"))
           && step("the device confirms it runs the new firmware",
                   [dialog] {
                       return label(dialog(), "lblStatus")
                              == QCoreApplication::translate("FirmwareUpgradeDialog", "Upgrade confirmed: V%1")
                                     .arg(QStringLiteral("1.2.4"));
                   },
                   kUpgradeStepTimeoutMs)
           && camera->save(dialog(), QStringLiteral("confirmed"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::setIdentity();
    initResources();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The K715 main window against a simulated device and catalogue."));
    parser.addHelpOption();
    const QCommandLineOption screenshots(QStringLiteral("screenshots"),
                                         QStringLiteral("Save PNGs of each step to <dir> and exit."),
                                         QStringLiteral("dir"));
    const QCommandLineOption autoplay(QStringLiteral("autoplay"),
                                      QStringLiteral("Connect and upgrade the firmware unattended."));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Force the dark theme."));
    const QCommandLineOption chinese(QStringLiteral("chinese"), QStringLiteral("Show the Chinese interface."));
    parser.addOptions({screenshots, autoplay, dark, chinese});
    parser.process(application);

    if (parser.isSet(dark)) {
        application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        application.setPalette(darkPalette());
    }
    // The demo keeps its language choice away from the operator's settings.
    QStandardPaths::setTestModeEnabled(true);
    LanguageManager::instance()->setLanguage(parser.isSet(chinese) ? LanguageManager::Chinese
                                                                   : LanguageManager::English);

    DeviceSimulator device;
    if (!device.plug()) {
        std::fprintf(stderr, "FAIL  no pseudo-terminal for the simulated device\n");
        return 2;
    }
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());

    // The catalogue offers a newer image than the device runs.
    CatalogueServer catalogue;
    if (!catalogue.start()) {
        std::fprintf(stderr, "FAIL  cannot start the local firmware catalogue\n");
        return 2;
    }
    catalogue.setImage(QStringLiteral("/firmware/VK_K715.bin"),
                       firmwareimages::validImage(64 * 1024, kNewVersion));
    catalogue.setRecord(QStringLiteral("1.2.4"), catalogue.urlFor(QStringLiteral("/firmware/VK_K715.bin")),
                        QStringLiteral("Faster start-up; camera link fixes."),
                        QStringLiteral("启动更快；修复摄像头连接问题。"));

    MainWindow window;
    window.findChild<DeviceService *>()->setCatalogueUrl(catalogue.queryUrl());
    window.show();

    const bool walking = parser.isSet(autoplay) || parser.isSet(screenshots);
    if (!walking) {
        std::printf("simulated K715 on %s (%s)\n", qPrintable(device.portPath()),
                    qPrintable(device.usbSerialNumber()));
        std::fflush(stdout);
        return application.exec();
    }

    const QString directory = parser.value(screenshots);
    if (!directory.isEmpty() && !QDir().mkpath(directory)) {
        std::fprintf(stderr, "FAIL  cannot create %s\n", qPrintable(directory));
        return 2;
    }
    Camera camera(directory);
    BoxResponder boxes(&camera);
    bool ok = walkConnection(&window, &device, &camera);
    if (ok && parser.isSet(autoplay))
        ok = walkUpgrade(&window, &device, &camera, &boxes);
    if (!ok) {
        // What the operator would have read, to tell where it went wrong.
        std::fprintf(stderr, "--- log\n%s\n---\n",
                     qPrintable(window.findChild<QTextEdit *>(QStringLiteral("txtLog"))->toPlainText()));
    }
    std::printf("%s\n", ok ? "walk complete" : "walk failed");
    std::fflush(stdout);
    if (!directory.isEmpty())
        return ok ? 0 : 1;
    return application.exec();
}
