// The firmware upgrade dialog's workflow: Start, the boxes the controller's
// reports open, Cancel and Close during an upgrade, a dialog deleted under
// its box, and a whole catalogue upgrade over a simulated device.

#include "boxanswerer.h"
#include "catalogueserver.h"
#include "controllerrig.h"
#include "core/app/application.h"
#include "core/common/debugflags.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "firmwareimages.h"
#include "simulatedports.h"
#include "ui/firmware/firmwareupgradedialog.h"
#include "ui/window/resources.h"
#include "upgradedialogrig.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using StandardButton = QMessageBox::StandardButton;

namespace {

// Serial, network and device-restart steps take longer than QTRY's default wait, so those checks
// get 15 s.
constexpr int kUpgradeWaitMs = 15000;

} // namespace

class TestUpgradeDialogWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void start_data();
    void start();
    void boxes_data();
    void boxes();
    void cancelAsksOnlyDuringAnUpgrade_data();
    void cancelAsksOnlyDuringAnUpgrade();
    void closeDuringAnUpgradeWarns_data();
    void closeDuringAnUpgradeWarns();
    void deletedWhileABoxIsOpen_data();
    void deletedWhileABoxIsOpen();
    void catalogueUpgradeThenReconnection_data();
    void catalogueUpgradeThenReconnection();

private:
    // Starts an upgrade on a simulated device that runs its application
    // firmware; the reboot and port search keep it going for seconds.
    void startRunningUpgrade(UpgradeDialogRig &rig, DeviceSimulator &device);

    // This folder lives for the whole test case, which keeps TMPDIR and the written image files
    // valid.
    std::unique_ptr<QTemporaryDir> m_temp;
};

void TestUpgradeDialogWorkflow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    app::setIdentity();
    initResources();
    // Downloads land in the temporary folder; keep ours apart from other tests.
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    qputenv("TMPDIR", QFile::encodeName(m_temp->path()));
}

void TestUpgradeDialogWorkflow::init()
{
    // Each test starts in normal mode with no serial ports listed, so no device is found unless a
    // test plugs one in.
    debugModeEnabled = false;
    SerialManager::setPortLister([] { return QList<PortEntry>(); });
}

void TestUpgradeDialogWorkflow::cleanup()
{
    debugModeEnabled = false;
    SerialManager::setPortLister({});
}

void TestUpgradeDialogWorkflow::start_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");

    // Without an image nothing reaches the controller.
    QTest::newRow("no image") << false << int(QMessageBox::Warning) << "Warning"
                              << "Please select firmware file first" << "Waiting for firmware selection";
    // With one the controller tries, and finds no device.
    QTest::newRow("image") << true << int(QMessageBox::Critical) << "Upgrade failed"
                           << "Please connect device first" << "Upgrade failed";
}

// Without an image, the dialog refuses by itself and no status is emitted. With an image, the
// controller emits one status, "Upgrade failed", and reports a Critical box because no device is
// open.
void TestUpgradeDialogWorkflow::start()
{
    QFETCH(bool, loaded);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, status);

    UpgradeDialogRig rig;
    if (loaded) {
        const QString path = writeFile(*m_temp, "start.bin", firmwareimages::image(4352));
        QVERIFY(rig.controller.loadFirmwareFile(path));
    } else {
        // With no file loaded, Start is enabled only by this emit, so that the click reaches the
        // dialog's slot.
        emit rig.controller.buttonsStateChanged(kReady);
    }
    rig.dialog.show();
    // The spy starts after loading, so the load's own status change is not counted.
    QSignalSpy statuses(&rig.controller, &FirmwareController::statusChanged);
    BoxAnswerer boxes;
    rig.button("btnStartUpgrade")->click();

    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(int(boxes.seen.at(0).icon), icon);
    QCOMPARE(boxes.seen.at(0).title, title);
    QCOMPARE(boxes.seen.at(0).text, text);
    QCOMPARE(boxes.seen.at(0).buttons, QStringList("OK"));
    QCOMPARE(statuses.size(), loaded ? 1 : 0);
    QCOMPARE(rig.text("lblStatus"), status);
    QVERIFY(!rig.controller.isUpgrading());
}

