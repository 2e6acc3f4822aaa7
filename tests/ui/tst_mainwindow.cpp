#include "boxanswerer.h"
#include "catalogueserver.h"
#include "controllerrig.h"
#include "core/app/application.h"
#include "core/camera/cameracontroller.h"
#include "core/device/deviceservice.h"
#include "core/device/firmwarecatalogue.h"
#include "core/device/versiontext.h"
#include "core/driver/driverinstaller.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/platform/platform.h"
#include "core/serial/serialmanager.h"
#include "core/update/updateprovider.h"
#include "devicesimulator.h"
#include "probe.h"
#include "simulatedports.h"
#include "ui/camera/cameradialog.h"
#include "ui/common/logview.h"
#include "ui/wifi/wifisettingsdialog.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"
#include "ui/window/resources.h"
#include "ui/window/textrules.h"

#include <QComboBox>
#include <QFileDialog>
#include <QPointer>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void catalogueAnswerForAGoneDeviceIsDropped();
    void upgradeCourseComesFromTheController();
    void languageSwitchKeepsTheDialogOfARunningUpgrade();
    void initTestCase();
    void cleanup();

    void stripVersion_data();
    void stripVersion();
    void portIdentity_data();
    void portIdentity();

    void logParagraphs();
    void logFormats();
    void logKeepsItsMostRecentParagraphs();
    void maskFollowsMaximisation();
    void closingRemovesDebugFile();

    void connectShowsTheDevice();
    void unplugShowsOneErrorAndTheDisconnectedLook();
    void portListChangeKeepsSelection();
    void connectOpensTheListedName_data();
    void connectOpensTheListedName();
    void firmwareQuestion_data();
    void firmwareQuestion();
    void noQuestionWhileUpgradeDialogIsOpen();
    void upgradeAsksTheWindowsQuestionsOnce();
    void disconnectKeepsTheUpgradeDialog();
    void languageSwitch();
    void openQuestionFollowsTheLanguage();
    void firmwareNotesFollowTheLanguage_data();
    void firmwareNotesFollowTheLanguage();
    void cameraDialogGoes_data();
    void cameraDialogGoes();
    void wifiDialogGoes_data();
    void wifiDialogGoes();
    void driverButtonFollowsTheDriver();

private:
    static QString text(MainWindow &window, const char *label)
    {
        return window.findChild<QLabel *>(QLatin1String(label))->text();
    }
    static QString state(MainWindow &window, const char *button)
    {
        return window.findChild<QPushButton *>(QLatin1String(button))->property("state").toString();
    }
    static QTextDocument *log(MainWindow &window)
    {
        return window.findChild<QTextEdit *>(QStringLiteral("txtLog"))->document();
    }
    void connectTo(MainWindow &window, DeviceSimulator &device);
};

void TestMainWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    app::setIdentity();
    initResources();
    LanguageManager::instance()->switchToEnglish();
    // Nothing leaves this machine: the windows' first update check and a
    // firmware check without a catalogue of the test's own go where nothing
    // listens, and find nothing.
    GitHubUpdateProvider::setDefaultApiBase(QStringLiteral("http://127.0.0.1:1"));
    FirmwareCatalogue::setDefaultCatalogueUrl(QStringLiteral("http://127.0.0.1:1/query"));
}

void TestMainWindow::cleanup()
{
    SerialManager::setPortLister({});
    LanguageManager::instance()->switchToEnglish();
}

void TestMainWindow::stripVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("word in front") << "version1.2.3" << "1.2.3";
    QTest::newRow("device line") << "VK_M_K715_version1.0.3" << "1.0.3";
    QTest::newRow("no word") << "1.2.3" << "1.2.3";
    QTest::newRow("case-sensitive") << "Version1.2" << "Version1.2";
    QTest::newRow("first occurrence") << "version1version2" << "1version2";
}

void TestMainWindow::stripVersion()
{
    QFETCH(QString, version);
    QFETCH(QString, stripped);
    QCOMPARE(::stripVersion(version), stripped);
}

void TestMainWindow::portIdentity_data()
{
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("serial");
    QTest::newRow("device") << "NORV_K715_000123" << "K715" << "000123";
    QTest::newRow("rest keeps its underscores") << "NORV_K7_00_1" << "K7" << "00_1";
    QTest::newRow("no second underscore") << "NORV_K715" << "K715" << "-";
    QTest::newRow("other number") << "ABC" << "K715" << "-";
    QTest::newRow("none") << "" << "-" << "-";
}

void TestMainWindow::portIdentity()
{
    QFETCH(QString, serialNumber);
    QFETCH(QString, name);
    QFETCH(QString, serial);
    const PortIdentity identity = portIdentityFromSerialNumber(serialNumber);
    QCOMPARE(identity.name, name);
    QCOMPARE(identity.serial, serial);
}

