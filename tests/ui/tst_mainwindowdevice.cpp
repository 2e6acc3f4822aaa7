// The main window's reactions to the device: connecting and losing it, the
// port list, the firmware catalogue's question, and the upgrade's dialog and
// course as the window sees them.

#include "boxanswerer.h"
#include "catalogueserver.h"
#include "controllerrig.h"
#include "core/device/deviceservice.h"
#include "core/device/versiontext.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "mainwindowrig.h"
#include "probe.h"
#include "simulatedports.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <algorithm>

class TestMainWindowDevice : public QObject
{
    Q_OBJECT

private slots:
    void catalogueAnswerForAGoneDeviceIsDropped();
    void upgradeCourseComesFromTheController();
    void languageSwitchKeepsTheDialogOfARunningUpgrade();
    void initTestCase();
    void cleanup();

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
    void openQuestionFollowsTheLanguage();
    void firmwareNotesFollowTheLanguage_data();
    void firmwareNotesFollowTheLanguage();

private:
    void connectTo(MainWindow &window, DeviceSimulator &device);
};

void TestMainWindowDevice::initTestCase()
{
    prepareWindowTests();
}

void TestMainWindowDevice::cleanup()
{
    SerialManager::setPortLister({});
    LanguageManager::instance()->switchToEnglish();
}

void TestMainWindowDevice::connectTo(MainWindow &window, DeviceSimulator &device)
{
    auto *ports = window.findChild<QComboBox *>("cbPorts");
    const int index = ports->findText("K715 (" + device.portName() + ")");
    QVERIFY(index >= 0);
    ports->setCurrentIndex(index);
    window.findChild<QPushButton *>("btnConnect")->click();
}

void TestMainWindowDevice::connectShowsTheDevice()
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

void TestMainWindowDevice::unplugShowsOneErrorAndTheDisconnectedLook()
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

void TestMainWindowDevice::portListChangeKeepsSelection()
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

void TestMainWindowDevice::connectOpensTheListedName_data()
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
void TestMainWindowDevice::connectOpensTheListedName()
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

} // namespace

// The whole upgrade from the window's question: after the device is back,
// the window asks it for its version, logs it and asks the catalogue once,
// as after any connection; the upgrade's own check asks for itself.
void TestMainWindowDevice::upgradeAsksTheWindowsQuestionsOnce()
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

void TestMainWindowDevice::firmwareQuestion_data()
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

void TestMainWindowDevice::firmwareQuestion()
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

void TestMainWindowDevice::noQuestionWhileUpgradeDialogIsOpen()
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

void TestMainWindowDevice::disconnectKeepsTheUpgradeDialog()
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

void TestMainWindowDevice::openQuestionFollowsTheLanguage()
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

void TestMainWindowDevice::firmwareNotesFollowTheLanguage_data()
{
    QTest::addColumn<bool>("startChinese");
    QTest::newRow("window built in English") << false;
    QTest::newRow("window built in Chinese") << true;
}

// The window tells the device side its language when it is built and at each
// switch, in time for the open question to show the catalogue's other notes.
void TestMainWindowDevice::firmwareNotesFollowTheLanguage()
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
void TestMainWindowDevice::catalogueAnswerForAGoneDeviceIsDropped()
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
void TestMainWindowDevice::upgradeCourseComesFromTheController()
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
void TestMainWindowDevice::languageSwitchKeepsTheDialogOfARunningUpgrade()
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

QTEST_MAIN(TestMainWindowDevice)
#include "tst_mainwindowdevice.moc"