void TestUpgradeDialogWorkflow::boxes_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("type");    // notification type, or success for upgradeFinished
    QTest::addColumn<QString>("title"); // what the controller passes
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon"); // -1: no box
    QTest::addColumn<QString>("boxTitle");
    QTest::addColumn<QString>("boxText");

    QTest::newRow("info") << "notification" << int(FirmwareController::Info) << "Download Complete"
                          << "Firmware downloaded, click Start Upgrade"
                          << int(QMessageBox::Information) << "Download Complete"
                          << "Firmware downloaded, click Start Upgrade";
    QTest::newRow("warning") << "notification" << int(FirmwareController::Warning) << "Timeout"
                             << "Upgrade port not found after reboot.\nPlease enter upgrade mode "
                                "manually and retry."
                             << int(QMessageBox::Warning) << "Timeout"
                             << "Upgrade port not found after reboot.\nPlease enter upgrade mode "
                                "manually and retry.";
    QTest::newRow("error") << "notification" << int(FirmwareController::Error)
                           << "Connection Failed"
                           << "Device did not respond. Check connection and retry."
                           << int(QMessageBox::Critical) << "Connection Failed"
                           << "Device did not respond. Check connection and retry.";
    // Type 3 matches no notification type, so no box opens.
    QTest::newRow("unknown type") << "notification" << 3 << "T" << "X" << -1 << "" << "";
    // The verdict says what the device said of itself.
    QTest::newRow("upgrade succeeded")
        << "upgradeFinished" << 1 << "" << "The device runs the new firmware V1.2.0."
        << int(QMessageBox::Information) << "Upgrade Success" << "The device runs the new firmware V1.2.0.";
    QTest::newRow("upgrade failed") << "upgradeFinished" << 0 << ""
                                    << "Upgrade failed: CRC verification error"
                                    << int(QMessageBox::Critical) << "Upgrade Failed"
                                    << "Upgrade failed: CRC verification error";
    // The network reason stays out of the box.
    QTest::newRow("download error") << "firmwareDownloadError" << 0 << ""
                                    << "Host 127.0.0.1 not found" << int(QMessageBox::Critical)
                                    << "Download Failed" << "Failed to download firmware";
}

void TestUpgradeDialogWorkflow::boxes()
{
    QFETCH(QString, signal);
    QFETCH(int, type);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(QString, boxTitle);
    QFETCH(QString, boxText);

    UpgradeDialogRig rig;
    rig.dialog.show();
    BoxAnswerer boxes;
    // The signal column chooses which controller signal drives the row. In the upgradeFinished
    // rows, the type column carries the success flag.
    if (signal == "notification")
        emit rig.controller.notification(FirmwareController::NotificationType(type), title, text);
    else if (signal == "upgradeFinished")
        emit rig.controller.upgradeFinished(type != 0, text);
    else
        emit rig.controller.firmwareDownloadError(text);

    if (icon < 0) {
        QVERIFY(!BoxAnswerer::anyBoxVisible());
        QVERIFY(boxes.seen.isEmpty());
        return;
    }
    // Shown without waiting for the answer: nothing of the workflow waits on it.
    QVERIFY(BoxAnswerer::anyBoxVisible());
    QTRY_COMPARE(boxes.seen.size(), 1);
    QTRY_VERIFY(!BoxAnswerer::anyBoxVisible());
    QCOMPARE(int(boxes.seen.at(0).icon), icon);
    QCOMPARE(boxes.seen.at(0).title, boxTitle);
    QCOMPARE(boxes.seen.at(0).text, boxText);
    QCOMPARE(boxes.seen.at(0).buttons, QStringList("OK"));
    QVERIFY(rig.dialog.isVisible());
}

// ---------------------------------------------------------------- cancel and close

// An upgrade that waits for the device's CPU identifier, which does not come.
void TestUpgradeDialogWorkflow::startRunningUpgrade(UpgradeDialogRig &rig, DeviceSimulator &device)
{
    // In bootloader mode, with the "silent:devid" fault, the device never answers the identity
    // request. The controller therefore stays in AskingDevice until cancelled.
    device.setMode(DeviceSimulator::Mode::Bootloader);
    DeviceFault silent;
    QVERIFY(DeviceFault::parse("silent:devid", silent));
    device.setFault(silent);
    QVERIFY(device.plug());
    // The stubbed port list now contains the simulated device, so the controller's port search can
    // find it.
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    QVERIFY(rig.serial.openPort(device.portName(), SerialManager::DeviceBaudRate));
    // The signed image is what the simulated bootloader accepts.
    const QString path = writeFile(*m_temp, "running.bin", ControllerRig::signedImage(4352, "VK_M_K715_version1.2.0"));
    QVERIFY(rig.controller.loadFirmwareFile(path));
    rig.dialog.show();
    rig.button("btnStartUpgrade")->click();
    // isUpgrading() turns true during the click itself. The state below is reached only after
    // events are processed.
    QVERIFY(rig.controller.isUpgrading());
    QTRY_COMPARE(rig.controller.state(), FirmwareController::State::AskingDevice);
    QCOMPARE(rig.text("lblStatus"), "Establishing connection...");
    QVERIFY(rig.button("btnCancelUpgrade")->isEnabled());
    QVERIFY(!rig.button("btnClose")->isEnabled());
}