void TestMainWindow::logParagraphs()
{
    MainWindow window;
    const QRegularExpression stamped("^\\[\\d\\d:\\d\\d:\\d\\d\\]: ");

    window.mainLogSlot("first");
    QCOMPARE(log(window)->blockCount(), 1);
    QVERIFY(stamped.match(log(window)->firstBlock().text()).hasMatch());
    QVERIFY(log(window)->firstBlock().text().endsWith("]: first"));

    window.mainLogSlot(" more", QColor(), false, false, false);
    QCOMPARE(log(window)->blockCount(), 1);
    QVERIFY(log(window)->lastBlock().text().endsWith("]: first more"));

    window.mainLogSlot("no stamp", QColor(), false, false, true);
    QCOMPARE(log(window)->blockCount(), 2);
    QCOMPARE(log(window)->lastBlock().text(), "no stamp");

    window.mainLogSlot("plain", QColor(), false, true, false);
    QCOMPARE(log(window)->blockCount(), 3);
    QCOMPARE(log(window)->lastBlock().text(), "plain");
}

// A log that runs for days keeps its newest paragraphs and no undo history.
void TestMainWindow::logKeepsItsMostRecentParagraphs()
{
    QTextEdit log;
    const auto append = [&log](int line) {
        appendLogText(&log, QString::number(line), QColor(), false, true, false);
    };
    constexpr int kFull = MaxLogParagraphs + LogTrimParagraphs;
    for (int i = 0; i < kFull - 1; ++i)
        append(i);
    QCOMPARE(log.document()->blockCount(), kFull - 1);
    QCOMPARE(log.document()->firstBlock().text(), "0");

    // The next line fills it: the oldest paragraphs go together.
    append(kFull - 1);
    QCOMPARE(log.document()->blockCount(), MaxLogParagraphs);
    QCOMPARE(log.document()->firstBlock().text(), QString::number(LogTrimParagraphs));
    QCOMPARE(log.document()->lastBlock().text(), QString::number(kFull - 1));
    QCOMPARE(log.textCursor().position(), log.document()->characterCount() - 1);
    QVERIFY(!log.document()->isUndoRedoEnabled());
}

// The time stamp keeps the log's own format; only the text is coloured or bold.
void TestMainWindow::logFormats()
{
    MainWindow window;
    window.mainLogSlot("x", Qt::red, true);
    window.mainLogSlot("y");

    const auto fragments = [](const QTextBlock &block) {
        QList<QTextFragment> list;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            list.append(it.fragment());
        return list;
    };
    const QList<QTextFragment> first = fragments(log(window)->firstBlock());
    QCOMPARE(first.size(), 2);
    QCOMPARE(first.at(1).text(), "x");
    QCOMPARE(first.at(1).charFormat().foreground().color(), QColor(Qt::red));
    QCOMPARE(first.at(1).charFormat().fontWeight(), int(QFont::Bold));
    QVERIFY(first.at(0).charFormat().fontWeight() != int(QFont::Bold));
    QCOMPARE(first.at(0).charFormat().foreground().style(), Qt::NoBrush);

    const QList<QTextFragment> second = fragments(log(window)->lastBlock());
    // Time stamp and text share the default format, so they make one fragment.
    QVERIFY(second.last().text().endsWith("]: y"));
    QCOMPARE(second.last().charFormat().foreground().style(), Qt::NoBrush);
    QVERIFY(second.last().charFormat().fontWeight() != int(QFont::Bold));
}

void TestMainWindow::maskFollowsMaximisation()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!window.mask().isEmpty());
    QVERIFY(!window.mask().contains(QPoint(0, 0)));
    QVERIFY(window.mask().contains(QPoint(window.width() / 2, window.height() / 2)));

    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    QTRY_VERIFY(window.mask().isEmpty());

    window.showNormal();
    QTRY_VERIFY(!window.mask().isEmpty());
    QVERIFY(!window.mask().contains(QPoint(0, 0)));
}