void TestUpgradeDialogWorkflow::cancelAsksOnlyDuringAnUpgrade_data()
{
    QTest::addColumn<bool>("upgrading");
    QTest::addColumn<int>("answer");
    QTest::newRow("no upgrade") << false << int(QMessageBox::Yes);
    QTest::newRow("upgrade, answered No") << true << int(QMessageBox::No);
    QTest::newRow("upgrade, answered Yes") << true << int(QMessageBox::Yes);
}

void TestUpgradeDialogWorkflow::cancelAsksOnlyDuringAnUpgrade()
{
    QFETCH(bool, upgrading);
    QFETCH(int, answer);

    DeviceSimulator device;
    UpgradeDialogRig rig;
    if (upgrading) {
        startRunningUpgrade(rig, device);
        // A failed QVERIFY in the helper returns only from the helper, so the test has to stop
        // here itself.
        if (QTest::currentTestFailed())
            return;
    } else {
        rig.dialog.show();
        // Enabled against the controller's word: the dialog must still ask
        // the controller whether anything runs.
        emit rig.controller.buttonsStateChanged(kUpgrading);
    }
    QSignalSpy finished(&rig.controller, &FirmwareController::upgradeFinished);
    // The answerer presses the button given for this row on each box it sees.
    BoxAnswerer boxes({StandardButton(answer)});
    rig.button("btnCancelUpgrade")->click();

    if (!upgrading) {
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(!BoxAnswerer::anyBoxVisible());
        QVERIFY(finished.isEmpty());
        return;
    }
    QVERIFY(!boxes.seen.isEmpty());
    const SeenBox question = boxes.seen.at(0);
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE(question.title, "Confirm Cancel");
    QCOMPARE(question.text, "Cancel upgrade?");
    // The question offers No and Yes, in that order. The row's answer chooses between the two
    // branches below.
    QCOMPARE(question.buttons, QStringList({"No", "Yes"}));

    // No leaves the upgrade running, and no second box follows.
    if (answer == QMessageBox::No) {
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY(rig.controller.isUpgrading());
        QVERIFY(finished.isEmpty());
        return;
    }
    // Yes cancels the upgrade. The controller's failed verdict then opens a second box later, so
    // the test waits for it.
    QTRY_COMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen.at(1).icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen.at(1).title, "Upgrade Failed");
    QCOMPARE(boxes.seen.at(1).text, "Upgrade cancelled by user");
    QCOMPARE(finished.size(), 1);
    QVERIFY(!rig.controller.isUpgrading());
    QCOMPARE(rig.controller.phase(), FirmwareController::Phase::Idle);
    QCOMPARE(rig.text("lblStatus"), "Upgrade failed");
    // After the cancel, Start is enabled again and Cancel is disabled, while the dialog stays
    // open.
    QVERIFY(rig.button("btnStartUpgrade")->isEnabled());
    QVERIFY(!rig.button("btnCancelUpgrade")->isEnabled());
    QVERIFY(rig.dialog.isVisible());
}

void TestUpgradeDialogWorkflow::closeDuringAnUpgradeWarns_data()
{
    QTest::addColumn<bool>("upgrading");
    QTest::newRow("idle") << false;
    QTest::newRow("upgrading") << true;
}

void TestUpgradeDialogWorkflow::closeDuringAnUpgradeWarns()
{
    QFETCH(bool, upgrading);

    DeviceSimulator device;
    UpgradeDialogRig rig;
    if (upgrading) {
        startRunningUpgrade(rig, device);
        if (QTest::currentTestFailed())
            return;
    } else {
        rig.dialog.show();
    }
    QSignalSpy finished(&rig.controller, &FirmwareController::upgradeFinished);
    BoxAnswerer boxes({QMessageBox::Yes});
    // The button itself is disabled during an upgrade; the slot still guards.
    QVERIFY(QMetaObject::invokeMethod(&rig.dialog, "on_btnClose_clicked"));

    // When idle, the slot closes the dialog without asking anything.
    if (!upgrading) {
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(!rig.dialog.isVisible());
        return;
    }
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.at(0).icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen.at(0).title, "Warning");
    QCOMPARE(boxes.seen.at(0).text, "Upgrade in progress, please cancel first");
    QCOMPARE(boxes.seen.at(0).buttons, QStringList("OK"));
    // During an upgrade, the warning keeps the dialog open and the upgrade untouched.
    QVERIFY(rig.dialog.isVisible());
    QVERIFY(rig.controller.isUpgrading());
    QVERIFY(finished.isEmpty());
}

void TestUpgradeDialogWorkflow::deletedWhileABoxIsOpen_data()
{
    QTest::addColumn<bool>("question");
    QTest::newRow("notification") << false;
    QTest::newRow("cancel question") << true;
}

// The main window deletes the dialog on a language switch; a box of the
// dialog may be open then. Nothing of the dialog is touched afterwards, and
// an unanswered question counts as No.
void TestUpgradeDialogWorkflow::deletedWhileABoxIsOpen()
{
    QFETCH(bool, question);

    DeviceSimulator device;
    UpgradeDialogRig rig;
    if (question) {
        startRunningUpgrade(rig, device);
        if (QTest::currentTestFailed())
            return;
    }
    // A second dialog on the same controller, held by QPointer so that its deletion can be seen.
    // The rig's own dialog stays alive.
    QPointer<FirmwareUpgradeDialog> dialog = new FirmwareUpgradeDialog(&rig.controller);
    dialog->show();
    // kUpgrading enables Cancel for the question row. kReady is enough for the notification row.
    emit rig.controller.buttonsStateChanged(question ? kUpgrading : kReady);
    QSignalSpy finished(&rig.controller, &FirmwareController::upgradeFinished);
    BoxAnswerer boxes({QMessageBox::Yes});
    // The first box the answerer sees deletes the second dialog while that box is still open.
    boxes.onBox = [&](QMessageBox *) { delete dialog; };

    if (question) {
        // This asks the question only because startRunningUpgrade left the controller upgrading.
        dialog->findChild<QPushButton *>("btnCancelUpgrade")->click();
    } else {
        emit rig.controller.notification(FirmwareController::Error, "Timeout",
                                         "Device did not respond to identity check.");
    }
    // Every dialog of the controller shows its box; the one deleted under its
    // box takes the box with it.
    QTRY_VERIFY(!boxes.seen.isEmpty());
    QVERIFY(dialog.isNull());
    QVERIFY(!BoxAnswerer::anyBoxVisible());
    if (question) {
        // The question deleted with its dialog counted as No, so the upgrade goes on and no
        // verdict is emitted.
        QVERIFY(rig.controller.isUpgrading());
        QVERIFY(finished.isEmpty());
    }
}

void TestUpgradeDialogWorkflow::catalogueUpgradeThenReconnection_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("runs to its verdict") << false;
    QTest::newRow("cancelled while the device restarts") << true;
}