void TestMainWindow::closingRemovesDebugFile()
{
    QFile file(app::debugFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    MainWindow window;
    window.show();
    QVERIFY(window.close());
    QVERIFY(!QFileInfo::exists(app::debugFilePath()));
}

void TestMainWindow::connectTo(MainWindow &window, DeviceSimulator &device)
{
    auto *ports = window.findChild<QComboBox *>("cbPorts");
    const int index = ports->findText("K715 (" + device.portName() + ")");
    QVERIFY(index >= 0);
    ports->setCurrentIndex(index);
    window.findChild<QPushButton *>("btnConnect")->click();
}

void TestMainWindow::connectShowsTheDevice()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    CatalogueServer catalogue;
    QVERIFY(catalogue.start());
    MainWindow window;
    window.findChild<DeviceService *>()->setCatalogueUrl(catalogue.queryUrl());
    QCOMPARE(state(window, "btnConnect"), "active");
    QCOMPARE(state(window, "btnDisconnect"), "inactive");

    connectTo(window, device);
    // At once, from the USB serial number.
    QCOMPARE(text(window, "lblStatus"), "Connected");
    QCOMPARE(text(window, "lblDeviceName"), "K715");
    QCOMPARE(text(window, "lblSerialNumber"), "000123");
    QCOMPARE(state(window, "btnConnect"), "inactive");
    QCOMPARE(state(window, "btnDisconnect"), "active");
    QVERIFY(!window.findChild<QComboBox *>("cbPorts")->isEnabled());
    QTRY_VERIFY(device.received().startsWith("VK_Dev_ID"));

    // Then the replies: the CPU identifier replaces the serial, the version follows.
    QTRY_COMPARE(text(window, "lblSerialNumber"),
                 QString::fromLatin1(device.profile().cpuId.toHex()).toUpper());
    QTRY_COMPARE(text(window, "lblDeviceVersion"), "V" + device.profile().softVersion);
    QVERIFY(log(window)->toPlainText().contains("Firmware version: " + device.profile().softVersion));

    // The version starts the automatic firmware check: identity, then the catalogue.
    QTRY_COMPARE(device.received(), QByteArray("VK_Dev_IDVK_versionVK_identity"));
    QTRY_COMPARE(catalogue.requests().size(), 1);
    QCOMPARE(catalogue.requests().first().body, R"({"fileName":["VK_K715"],"isList":true,"limit":true})");
    // One version asked, one version shown: by the time a probe has been
    // there and back, any second request and its answer would have been too.
    QVERIFY(probe::roundTrip(*window.findChild<SerialManager *>(), device));
    QCOMPARE(device.received(), "VK_Dev_IDVK_versionVK_identity" + probe::outLine());
    QCOMPARE(log(window)->toPlainText().count("Firmware version: "), 1);
}

void TestMainWindow::unplugShowsOneErrorAndTheDisconnectedLook()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    MainWindow window;
    connectTo(window, device);
    QTRY_VERIFY(text(window, "lblDeviceVersion") != "-");

    device.unplug();
    QTRY_COMPARE(text(window, "lblStatus"), "Not Connected");
    QCOMPARE(state(window, "btnConnect"), "active");
    QCOMPARE(state(window, "btnDisconnect"), "inactive");
    QVERIFY(window.findChild<QComboBox *>("cbPorts")->isEnabled());
    for (const char *label : {"lblDeviceName", "lblSerialNumber", "lblDeviceVersion"})
        QCOMPARE(text(window, label), "-");
    QCOMPARE(window.findChild<QLabel *>("lblStatus")->styleSheet(), "color: red");

    // A port that went on reporting the loss would do so until the device is
    // back: the error stays the only one through a new connection.
    QVERIFY(device.plug());
    QVERIFY(QMetaObject::invokeMethod(window.findChild<SerialManager *>(), "onPollPorts"));
    connectTo(window, device);
    QTRY_VERIFY(text(window, "lblDeviceVersion") != "-");
    QCOMPARE(log(window)->toPlainText().count("]: Error: "), 1);
}

void TestMainWindow::portListChangeKeepsSelection()
{
    DeviceSimulator first;
    DeviceSimulator second;
    second.setSerial("000456");
    QVERIFY(first.plug());
    QVERIFY(second.plug());
    SimulatedPorts ports{&first, &second};
    SerialManager::setPortLister(ports.lister());
    MainWindow window;
    auto *combo = window.findChild<QComboBox *>("cbPorts");
    auto *manager = window.findChild<SerialManager *>();
    QCOMPARE(combo->count(), 2);
    combo->setCurrentIndex(1);
    const QString selected = combo->currentText();

    DeviceSimulator third;
    third.setSerial("000789");
    QVERIFY(third.plug());
    SerialManager::setPortLister(SimulatedPorts{&third, &first, &second}.lister());
    QMetaObject::invokeMethod(manager, "onPollPorts");
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentText(), selected);

    // Gone from the list: the first entry is selected.
    SerialManager::setPortLister(SimulatedPorts{&third, &first}.lister());
    QMetaObject::invokeMethod(manager, "onPollPorts");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentIndex(), 0);
}

void TestMainWindow::connectOpensTheListedName_data()
{
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QString>("model");
    // "K7(15) (pts/N)" reads back as "15) (pts/N" by its parentheses.
    QTest::newRow("model with parentheses") << "NORV_K7(15)_000123" << false << "K7(15)";
    QTest::newRow("system name with parentheses") << "NORV_K715_000123" << true << "K715";
}