// The whole road the main window starts: the catalogue image is fetched,
// the upgrade starts by itself, the image crosses a real tty to the
// simulated bootloader, and the device's normal port is sought while it
// restarts. One box, at the end, is the operator's only click.
void TestUpgradeDialogWorkflow::catalogueUpgradeThenReconnection()
{
    QFETCH(bool, cancel);

    DeviceSimulator device;
    // The device starts in bootloader mode, so it takes the image as soon as the upgrade begins.
    device.setMode(DeviceSimulator::Mode::Bootloader);
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    // The test server serves the image bytes under the path given below.
    CatalogueServer server;
    QVERIFY(server.start());
    // 6400 bytes is shown as 6 KB (6400 / 1024 = 6.25, rounded down).
    const QByteArray image = ControllerRig::signedImage(6400, "VK_M_K715_version1.2.0");
    server.setImage("/fw/K715.bin", image);

    UpgradeDialogRig rig;
    QVERIFY(rig.serial.openPort(device.portName(), SerialManager::DeviceBaudRate));
    // The name is saved because the device comes back under a different port after its restart.
    const QString bootPort = device.portName();
    rig.dialog.show();
    // Yes answers any box. The cancel row needs it for the question.
    BoxAnswerer boxes({QMessageBox::Yes});
    QSignalSpy reconnected(&rig.controller, &FirmwareController::reconnectedToSystem);
    QSignalSpy autoStart(&rig.controller, &FirmwareController::autoStartUpgradeRequested);
    // The main window answers the request to start.
    connect(&rig.controller, &FirmwareController::autoStartUpgradeRequested, &rig.controller,
            &FirmwareController::startUpgrade);
    QSignalSpy percents(&rig.controller, &FirmwareController::transferProgress);

    QStringList paths;
    // Each time the path label changes, Start must be disabled while the text reads
    // "Downloading...".
    connect(&rig.controller, &FirmwareController::firmwarePathChanged, &rig.controller,
            [&paths, &rig](const QString &text) {
                paths << text;
                // Start waits for the image it would send.
                QVERIFY(!rig.button("btnStartUpgrade")->isEnabled() || text != "Downloading...");
            });
    // This call on the dialog starts the whole flow. Nothing else in the test clicks until the
    // cancel row.
    rig.dialog.downloadNewFirmware("1.2.0", server.urlFor("/fw/K715.bin"));

    // Nobody presses Start: the finished download starts the upgrade.
    QTRY_COMPARE_WITH_TIMEOUT(autoStart.size(), 1, kUpgradeWaitMs);
    // The path label gets exactly these two texts, in this order, before the upgrade starts.
    QCOMPARE(paths, (QStringList{"Downloading...", "Downloaded (ready to upgrade)"}));
    QCOMPARE(rig.text("lblUpgradeVersion"), "V1.2.0");
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), FirmwareController::State::SearchingAppPort,
                              kUpgradeWaitMs);
    // Transferred, not yet upgraded: nothing to click, nothing to close.
    QCOMPARE(rig.text("lblStatus"), "Image transferred, device restarting...");
    QVERIFY(boxes.seen.isEmpty());
    // The simulated bootloader received exactly the served bytes.
    QCOMPARE(device.receivedImage(), image);
    // More than two progress reports show that the transfer reported its progress step by step.
    QVERIFY(percents.size() > 2);
    QCOMPARE(rig.progressBar()->value(), 100);
    QCOMPARE(rig.text("lblSize"), "6 KB");
    QCOMPARE(rig.text("lblFirmwarePath"), "Downloaded (ready to upgrade)");
    QVERIFY(!rig.button("btnClose")->isEnabled());
    QVERIFY(!rig.button("btnStartUpgrade")->isEnabled());
    QVERIFY(rig.button("btnCancelUpgrade")->isEnabled());

    // Cancelling while the device restarts asks first, then reports the cancel as a failure. The
    // controller then stops seeking the port and enables Close again.
    if (cancel) {
        rig.button("btnCancelUpgrade")->click();
        QTRY_COMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen.at(0).title, "Confirm Cancel");
        QCOMPARE(boxes.seen.at(1).title, "Upgrade Failed");
        QCOMPARE(boxes.seen.at(1).text, "Upgrade cancelled by user");
        QCOMPARE(rig.controller.state(), FirmwareController::State::Failed);
        QVERIFY(reconnected.isEmpty());
        QVERIFY(rig.button("btnClose")->isEnabled());
        return;
    }
    // The device came back under another name, and says it runs the image.
    QTRY_COMPARE_WITH_TIMEOUT(reconnected.size(), 1, kUpgradeWaitMs);
    // The reconnection signal names the device's new port, which differs from the bootloader's.
    QCOMPARE(reconnected.at(0).at(0).toString(), device.portName());
    QVERIFY(device.portName() != bootPort);
    QTRY_VERIFY(boxes.find("Upgrade Success"));
    QCOMPARE(boxes.seen.size(), 1);
    // The success box joins the reconnection line and the device's own verdict, separated by a
    // newline.
    QCOMPARE(boxes.find("Upgrade Success")->text,
             "Successfully reconnected to device port\nThe device runs the new firmware V1.2.0.");
    QCOMPARE(rig.text("lblStatus"), "Upgrade confirmed: V1.2.0");
    // The current version is updated from the restarted device and now matches the image it
    // received.
    QCOMPARE(rig.text("lblCurrentVersion"), "V1.2.0");
    QVERIFY(rig.button("btnClose")->isEnabled());
    QVERIFY(rig.button("btnStartUpgrade")->isEnabled());
}

QTEST_MAIN(TestUpgradeDialogWorkflow)
#include "tst_upgradedialogworkflow.moc"