// The entry's text is for the operator; the port opened, and the one selected
// again after an upgrade, is the system name the lister gave.
void TestMainWindow::connectOpensTheListedName()
{
    QFETCH(QString, serialNumber);
    QFETCH(bool, linked);
    QFETCH(QString, model);

    DeviceSimulator device;
    QVERIFY(device.plug());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString name = device.portName();
    if (linked) {
        name = dir.filePath("tty(K715)(1)");
        QVERIFY(QFile::link(device.portPath(), name));
    }
    const QList<PortEntry> ports{{"ttyDecoy0", "NORV_K715_000999"}, {name, serialNumber}};
    SerialManager::setPortLister([ports] { return ports; });

    MainWindow window;
    auto *combo = window.findChild<QComboBox *>("cbPorts");
    auto *manager = window.findChild<SerialManager *>();
    QCOMPARE(combo->count(), 2);
    combo->setCurrentIndex(1);
    QCOMPARE(combo->currentText(), model + " (" + name + ")");
    window.findChild<QPushButton *>("btnConnect")->click();

    QVERIFY(manager->isOpen());
    QCOMPARE(manager->portName(), name);
    QCOMPARE(text(window, "lblDeviceName"), model);
    QTRY_VERIFY(device.received().startsWith("VK_Dev_ID"));

    QVERIFY(QMetaObject::invokeMethod(&window, "onFirmwareReconnected", Q_ARG(QString, name)));
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(combo->currentData().toString(), name);
}

namespace {

// A catalogue answer that asks the operator whatever the device runs: boxes
// come in the order their answers do.
const QString kNewerFirmware = QStringLiteral("Latest:  V99.9.9");

void askForNewerFirmware(DeviceService *service)
{
    emit service->firmwareCheckResult(0, "99.9.9", "http://h/newer.bin", "notes");
}

// The window with a simulated device's port open, as after Connect: answers
// from the firmware catalogue are for a device that is there.
struct ConnectedWindow
{
    ConnectedWindow()
    {
        device.plug();
        SerialManager::setPortLister(SimulatedPorts{&device}.lister());
        opened = window.findChild<SerialManager *>()->openPort(device.portName(), SerialManager::DeviceBaudRate);
    }
    ~ConnectedWindow() { SerialManager::setPortLister({}); }

    DeviceSimulator device;
    MainWindow window;
    bool opened = false;
};

} // namespace

// The whole upgrade from the window's question: after the device is back,
// the window asks it for its version, logs it and asks the catalogue once,
// as after any connection; the upgrade's own check asks for itself.
void TestMainWindow::upgradeAsksTheWindowsQuestionsOnce()
{
    DeviceProfile profile;
    profile.restartVanishMs = 10;
    profile.restartReturnMs = 50;
    DeviceSimulator device(profile);
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    CatalogueServer catalogue;
    QVERIFY(catalogue.start());
    catalogue.setImage("/fw/new.bin", ControllerRig::signedImage(4352, "VK_M_K715_version1.2.0"));
    catalogue.setRecord("1.2.0", catalogue.urlFor("/fw/new.bin"), "notes", "说明");
    MainWindow window;
    window.findChild<DeviceService *>()->setCatalogueUrl(catalogue.queryUrl());
    auto *controller = window.findChild<FirmwareController *>();
    BoxAnswerer boxes({QMessageBox::Yes});

    connectTo(window, device);
    // The operator says Yes; the upgrade's waits are let run out at once.
    const auto confirmed = [controller] {
        for (const char *wait : {"searchDelayTimer", "portSettleTimer", "bootStartTimer"}) {
            if (QTimer *timer = controller->findChild<QTimer *>(QLatin1String(wait)); timer->isActive())
                fireTimer(timer);
        }
        return controller->state() == FirmwareController::State::Confirmed;
    };
    QTRY_VERIFY_WITH_TIMEOUT(confirmed(), 30000);
    QTRY_VERIFY(boxes.find("Upgrade Success"));
    // The catalogue, asked once the upgrade had its verdict, finds nothing new.
    const auto queries = [&catalogue] {
        int count = 0;
        for (const HttpStandIn::Request &request : catalogue.requests())
            count += request.method == "POST";
        return count;
    };
    QTRY_COMPARE(queries(), 2);
    // Asked: at the first connection, by the upgrade on its way (the
    // application, the bootloader), by its check, and by the window again.
    QTRY_COMPARE(device.commandLog().count("VK_version"), 5);
    QVERIFY(probe::roundTrip(*window.findChild<SerialManager *>(), device));
    QVERIFY(probe::toServer(catalogue));
    QCOMPARE(queries(), 2);

    const QString log = window.findChild<QTextEdit *>("txtLog")->toPlainText();
    QCOMPARE(log.count("Firmware version: "), 2);
    QVERIFY(log.contains("Firmware version: 1.0.3"));
    QVERIFY(log.contains("Firmware version: 1.2.0"));
    QCOMPARE(std::count_if(boxes.seen.cbegin(), boxes.seen.cend(),
                           [](const SeenBox &box) { return box.title == "Firmware Update"; }),
             1);
    QCOMPARE(text(window, "lblDeviceVersion"), "V1.2.0");
}

void TestMainWindow::firmwareQuestion_data()
{
    QTest::addColumn<QString>("deviceVersion");
    QTest::addColumn<QString>("catalogueVersion");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("asked");

    QTest::newRow("newer firmware") << "version1.2.3" << "1.2.4" << 0 << "http://h/f.bin" << true;
    QTest::newRow("same version") << "version1.2.3" << "1.2.3" << 0 << "http://h/f.bin" << false;
    QTest::newRow("same version, other case") << "VK_M_K715_version1.2.3a" << "1.2.3A" << 0
                                              << "http://h/f.bin" << false;
    QTest::newRow("bare device version") << "1.2.3" << "1.2.4" << 0 << "http://h/f.bin" << true;
    QTest::newRow("failed check") << "version1.2.3" << "1.2.4" << 500 << "http://h/f.bin" << false;
    QTest::newRow("no address") << "version1.2.3" << "1.2.4" << 0 << "" << false;
}

void TestMainWindow::firmwareQuestion()
{
    QFETCH(QString, deviceVersion);
    QFETCH(QString, catalogueVersion);
    QFETCH(int, code);
    QFETCH(QString, url);
    QFETCH(bool, asked);

    ConnectedWindow connected;
    QVERIFY(connected.opened);
    MainWindow &window = connected.window;
    auto *service = window.findChild<DeviceService *>();
    emit service->deviceVersionReceived(deviceVersion);
    QCOMPARE(text(window, "lblDeviceVersion"), "V" + ::stripVersion(deviceVersion));

    BoxAnswerer boxes({QMessageBox::No});
    emit service->firmwareCheckResult(code, catalogueVersion, url, "notes");
    QCOMPARE(window.findChild<QPushButton *>("btnFirmwareUpgrade")->icon().isNull(), !asked);
    // A question that must come follows any this answer asked.
    askForNewerFirmware(service);
    QTRY_VERIFY(!boxes.seen.isEmpty() && boxes.seen.last().text.contains(kNewerFirmware));
    QCOMPARE(boxes.seen.size(), asked ? 2 : 1);
    if (asked) {
        QCOMPARE(boxes.seen.first().title, "Firmware Update");
        QCOMPARE(boxes.seen.first().text, "Device new firmware detected available!\n\nCurrent: V"
                                  + ::stripVersion(deviceVersion) + "\nLatest:  V" + catalogueVersion
                                  + "\n\nLog:\nnotes\n\nDo you want to upgrade?");
    }
}

void TestMainWindow::noQuestionWhileUpgradeDialogIsOpen()
{
    ConnectedWindow connected;
    QVERIFY(connected.opened);
    MainWindow &window = connected.window;
    auto *service = window.findChild<DeviceService *>();
    emit service->deviceVersionReceived("version1.2.3");
    QVERIFY(QMetaObject::invokeMethod(&window, "on_btnFirmwareUpgrade_clicked"));
    auto *dialog = window.findChild<QDialog *>("FirmwareUpgradeDialog");
    QVERIFY(dialog && dialog->isVisible());

    BoxAnswerer boxes({QMessageBox::No});
    emit service->firmwareCheckResult(0, "1.2.4", "http://h/f.bin", "notes");
    QVERIFY(!window.findChild<QPushButton *>("btnFirmwareUpgrade")->icon().isNull());
    // With the dialog gone a question must come, and it is the only one.
    dialog->close();
    askForNewerFirmware(service);
    QTRY_VERIFY(!boxes.seen.isEmpty() && boxes.seen.last().text.contains(kNewerFirmware));
    QCOMPARE(boxes.seen.size(), 1);
}

void TestMainWindow::disconnectKeepsTheUpgradeDialog()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    MainWindow window;
    connectTo(window, device);
    QVERIFY(QMetaObject::invokeMethod(&window, "on_btnFirmwareUpgrade_clicked"));
    window.findChild<QPushButton *>("btnDisconnect")->click();
    QCOMPARE(text(window, "lblStatus"), "Not Connected");
    auto *dialog = window.findChild<QDialog *>("FirmwareUpgradeDialog");
    QVERIFY(dialog && dialog->isVisible());
}

// The window title loses the maker's word after a switch; the title bar keeps
// it. Dialogs are dropped so that they are rebuilt in the new language.
void TestMainWindow::languageSwitch()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), "NORV K715 UpperComputer v1.1.7");
    QVERIFY(QMetaObject::invokeMethod(&window, "on_btnFirmwareUpgrade_clicked"));
    QPointer<QDialog> dialog = window.findChild<QDialog *>("FirmwareUpgradeDialog");
    QVERIFY(dialog);

    QComboBox *language = nullptr;
    for (QComboBox *combo : window.findChildren<QComboBox *>()) {
        if (combo->objectName() != "cbPorts")
            language = combo;
    }
    QVERIFY(language);
    QCOMPARE(language->currentIndex(), 0);
    language->setCurrentIndex(1);
    QCOMPARE(LanguageManager::instance()->currentLanguage(), 1);
    QTRY_VERIFY(dialog.isNull());
    // Qt delivers the language change event to the widgets a moment later.
    QTRY_COMPARE(window.findChild<QPushButton *>("btnConnect")->text(), "连接");
    QCOMPARE(text(window, "lblStatus"), "未连接");

    language->setCurrentIndex(0);
    QTRY_COMPARE(window.windowTitle(), "K715 UpperComputer v1.1.7");
    const QLabel *title = window.findChild<QLabel *>("titleLabel");
    QVERIFY(title);
    QCOMPARE(title->text(), "NORV K715 UpperComputer v1.1.7");
    QCOMPARE(window.findChild<QPushButton *>("btnConnect")->text(), "Connect");
}

void TestMainWindow::openQuestionFollowsTheLanguage()
{
    ConnectedWindow connected;
    QVERIFY(connected.opened);
    MainWindow &window = connected.window;
    auto *service = window.findChild<DeviceService *>();
    emit service->deviceVersionReceived("version1.2.3");

    QString titleAfterSwitch;
    QString yesAfterSwitch;
    BoxAnswerer boxes({QMessageBox::No});
    boxes.onBox = [&](QMessageBox *box) {
        LanguageManager::instance()->switchToChinese();
        titleAfterSwitch = box->windowTitle();
        yesAfterSwitch = box->button(QMessageBox::Yes)->text();
    };
    emit service->firmwareCheckResult(0, "1.2.4", "http://h/f.bin", "notes");
    LanguageManager::instance()->switchToEnglish();

    QCOMPARE(titleAfterSwitch, "固件更新");
    QCOMPARE(yesAfterSwitch, "是");
}

void TestMainWindow::firmwareNotesFollowTheLanguage_data()
{
    QTest::addColumn<bool>("startChinese");
    QTest::newRow("window built in English") << false;
    QTest::newRow("window built in Chinese") << true;
}

// The window tells the device side its language when it is built and at each
// switch, in time for the open question to show the catalogue's other notes.
void TestMainWindow::firmwareNotesFollowTheLanguage()
{
    QFETCH(bool, startChinese);
    if (startChinese)
        LanguageManager::instance()->switchToChinese();
    CatalogueServer catalogue;
    QVERIFY(catalogue.start());
    catalogue.setRecord("1.2.4", "http://h/f.bin", "fixes", "修复");
    ConnectedWindow connected;
    QVERIFY(connected.opened);
    MainWindow &window = connected.window;
    auto *service = window.findChild<DeviceService *>();
    service->setCatalogueUrl(catalogue.queryUrl());
    emit service->deviceVersionReceived("version1.2.3");

    QString before;
    QString after;
    BoxAnswerer boxes({QMessageBox::No});
    // The window's own check on connecting may ask too; the first question counts.
    boxes.onBox = [&](QMessageBox *box) {
        if (!before.isEmpty())
            return;
        before = box->text();
        if (startChinese)
            LanguageManager::instance()->switchToEnglish();
        else
            LanguageManager::instance()->switchToChinese();
        after = box->text();
    };
    service->queryFirmwareCatalogue("VK_K715");
    QTRY_VERIFY(!after.isEmpty());

    const QString english = "\nLog:\nfixes\n";
    const QString chinese = "\n修复\n";
    QVERIFY2(before.contains(startChinese ? chinese : english), qPrintable(before));
    QVERIFY2(after.contains(startChinese ? english : chinese), qPrintable(after));
}

// The device went while the catalogue was being asked: no question about it.
void TestMainWindow::catalogueAnswerForAGoneDeviceIsDropped()
{
    ConnectedWindow connected;
    QVERIFY(connected.opened);
    auto *service = connected.window.findChild<DeviceService *>();
    emit service->deviceVersionReceived("version1.2.3");
    connected.window.findChild<SerialManager *>()->closePort();

    BoxAnswerer boxes({QMessageBox::No});
    emit service->firmwareCheckResult(0, "1.2.4", "http://h/f.bin", "notes");
    QVERIFY(connected.window.findChild<QPushButton *>("btnFirmwareUpgrade")->icon().isNull());
    // With the device back a question must come, and it is the only one.
    auto *serial = connected.window.findChild<SerialManager *>();
    QVERIFY(serial->openPort(connected.device.portName(), SerialManager::DeviceBaudRate));
    emit service->deviceVersionReceived("version1.2.3");
    askForNewerFirmware(service);
    QTRY_VERIFY(!boxes.seen.isEmpty() && boxes.seen.last().text.contains(kNewerFirmware));
    QCOMPARE(boxes.seen.size(), 1);
}

// The start after an upgrade's download and the reconnection after it reach
// the window from the controller, whether or not a dialog is there.
void TestMainWindow::upgradeCourseComesFromTheController()
{
    MainWindow window;
    auto *controller = window.findChild<FirmwareController *>();
    QVERIFY(!window.findChild<QDialog *>("FirmwareUpgradeDialog"));

    BoxAnswerer boxes;
    emit controller->autoStartUpgradeRequested();
    auto *dialog = window.findChild<QDialog *>("FirmwareUpgradeDialog");
    QVERIFY(dialog && dialog->isVisible());
    // Told, not asked: the box stands open without holding anything up.
    QTRY_VERIFY(boxes.find("Upgrade failed"));
    QCOMPARE(boxes.find("Upgrade failed")->text, "Please connect device first");

    delete dialog;
    emit controller->reconnectedToSystem("pts/99");
    QVERIFY(window.findChild<QTextEdit *>("txtLog")->toPlainText().contains("Serial port connected"));

    // A verdict of two lines is two time-stamped log lines.
    emit controller->upgradeFinished(true, "Reconnected\nRuns V1.2.4.");
    const QStringList lines = window.findChild<QTextEdit *>("txtLog")->toPlainText().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(1).endsWith("]: Reconnected"));
    QVERIFY(lines.at(2).endsWith("]: Runs V1.2.4."));
}

// A language switch rebuilds an idle dialog, but one whose upgrade runs
// re-translates in place and goes on.
void TestMainWindow::languageSwitchKeepsTheDialogOfARunningUpgrade()
{
    ConnectedWindow connected;
    QVERIFY(connected.opened);
    CatalogueServer catalogue;
    QVERIFY(catalogue.start());
    catalogue.setBehaviour(CatalogueServer::Behaviour::Silent);
    auto *controller = connected.window.findChild<FirmwareController *>();
    auto *languages = connected.window.findChildren<QComboBox *>().last();

    QVERIFY(QMetaObject::invokeMethod(&connected.window, "on_btnFirmwareUpgrade_clicked"));
    QPointer<QDialog> dialog = connected.window.findChild<QDialog *>("FirmwareUpgradeDialog");
    controller->downloadNewFirmware("1.2.4", catalogue.urlFor("/fw/never.bin"));
    QVERIFY(controller->isBusy());
    languages->setCurrentIndex(1);
    QVERIFY(dialog);
    QTRY_COMPARE(dialog->windowTitle(), "固件升级");
    languages->setCurrentIndex(0);
    QVERIFY(dialog);
    QTRY_COMPARE(dialog->windowTitle(), "Firmware Upgrade");
}

// The status bar's button shows the driver's state at start, after an
// installation attempt and in the new language; a click always installs.
void TestMainWindow::driverButtonFollowsTheDriver()
{
    QTemporaryDir root; // a system without the FTDI driver, until it is "installed"
    QVERIFY(root.isValid());
    platform::standin::setSystemRoot(root.path().toStdString());
    platform::standin::setAdministrator(0);
    MainWindow window;
    auto *button = window.findChild<QPushButton *>("btnDriverStatus");
    QCOMPARE(button->text(), "Install Driver");
    QCOMPARE(button->styleSheet(), "color: orange; font-size: 11px; text-decoration: underline;");
    QVERIFY(button->isEnabled());
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);

    // Not elevated: the warning, and the state read again afterwards.
    QVERIFY(QDir().mkpath(root.filePath("sys/module/ftdi_sio")));
    BoxAnswerer boxes;
    button->click();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text,
             "Please run this application as administrator to install the driver.");
    QCOMPARE(button->text(), "Driver OK");
    QCOMPARE(button->styleSheet(), "color: green; font-size: 11px; text-decoration: underline;");

    LanguageManager::instance()->switchToChinese();
    QTRY_COMPARE(button->text(), DriverInstaller::tr("Driver OK"));
    QVERIFY(button->text() != "Driver OK");
    QCOMPARE(button->styleSheet(), "color: green; font-size: 11px; text-decoration: underline;");
    platform::standin::setSystemRoot("/");
    platform::standin::setAdministrator(-1);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"

// The camera dialog runs modally and goes when it finishes, when the device
// is lost (even in the middle of the write's own test) and on a language
// switch; the camera link goes down with it.
void TestMainWindow::cameraDialogGoes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed by the operator") << "close";
    QTest::newRow("device lost while the write waits for its test") << "unplug";
    QTest::newRow("language switch") << "language";
    // Qt's own file dialog, running its loop as the camera dialog's child.
    QTest::newRow("device lost while a file choice is open") << "file, unplug";
    QTest::newRow("language switch while a file choice is open") << "file, language";
}

void TestMainWindow::cameraDialogGoes()
{
    QFETCH(QString, how);
    ConnectedWindow connected;
    QVERIFY(connected.opened);
    DeviceProfile profile = connected.device.profile();
    profile.camera.silentOnTest = true;
    connected.device.setProfile(profile);
    MainWindow &window = connected.window;
    auto *controller = window.findChild<CameraController *>();
    QVERIFY(controller);
    BoxAnswerer boxes;

    QPointer<CameraDialog> dialog;
    QPointer<QFileDialog> fileDialog;
    bool wasModal = false;
    const auto switchLanguage = [&window] {
        QComboBox *language = nullptr;
        for (QComboBox *combo : window.findChildren<QComboBox *>()) {
            if (combo->objectName() == "cbPorts" || combo->window() != &window)
                continue;
            language = combo;
        }
        language->setCurrentIndex(1 - language->currentIndex());
    };
    QTimer::singleShot(0, &window, [&] {
        dialog = window.findChild<CameraDialog *>();
        QVERIFY(dialog);
        wasModal = QApplication::activeModalWidget() == dialog;
        controller->connectCamera();
        QVERIFY(QTest::qWaitFor([&] { return controller->isOnline(); }, 2000));
        if (how == "close") {
            dialog->close();
        } else if (how == "language") {
            switchLanguage();
        } else if (how.startsWith("file")) {
            auto *poll = new QTimer(&window);
            connect(poll, &QTimer::timeout, &window, [&, poll] {
                auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!files)
                    return;
                poll->stop();
                fileDialog = files;
                if (how == "file, unplug")
                    connected.device.unplug();
                else
                    switchLanguage();
            });
            poll->start(10);
            dialog->findChild<QPushButton *>("btnOpen")->click();
        } else {
            dialog->findChild<QLineEdit *>("txtCamSNEdit")->setText("6KBFLBQ0A320HR");
            QTimer::singleShot(100, &window, [&] { connected.device.unplug(); });
            dialog->findChild<QPushButton *>("btnAct")->click();
        }
    });
    window.findChild<QPushButton *>("btnCameraDialog")->click();
    QVERIFY(wasModal);
    QTRY_VERIFY(dialog.isNull());
    if (how.startsWith("file")) {
        // The choice ended with nothing chosen, and went with its dialog.
        QVERIFY(fileDialog.isNull());
    }
    QVERIFY(!controller->isOnline());
    QVERIFY(boxes.seen.isEmpty());
    if (how != "unplug")
        QTRY_VERIFY(!connected.device.isCameraLinked());
}

// The WiFi dialog opens without blocking the window and is shown again while
// the device stays; it goes with the device and on a language switch, and
// the next press builds a new one. Closing it stops the module's reports.
void TestMainWindow::wifiDialogGoes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("disconnect button") << "disconnect";
    QTest::newRow("device lost") << "unplug";
    QTest::newRow("language switch") << "language";
}

void TestMainWindow::wifiDialogGoes()
{
    QFETCH(QString, how);
    ConnectedWindow connected;
    QVERIFY(connected.opened);
    MainWindow &window = connected.window;
    const auto reportsOn = [&] {
        const QByteArray received = connected.device.received();
        return received.lastIndexOf("VK_wifi_hb:on") > received.lastIndexOf("VK_wifi_hb:off");
    };
    auto *button = window.findChild<QPushButton *>("btnWifiSettings");
    button->click();
    QPointer<WifiSettingsDialog> dialog = window.findChild<WifiSettingsDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QTRY_VERIFY(reportsOn());

    QVERIFY(dialog->close());
    QTRY_VERIFY(!reportsOn());
    button->click();
    QCOMPARE(window.findChildren<WifiSettingsDialog *>(), QList<WifiSettingsDialog *>{dialog.data()});
    QVERIFY(dialog->isVisible());
    QTRY_VERIFY(reportsOn());

    if (how == "disconnect") {
        window.findChild<QPushButton *>("btnDisconnect")->click();
    } else if (how == "unplug") {
        connected.device.unplug();
    } else {
        window.findChildren<QComboBox *>().last()->setCurrentIndex(1);
    }
    QTRY_VERIFY(dialog.isNull());
    if (how == "language")
        QTRY_VERIFY(!reportsOn());

    button->click();
    auto *rebuilt = window.findChild<WifiSettingsDialog *>();
    QVERIFY(rebuilt);
    QVERIFY(rebuilt->isVisible());
    QCOMPARE(rebuilt->windowTitle(), how == "language" ? QString("WiFi 设置") : QString("WiFi Settings"));
}
