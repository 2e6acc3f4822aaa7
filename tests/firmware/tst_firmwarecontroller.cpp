#include "controllerrig.h"
#include "probe.h"
#include "ptysink.h"
#include "ui/languagemanager.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

using Phase = FirmwareController::Phase;

namespace {

constexpr int kWaitMs = 5000;
constexpr const char *kReady = "10111";
const QString kUpgradePortNotFound =
    "Upgrade port not found after reboot.\nPlease enter upgrade mode manually and retry.";
const QString kSystemPortNotFound =
    "The upgrade did not find the device port.\nPlease refresh ports and reconnect manually.";

DeviceProfile withFault(const QString &fault)
{
    DeviceProfile profile;
    if (!fault.isEmpty() && !DeviceFault::parse(fault, profile.fault))
        qFatal("bad fault in a test table: %s", qPrintable(fault));
    return profile;
}

} // namespace

Q_DECLARE_METATYPE(BootStep)

class TestFirmwareController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void bootStatusTexts_data();
    void bootStatusTexts();
    void firmwareInfoShown_data();
    void firmwareInfoShown();
    void loadFile_data();
    void loadFile();
    void refusedWithoutPort_data();
    void refusedWithoutPort();
    void startRefusedWithoutImage();
    void cancelWhenIdleDoesNothing();
    void foreignBootReportsIgnored_data();
    void foreignBootReportsIgnored();

    void checkAndDownload_data();
    void checkAndDownload();
    void acceptedNewFirmwareAsksForStart();
    void failedAutomaticDownloadStartsNothingLater();

    void deviceIdAnsweredOnSecondRequest();
    void bootFirstUpgradeAndReconnection();
    void failures_data();
    void failures();
    void verificationFailureSearchesOn();
    void foreignDisconnectRestartsSearch();
    void portVanishedWhileSettling();
    void searchKeyIsTheUpgradedDevice();
    void imageKeptDuringUpgrade();

    void upgradeEndToEnd();
    void openFailuresCountPerSearch();

private:
    QString imagePath(const QString &name) const { return m_temp.filePath(name); }
    void toBootMode(ControllerRig &rig, const QByteArray &image);
    void transferFromBootMode(ControllerRig &rig);
    void toResetDelay(ControllerRig &rig);
    void toBootPortSearch(ControllerRig &rig);
    void toSystemSearch(ControllerRig &rig);
    void tick(ControllerRig &rig, int times);
    void reopenSystemPort(ControllerRig &rig);
    void checkReleased(ControllerRig &rig);

    QTemporaryDir m_temp;
};

void TestFirmwareController::initTestCase()
{
    QVERIFY(m_temp.isValid());
    // Downloads land in the temporary directory; keep ours apart from other
    // test programs running at the same time.
    qputenv("TMPDIR", m_temp.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    LanguageManager::instance()->switchToEnglish();
}

// --- Replies and reports -------------------------------------------------------

// What a report means comes with it; its text, in whatever language, is only
// shown.
void TestFirmwareController::bootStatusTexts_data()
{
    QTest::addColumn<BootStep>("step");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");

    QTest::newRow("ready") << BootStep::Transfer << "Device ready for firmware transfer" << "Transferring";
    QTest::newRow("ready, in Chinese") << BootStep::Transfer << "设备已准备好接收固件" << "Transferring";
    QTest::newRow("finish") << BootStep::Finish << "Sending finish command..." << "Finishing";
    QTest::newRow("finish, in Chinese") << BootStep::Finish << "正在发送完成命令..." << "Finishing";
    QTest::newRow("progress") << BootStep::Other << "Transferring... (50%)" << "Custom:Transferring... (50%)";
    QTest::newRow("load") << BootStep::Other << "Firmware loaded: 4352 bytes" << "Custom:Firmware loaded: 4352 bytes";
}

void TestFirmwareController::bootStatusTexts()
{
    QFETCH(BootStep, step);
    QFETCH(QString, text);
    QFETCH(QString, status);
    ControllerRig rig;
    emit rig.service.bootUpgradeStep(step, text);
    QCOMPARE(rig.statuses, QStringList{status});
}

void TestFirmwareController::firmwareInfoShown_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<uint>("kilobytes");

    QTest::newRow("with the word") << "VK_M_K715_version1.2.0" << 2047 << "1.2.0" << 1u;
    QTest::newRow("without it") << "RQ_M_K715_V2" << 4352 << "RQ_M_K715_V2" << 4u;
    QTest::newRow("header only") << "VK_M_K715_version0.1" << 256 << "0.1" << 0u;
}

void TestFirmwareController::firmwareInfoShown()
{
    QFETCH(QString, version);
    QFETCH(int, fileSize);
    QFETCH(QString, shown);
    QFETCH(uint, kilobytes);
    ControllerRig rig;
    QSignalSpy loaded(&rig.controller, &FirmwareController::firmwareInfoLoaded);
    FirmwareInfo info;
    info.version = version;
    info.fileSize = fileSize;
    emit rig.service.bootFirmwareLoaded(info);
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().at(0).toString(), shown);
    QCOMPARE(loaded.first().at(1).toUInt(), kilobytes);
}

void TestFirmwareController::loadFile_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: no such file
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("buttons");

    QTest::newRow("valid image") << ControllerRig::signedImage(4352) << true
                                 << QStringList{"Custom:Firmware loaded: 4352 bytes", "FirmwareLoaded"}
                                 << kReady;
    QTest::newRow("bad logo") << firmwareimages::header("NORX", "VK_M_K715", "VK_M_K715_V1") << false
                              << QStringList{"Custom:Failed to parse firmware header", "FirmwareLoadFailed"}
                              << "00111";
    QTest::newRow("too small") << QByteArray(255, 'x') << false
                               << QStringList{"Custom:Firmware file too small (missing header)",
                                              "FirmwareLoadFailed"}
                               << "00111";
}

void TestFirmwareController::loadFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loaded);
    QFETCH(QStringList, statuses);
    QFETCH(QString, buttons);

    ControllerRig rig;
    const QString path = imagePath(QStringLiteral("load-%1.bin").arg(QTest::currentDataTag()));
    QCOMPARE(rig.loadImage(path, bytes), loaded);
    QCOMPARE(rig.statuses, statuses);
    QCOMPARE(rig.buttons, QStringList{buttons});
    // The path is shown and kept whatever became of it.
    QCOMPARE(rig.pathTexts, QStringList{path});
    QCOMPARE(rig.controller.firmwarePath(), path);
    QCOMPARE(rig.boot()->firmwareData(), loaded ? bytes : QByteArray());
}

void TestFirmwareController::refusedWithoutPort_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("buttons");

    QTest::newRow("start") << "start" << "UpgradeFailed" << "Error|Upgrade failed|Please connect device first"
                           << QStringList();
    QTest::newRow("check") << "check" << "CheckFailed" << "Warning|Check failed|Please connect device first"
                           << QStringList{kReady};
    QTest::newRow("download") << "download" << "CheckFailed"
                              << "Warning|Download failed|Please connect device first" << QStringList();
}

void TestFirmwareController::refusedWithoutPort()
{
    QFETCH(QString, operation);
    QFETCH(QString, status);
    QFETCH(QString, note);
    QFETCH(QStringList, buttons);

    ControllerRig rig;
    QVERIFY(rig.loadImage(imagePath("refused.bin"), ControllerRig::signedImage(4352)));
    rig.forget();
    if (operation == "start")
        rig.controller.startUpgrade();
    else if (operation == "check")
        rig.controller.checkFirmwareUpdate(true);
    else
        rig.controller.downloadNewFirmware("1.2.0", rig.server.urlFor("/fw.bin"));
    QCOMPARE(rig.statuses, QStringList{status});
    QCOMPARE(rig.notes, QStringList{note});
    QCOMPARE(rig.buttons, buttons);
    QVERIFY(!rig.controller.isUpgrading());
    QVERIFY(!rig.service.isUpgrading());
    QCOMPARE(rig.controller.phase(), Phase::Idle);
    QVERIFY(probe::toServer(rig.server));
    QCOMPARE(probe::paths(rig.server), QByteArrayList{"/probe"});
}

void TestFirmwareController::startRefusedWithoutImage()
{
    ControllerRig rig;
    QVERIFY(rig.connectDevice());
    rig.controller.startUpgrade();
    QCOMPARE(rig.statuses, QStringList{"UpgradeFailed"});
    QCOMPARE(rig.notes, QStringList{"Error|Upgrade failed|No firmware loaded"});
    QVERIFY(!rig.controller.isUpgrading());
    // Nothing was asked of the device: it is not rebooted into a bootloader
    // that would have nothing to take.
    QVERIFY(probe::toDevice(rig.serial, rig.device));
    QCOMPARE(rig.device.received(), probe::outLine());
}

void TestFirmwareController::cancelWhenIdleDoesNothing()
{
    ControllerRig rig;
    QVERIFY(rig.connectDevice());
    QSignalSpy finished(&rig.service, &DeviceService::bootUpgradeFinished);
    rig.controller.cancelUpgrade();
    QVERIFY(finished.isEmpty());
    QVERIFY(rig.statuses.isEmpty());
    QVERIFY(rig.buttons.isEmpty());
}

// Boot-protocol reports that no upgrade of ours asked for (a stray reply to
// someone else's identity query, a late verdict) must not start anything.
void TestFirmwareController::foreignBootReportsIgnored_data()
{
    QTest::addColumn<QString>("report");
    QTest::newRow("success") << "success";
    QTest::newRow("failure") << "failure";
    QTest::newRow("application verdict") << "application";
    QTest::newRow("boot verdict") << "boot";
}

void TestFirmwareController::foreignBootReportsIgnored()
{
    QFETCH(QString, report);
    ControllerRig rig;
    QVERIFY(rig.connectDevice());
    if (report == "success")
        emit rig.service.bootUpgradeFinished(true, "Upgrade completed successfully");
    else if (report == "failure")
        emit rig.service.bootUpgradeFinished(false, "Firmware identity mismatch");
    else
        emit rig.service.bootModeDetected(report == "boot");
    QVERIFY(probe::roundTrip(rig.serial, rig.device));
    QVERIFY(rig.statuses.isEmpty());
    QVERIFY(rig.finished.isEmpty());
    QCOMPARE(rig.controller.phase(), Phase::Idle);
    QVERIFY(rig.serial.isOpen());
    QCOMPARE(rig.device.received(), probe::outLine());
    for (const char *name : {"searchTimer", "probeTimer", "bootStartTimer", "searchDelayTimer", "portSettleTimer"})
        QVERIFY2(!rig.timer(name)->isActive(), name);
}

// --- Catalogue -----------------------------------------------------------------

void TestFirmwareController::checkAndDownload_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("downloaded");

    // The catalogue holds the version the device runs already: a url means
    // download all the same.
    QTest::newRow("image offered")
        << "record"
        << QStringList{"CheckingUpdate", "Downloading:1.0.3", "DownloadComplete"}
        << QStringList{"Info|Download Complete|Firmware downloaded, click Start Upgrade"}
        << QStringList{"10110", "00010", kReady} << true;
    QTest::newRow("no url") << "no url" << QStringList{"CheckingUpdate", "AlreadyLatest"} << QStringList()
                            << QStringList{"10110", kReady} << false;
    QTest::newRow("server error") << "error" << QStringList{"CheckingUpdate", "CheckFailed"} << QStringList()
                                  << QStringList{"10110", kReady} << false;
}

void TestFirmwareController::checkAndDownload()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, notes);
    QFETCH(QStringList, buttons);
    QFETCH(bool, downloaded);

    ControllerRig rig;
    const QByteArray image = ControllerRig::signedImage(4352, "VK_M_K715_version1.0.3");
    rig.server.setImage("/fw/VK_K715.bin", image);
    if (answer == "record")
        rig.server.setRecord("1.0.3", rig.server.urlFor("/fw/VK_K715.bin"), "notes", "说明");
    else if (answer == "no url")
        rig.server.setRecord("1.0.3", "", "notes", "说明");
    else
        rig.server.setError(500, "busy");
    QVERIFY(rig.connectDevice());
    QSignalSpy relayed(&rig.controller, &FirmwareController::firmwareCheckResult);

    rig.controller.checkFirmwareUpdate(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.buttons.size(), buttons.size(), kWaitMs);
    // Nothing more comes once the network has answered a later request too.
    QVERIFY(probe::toServer(rig.server));
    // Progress reports come as the network layer pleases; the rest is fixed.
    QCOMPARE(rig.statuses.last(), statuses.last());
    rig.statuses.removeAll("Downloading");
    rig.statuses.removeDuplicates();
    QCOMPARE(rig.statuses, statuses);
    QCOMPARE(rig.notes, notes);
    QCOMPARE(rig.buttons, buttons);
    QCOMPARE(relayed.size(), 1);
    QCOMPARE(relayed.first().at(0).toInt(), answer == "error" ? 500 : 0);
    QCOMPARE(rig.autoStarts, 0);
    if (downloaded) {
        QCOMPARE(rig.controller.firmwarePath(), DeviceService::downloadedFilePath());
        QCOMPARE(rig.pathTexts, QStringList{"Downloaded (ready to upgrade)"});
        QCOMPARE(rig.boot()->firmwareData(), image);
    } else {
        QVERIFY(rig.controller.firmwarePath().isEmpty());
        QVERIFY(rig.boot()->firmwareData().isEmpty());
    }
}

void TestFirmwareController::acceptedNewFirmwareAsksForStart()
{
    ControllerRig rig;
    const QByteArray image = ControllerRig::signedImage(4352);
    rig.server.setImage("/fw/new.bin", image);
    QVERIFY(rig.connectDevice());

    rig.controller.downloadNewFirmware("1.2.0", rig.server.urlFor("/fw/new.bin"));
    QCOMPARE(rig.pathTexts, QStringList{"Downloading..."});
    QCOMPARE(rig.statuses.value(0), "DownloadingFirmware:1.2.0");
    QCOMPARE(rig.buttons, QStringList{"00010"});
    QTRY_COMPARE_WITH_TIMEOUT(rig.autoStarts, 1, kWaitMs);
    QCOMPARE(rig.buttons.last(), kReady);
    QCOMPARE(rig.statuses.last(), "DownloadComplete");
    QVERIFY(rig.notes.isEmpty());
    QCOMPARE(rig.boot()->firmwareData(), image);
    // Nothing starts here: the dialog answers autoStartUpgradeRequested.
    QVERIFY(!rig.controller.isUpgrading());
}

// A download meant to start an upgrade fails; the next one, asked for with
// the Download button, must wait for Start like any other.
void TestFirmwareController::failedAutomaticDownloadStartsNothingLater()
{
    ControllerRig rig;
    rig.server.setImage("/fw/new.bin", ControllerRig::signedImage(4352));
    rig.server.setRecord("1.2.0", rig.server.urlFor("/fw/new.bin"), "notes", "说明");
    QVERIFY(rig.connectDevice());
    QSignalSpy errors(&rig.controller, &FirmwareController::firmwareDownloadError);

    rig.controller.downloadNewFirmware("1.2.0", rig.server.urlFor("/fw/missing.bin"));
    QVERIFY(errors.wait(kWaitMs));
    QVERIFY(rig.statuses.last().startsWith("Custom:Download failed: "));
    QCOMPARE(rig.buttons.last(), kReady);

    rig.forget();
    rig.controller.checkFirmwareUpdate(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.notes.size(), 1, kWaitMs);
    QCOMPARE(rig.notes.first(), "Info|Download Complete|Firmware downloaded, click Start Upgrade");
    QVERIFY(probe::roundTrip(rig.serial, rig.device));
    QCOMPARE(rig.autoStarts, 0);
}

// --- Workflow ------------------------------------------------------------------

// The device sits in its bootloader and the service learnt its type from the
// application firmware before; the upgrade runs to the boot verdict.
void TestFirmwareController::toBootMode(ControllerRig &rig, const QByteArray &image)
{
    QVERIFY(rig.connectDevice());
    QCOMPARE(rig.service.queryIdentity(3000), "VK_User");
    rig.device.setMode(DeviceSimulator::Mode::Bootloader);
    QVERIFY(rig.loadImage(imagePath("boot.bin"), image));
    rig.forget();
    rig.controller.startUpgrade();
    QVERIFY(rig.controller.isUpgrading());
    QTRY_VERIFY_WITH_TIMEOUT(rig.timer("bootStartTimer")->isActive(), kWaitMs);
    QCOMPARE(rig.statuses, (QStringList{"Connecting", "BootModeDetected"}));
    QCOMPARE(rig.controller.phase(), Phase::Idle);
}

void TestFirmwareController::transferFromBootMode(ControllerRig &rig)
{
    FIRE(rig, "bootStartTimer", 1000);
    QCOMPARE(rig.statuses.value(2), "StartingUpgrade");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.finished.isEmpty(), kWaitMs);
}

// The application firmware answers, confirms the reboot and goes.
void TestFirmwareController::toResetDelay(ControllerRig &rig)
{
    QVERIFY(rig.connectDevice());
    QVERIFY(rig.loadImage(imagePath("app.bin"), ControllerRig::signedImage(4352)));
    rig.forget();
    rig.controller.startUpgrade();
    QTRY_VERIFY_WITH_TIMEOUT(rig.timer("searchDelayTimer")->isActive(), kWaitMs);
    QCOMPARE(rig.timer("searchDelayTimer")->interval(), 2500);
    QCOMPARE(rig.statuses, (QStringList{"Connecting", "GettingVersion", "RebootingToBoot"}));
    QCOMPARE(rig.versions, QStringList{"1.0.3"});
    QVERIFY(!rig.serial.isOpen());
    QVERIFY(!rig.timer("probeTimer")->isActive());
}

// The device is back in its bootloader before the search begins, so that no
// tick runs on its own while the test waits.
void TestFirmwareController::toBootPortSearch(ControllerRig &rig)
{
    STEP(toResetDelay(rig));
    QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && rig.device.mode() == DeviceSimulator::Mode::Bootloader,
                             kWaitMs);
    FIRE(rig, "searchDelayTimer", 2500);
    QCOMPARE(rig.controller.phase(), Phase::SearchingBootPort);
    QCOMPARE(rig.statuses.last(), "SearchingUpgradePort");
    QVERIFY(rig.timer("searchTimer")->isActive());
    QCOMPARE(rig.timer("searchTimer")->interval(), 500);
}

void TestFirmwareController::toSystemSearch(ControllerRig &rig)
{
    STEP(toBootMode(rig, ControllerRig::signedImage(4352)));
    STEP(transferFromBootMode(rig));
    QCOMPARE(rig.finished, QStringList{"ok|Upgrade completed successfully"});
    QCOMPARE(rig.statuses.mid(rig.statuses.size() - 2), (QStringList{"UpgradeSucceeded", "WaitingForReboot"}));
    QCOMPARE(rig.controller.phase(), Phase::SearchingSystemPort);
    QVERIFY(!rig.controller.isUpgrading());
    QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && rig.device.mode() == DeviceSimulator::Mode::Application,
                             kWaitMs);
    FIRE(rig, "searchDelayTimer", 3000);
    QCOMPARE(rig.statuses.last(), "SearchingSystemPortStatus");
}

// After the transfer: the search finds the device's port and reopens it.
void TestFirmwareController::reopenSystemPort(ControllerRig &rig)
{
    QCOMPARE(rig.statuses.last(), "WaitingForReboot");
    FIRE(rig, "searchDelayTimer", 3000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged(), kWaitMs);
    tick(rig, 1);
    FIRE(rig, "portSettleTimer", 2500);
    QCOMPARE(rig.statuses.last(), "VerifyingFirmware");
}

void TestFirmwareController::tick(ControllerRig &rig, int times)
{
    for (int i = 0; i < times; ++i) {
        QVERIFY2(fireTimer(rig.timer("searchTimer"), 500),
                 qPrintable(QStringLiteral("tick %1: the search is not armed").arg(i)));
    }
}

// What every ending leaves: the workflow idle, the boot protocol idle (so the
// application hears the device again), the upgrade flag and the suppression
// of port losses off, the image still loaded and Start offered again.
void TestFirmwareController::checkReleased(ControllerRig &rig)
{
    QVERIFY(!rig.controller.isUpgrading());
    QCOMPARE(rig.controller.phase(), Phase::Idle);
    QVERIFY(!rig.service.isUpgrading());
    QCOMPARE(rig.boot()->state(), BootState::Idle);
    QCOMPARE(rig.boot()->firmwareData(), rig.image);
    QCOMPARE(rig.controller.firmwarePath(), rig.imagePath);
    QVERIFY(!rig.buttons.isEmpty());
    QCOMPARE(rig.buttons.last(), kReady);
    for (const char *name : {"searchTimer", "probeTimer", "bootStartTimer", "searchDelayTimer",
                             "portSettleTimer"}) {
        QVERIFY2(!rig.timer(name)->isActive(), name);
    }

    // Losing the device is reported again.
    if (!rig.device.isPlugged())
        QVERIFY(rig.device.plug());
    if (!rig.serial.isOpen())
        QVERIFY2(rig.connectDevice(), qPrintable(rig.device.portName() + ": " + rig.serialErrors.join("; ")));
    QSignalSpy lost(&rig.serial, &SerialManager::errorOccurred);
    rig.device.unplug();
    QVERIFY(lost.wait(kWaitMs));
}

void TestFirmwareController::deviceIdAnsweredOnSecondRequest()
{
    ControllerRig rig(withFault("silent:devid"));
    QVERIFY(rig.connectDevice());
    rig.device.setMode(DeviceSimulator::Mode::Bootloader);
    QVERIFY(rig.loadImage(imagePath("retry.bin"), ControllerRig::signedImage(4352)));
    rig.forget();
    rig.controller.startUpgrade();
    QCOMPARE(rig.controller.phase(), Phase::AwaitDeviceId);
    QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_Dev_ID"), 1, kWaitMs);
    rig.device.setFault(DeviceFault());
    FIRE(rig, "probeTimer", 2000);
    QCOMPARE(rig.controller.phase(), Phase::AwaitDeviceId);
    QCOMPARE(rig.timer("probeTimer")->interval(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.timer("bootStartTimer")->isActive(), kWaitMs);
    QCOMPARE(rig.commandCount("VK_Dev_ID"), 2);
    QCOMPARE(rig.statuses, (QStringList{"Connecting", "BootModeDetected"}));
    QVERIFY(rig.notes.isEmpty());
}

// Already in its bootloader: no version, no reboot; the transfer, then the
// search for the application's port under its new name.
void TestFirmwareController::bootFirstUpgradeAndReconnection()
{
    ControllerRig rig;
    const QString bootPort = rig.device.portName();
    STEP(toSystemSearch(rig));
    QCOMPARE(rig.progress, (QList<int>{0, 50, 100}));
    QCOMPARE(rig.device.receivedImage(), rig.image);
    QVERIFY(rig.versions.isEmpty());
    QCOMPARE(rig.commandCount("VK_reboot"), 0);

    const QString appPort = rig.device.portName();
    QVERIFY(appPort != bootPort);
    tick(rig, 1);
    QCOMPARE(rig.statuses.last(), "TestingPort");
    QVERIFY(!rig.timer("searchTimer")->isActive());
    QVERIFY(rig.serial.isOpen());
    QCOMPARE(rig.serial.portName(), appPort);
    QVERIFY(rig.reconnected.isEmpty());
    FIRE(rig, "portSettleTimer", 2500);
    QCOMPARE(rig.reconnected, QStringList{appPort});
    // Reopened, the device is asked what it runs now.
    QCOMPARE(rig.statuses.mid(rig.statuses.size() - 2), (QStringList{"ConnectedToSystem", "VerifyingFirmware"}));
    QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.last(), "UpgradeConfirmed:1.2.0", kWaitMs);
    QCOMPARE(rig.versions, QStringList{"1.2.0"});
    QCOMPARE(rig.notes, QStringList{"Info|Reconnected|Successfully reconnected to device port\n"
                                    "The device runs the new firmware V1.2.0."});
    QCOMPARE(rig.serial.portName(), appPort);
    STEP(checkReleased(rig));
}

void TestFirmwareController::failures_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("status");   // the last one
    QTest::addColumn<QString>("note");     // empty: none
    QTest::addColumn<QString>("finished"); // upgradeFinished, empty: none

    QTest::newRow("no answer to both VK_Dev_ID")
        << "devid" << "NoDeviceResponse" << "Error|Connection Failed|Device did not respond. Check connection and retry."
        << "";
    QTest::newRow("no identity answer")
        << "identity" << "NoResponse"
        << "Error|Timeout|Device did not respond to identity check. Enter upgrade mode manually and retry." << "";
    QTest::newRow("no version answer")
        << "version" << "VersionFailed"
        << "Error|Connection Failed|Failed to get device version. Check connection and retry." << "";
    QTest::newRow("no VK_reset within 2000 ms")
        << "reset" << "NoResponse" << "Error|Timeout|Device did not confirm the reboot. Check connection and retry."
        << "";
    QTest::newRow("downloaded for another type")
        << "download type" << "UpgradeFailed"
        << "Error|Type mismatch|Firmware type (VK) does not match device type (RQ)" << "";
    QTest::newRow("bootloader of another type")
        << "boot type" << "UpgradeFailed" << "Error|Type mismatch|Firmware type (VK) does not match device type (RQ)"
        << "";
    QTest::newRow("image for another type")
        << "image type" << "UpgradeFailed" << "Error|Type mismatch|Firmware type (RQ) does not match device type (VK)"
        << "";
    QTest::newRow("fail_vkxx mid-transfer")
        << "sector refused" << "UpgradeFailed" << "" << "failed|Transfer failed: 1";
    QTest::newRow("CRC failure at the end")
        << "crc" << "UpgradeFailed" << "" << "failed|Upgrade failed: CRC verification error";
    QTest::newRow("device vanishes mid-transfer")
        << "vanish" << "UpgradeFailed" << "" << "failed|The device was disconnected during the upgrade.";
    QTest::newRow("cancel during transfer")
        << "cancel" << "UpgradeFailed" << "" << "failed|Upgrade cancelled by user";
    QTest::newRow("upgrade port never returns")
        << "boot port gone" << "UpgradePortNotFound" << "Warning|Timeout|" + kUpgradePortNotFound << "";
    QTest::newRow("three failed opens of the upgrade port")
        << "boot port unopenable" << "PortOpenFailed"
        << "Warning|Error|Failed to open port k715-no-such-port after 3 attempts. Please check the port and retry."
        << "";
    QTest::newRow("system port never returns")
        << "system port gone" << "SystemPortNotFound" << "Warning|Timeout|" + kSystemPortNotFound
        << "ok|Upgrade completed successfully";
    QTest::newRow("three failed opens of the system port")
        << "system port unopenable" << "PortOpenFailed"
        << "Warning|Error|Failed to open port k715-no-such-port after 3 attempts. Please check the port and retry."
        << "ok|Upgrade completed successfully";
    QTest::newRow("abort while waiting for the reboot")
        << "abort waiting" << "WaitingForReboot" << "" << "ok|Upgrade completed successfully";
    QTest::newRow("new firmware never starts: still in the bootloader")
        << "stays in boot" << "FirmwareNotStarted"
        << "Error|Upgrade not confirmed|The device is still in its bootloader: the new firmware did not start."
           "\nPlease retry the upgrade."
        << "ok|Upgrade completed successfully (device rebooting)";
    QTest::newRow("device back with its old version")
        << "old version" << "VersionMismatch"
        << "Error|Upgrade not confirmed|The device reports version 1.0.3, but the image is version 1.2.0."
        << "ok|Upgrade completed successfully";
    QTest::newRow("device silent after reconnecting")
        << "silent after" << "NoResponse" << "Error|Upgrade not confirmed|The device did not answer after the upgrade."
        << "ok|Upgrade completed successfully";
    QTest::newRow("unplugged while the version is read")
        << "unplug probe" << "UpgradeFailed" << "" << "failed|The device was disconnected during the upgrade.";
    QTest::newRow("abort while searching the system port")
        << "abort searching" << "SearchingSystemPortStatus" << "" << "ok|Upgrade completed successfully";
}

void TestFirmwareController::failures()
{
    QFETCH(QString, scenario);
    QFETCH(QString, status);
    QFETCH(QString, note);
    QFETCH(QString, finished);

    DeviceProfile profile;
    if (scenario == "boot type")
        profile.bootType = "RQ";
    else if (scenario == "stays in boot")
        profile = withFault("stay:end");
    else if (scenario == "old version")
        profile.installsImages = false;
    else if (scenario == "system port gone")
        profile.returnsAfterRestart = false;
    else if (scenario == "sector refused")
        profile = withFault("fail:sector:1");
    else if (scenario == "vanish")
        profile = withFault("vanish:sector:1");
    else if (scenario == "devid")
        profile = withFault("silent:devid");
    else if (scenario == "reset")
        profile = withFault("fail:reboot");
    ControllerRig rig(profile);
    const auto missingPort = [&rig] {
        rig.device.unplug();
        rig.ports.addPortBefore({"k715-no-such-port", rig.device.usbSerialNumber()});
    };

    if (scenario == "devid") {
        QVERIFY(rig.connectDevice());
        rig.device.setMode(DeviceSimulator::Mode::Bootloader);
        QVERIFY(rig.loadImage(imagePath("f.bin"), ControllerRig::signedImage(4352)));
        rig.controller.startUpgrade();
        QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_Dev_ID"), 1, kWaitMs);
        FIRE(rig, "probeTimer", 2000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_Dev_ID"), 2, kWaitMs);
        FIRE(rig, "probeTimer", 2000);
    } else if (scenario == "identity") {
        QVERIFY(rig.connectDevice());
        rig.device.setMode(DeviceSimulator::Mode::Bootloader);
        QVERIFY(rig.loadImage(imagePath("f.bin"), ControllerRig::signedImage(4352)));
        rig.controller.startUpgrade();
        // The identity query before the start is answered; the probe's is not.
        rig.device.setFault(withFault("silent:identity").fault);
        QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_identity"), 2, kWaitMs);
        FIRE(rig, "probeTimer", 3000);
    } else if (scenario == "version") {
        QVERIFY(rig.connectDevice());
        rig.device.setProfile([&rig] {
            DeviceProfile p = rig.device.profile();
            p.versionLine = "no answer here"; // not a version reply: it goes unheard
            return p;
        }());
        QVERIFY(rig.loadImage(imagePath("f.bin"), ControllerRig::signedImage(4352)));
        rig.controller.startUpgrade();
        QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_version"), 1, kWaitMs);
        QCOMPARE(rig.statuses.last(), "GettingVersion");
        FIRE(rig, "probeTimer", 2000);
    } else if (scenario == "reset") {
        QVERIFY(rig.connectDevice());
        QVERIFY(rig.loadImage(imagePath("f.bin"), ControllerRig::signedImage(4352)));
        rig.controller.startUpgrade();
        QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_reboot"), 1, kWaitMs);
        // Its refusal arrives and changes nothing.
        QVERIFY(probe::roundTrip(rig.serial, rig.device));
        QCOMPARE(rig.statuses.last(), "RebootingToBoot");
        // Still the time armed when the version was asked for.
        FIRE(rig, "probeTimer", 2000);
    } else if (scenario == "download type") {
        const QByteArray image = ControllerRig::signedImage(4352);
        rig.server.setImage("/fw/VK_K715.bin", image);
        rig.server.setRecord("1.2.0", rig.server.urlFor("/fw/VK_K715.bin"), "notes", "说明");
        QVERIFY(rig.connectDevice());
        rig.controller.checkFirmwareUpdate(true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.notes.size(), 1, kWaitMs);
        rig.image = image;
        rig.imagePath = DeviceService::downloadedFilePath();
        rig.statuses.clear();
        rig.notes.clear();
        const QStringList buttons = rig.buttons;
        rig.device.setIdentityType("RQ");
        rig.controller.startUpgrade();
        QCOMPARE(rig.statuses, QStringList{status});
        QCOMPARE(rig.buttons, buttons);
    } else if (scenario == "boot type") {
        // Connected while in its bootloader: the boot word names the type.
        QVERIFY(rig.connectDevice());
        QCOMPARE(rig.service.queryIdentity(3000), "VK_User");
        rig.device.setMode(DeviceSimulator::Mode::Bootloader);
        QVERIFY(rig.loadImage(imagePath("f.bin"), ControllerRig::signedImage(4352)));
        rig.controller.startUpgrade();
        QVERIFY(!rig.controller.isUpgrading());
    } else if (scenario == "image type") {
        QVERIFY(rig.connectDevice());
        rig.device.setMode(DeviceSimulator::Mode::Bootloader);
        QVERIFY(rig.loadImage(imagePath("f.bin"), ControllerRig::signedImage(4352, "RQ_M_K715_version1.2.0")));
        rig.controller.startUpgrade();
        QVERIFY(!rig.controller.isUpgrading());
        QCOMPARE(rig.device.receivedImage(), QByteArray());
    } else if (scenario == "sector refused") {
        STEP(toBootMode(rig, ControllerRig::signedImage(4352)));
        STEP(transferFromBootMode(rig));
    } else if (scenario == "crc") {
        STEP(toBootMode(rig, ControllerRig::signedImage(4352, "VK_M_K715_version1.2.0", 0x0101)));
        STEP(transferFromBootMode(rig));
    } else if (scenario == "vanish") {
        STEP(toBootMode(rig, ControllerRig::signedImage(4352)));
        QSignalSpy told(&rig.serial, &SerialManager::disconnected);
        FIRE(rig, "bootStartTimer", 1000);
        // Unplugged in the middle of the transfer: the upgrade ends at once,
        // and the application learns that no port is open.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.finished.isEmpty(), kWaitMs);
        QVERIFY(!rig.device.isPlugged());
        QVERIFY(told.size() >= 1);
        QVERIFY(!rig.serial.isOpen());
        QVERIFY(!rig.boot()->findChild<QTimer *>(QStringLiteral("replyTimer"))->isActive());
    } else if (scenario == "cancel") {
        connect(&rig.controller, &FirmwareController::transferProgress, &rig, [&rig](int percent) {
            if (percent > 0 && percent < 100)
                QTimer::singleShot(0, &rig.controller, &FirmwareController::cancelUpgrade);
        });
        STEP(toBootMode(rig, ControllerRig::signedImage(20000)));
        STEP(transferFromBootMode(rig));
        QVERIFY(rig.device.receivedImage().size() < rig.image.size());
    } else if (scenario == "boot port gone") {
        STEP(toResetDelay(rig));
        rig.device.unplug();
        FIRE(rig, "searchDelayTimer", 2500);
        STEP(tick(rig, 60));
        QCOMPARE(rig.controller.phase(), Phase::SearchingBootPort);
        QCOMPARE(rig.statuses.last(), "SearchingUpgradePort");
        STEP(tick(rig, 1));
    } else if (scenario == "boot port unopenable") {
        STEP(toResetDelay(rig));
        missingPort();
        FIRE(rig, "searchDelayTimer", 2500);
        STEP(tick(rig, 2));
        QCOMPARE(rig.controller.phase(), Phase::SearchingBootPort);
        STEP(tick(rig, 1));
    } else if (scenario == "system port gone") {
        STEP(toBootMode(rig, ControllerRig::signedImage(4352)));
        STEP(transferFromBootMode(rig));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.device.isPlugged() && !rig.device.isRestarting(), kWaitMs);
        FIRE(rig, "searchDelayTimer", 3000);
        STEP(tick(rig, 60));
        QCOMPARE(rig.controller.phase(), Phase::SearchingSystemPort);
        STEP(tick(rig, 1));
    } else if (scenario == "system port unopenable") {
        STEP(toBootMode(rig, ControllerRig::signedImage(4352)));
        STEP(transferFromBootMode(rig));
        missingPort();
        FIRE(rig, "searchDelayTimer", 3000);
        STEP(tick(rig, 2));
        QCOMPARE(rig.controller.phase(), Phase::SearchingSystemPort);
        STEP(tick(rig, 1));
    } else if (scenario == "stays in boot") {
        STEP(toBootMode(rig, ControllerRig::signedImage(4352)));
        FIRE(rig, "bootStartTimer", 1000);
        QTimer *replyTimer = rig.boot()->findChild<QTimer *>(QStringLiteral("replyTimer"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.boot()->state() == BootState::BootFinishing, kWaitMs);
        QCOMPARE(replyTimer->interval(), 5000);
        replyTimer->stop();
        QVERIFY(QMetaObject::invokeMethod(rig.boot(), "onBootTimeout"));
        STEP(reopenSystemPort(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.statuses.last() != "VerifyingFirmware", kWaitMs);
    } else if (scenario == "old version" || scenario == "silent after") {
        STEP(toBootMode(rig, ControllerRig::signedImage(4352)));
        STEP(transferFromBootMode(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && !rig.device.isRestarting(), kWaitMs);
        if (scenario == "silent after") {
            // A device that hears but no longer answers.
            rig.device.setMode(DeviceSimulator::Mode::Bootloader);
            rig.device.setFault(withFault("silent:identity").fault);
        }
        const int asked = rig.commandCount("VK_identity");
        STEP(reopenSystemPort(rig));
        if (scenario == "silent after") {
            QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_identity"), asked + 1, kWaitMs);
            FIRE(rig, "probeTimer", 3000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.statuses.last() != "VerifyingFirmware", kWaitMs);
    } else if (scenario == "unplug probe") {
        connect(&rig.device, &DeviceSimulator::commandReceived, &rig, [&rig](const DeviceCommand &command) {
            if (command.bytes == "VK_version")
                rig.device.unplug();
        });
        QVERIFY(rig.connectDevice());
        QVERIFY(rig.loadImage(imagePath("f.bin"), ControllerRig::signedImage(4352)));
        rig.controller.startUpgrade();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.finished.isEmpty(), kWaitMs);
        QVERIFY(!rig.serial.isOpen());
    } else if (scenario == "abort waiting") {
        STEP(toBootMode(rig, ControllerRig::signedImage(4352)));
        STEP(transferFromBootMode(rig));
        rig.controller.abortReconnect();
        // A delay that fires late finds nothing to do.
        QVERIFY(QMetaObject::invokeMethod(rig.timer("searchDelayTimer"), "timeout"));
    } else if (scenario == "abort searching") {
        STEP(toSystemSearch(rig));
        rig.controller.abortReconnect();
        QVERIFY(QMetaObject::invokeMethod(rig.timer("searchTimer"), "timeout"));
    } else {
        QFAIL("unknown scenario");
    }

    QCoreApplication::processEvents();
    QCOMPARE(rig.statuses.last(), status);
    QCOMPARE(rig.notes, note.isEmpty() ? QStringList() : QStringList{note});
    QCOMPARE(rig.finished, finished.isEmpty() ? QStringList() : QStringList{finished});
    if (finished.startsWith("failed")) {
        QCOMPARE(rig.statuses.count("UpgradeFailed"), 1);
        // The device was not told to report its version after its bootloader
        // claimed another type.
        if (scenario == "boot type")
            QCOMPARE(rig.commandCount("VK_version"), 0);
    }
    STEP(checkReleased(rig));
}

// A port that opens but does not answer is let go, and the search goes on
// with the ticks it had used so far.
void TestFirmwareController::verificationFailureSearchesOn()
{
    ControllerRig rig;
    STEP(toBootPortSearch(rig));
    const QString bootPort = rig.device.portName();
    rig.device.setFault(withFault("silent:devid").fault);
    STEP(tick(rig, 1));
    QCOMPARE(rig.statuses.last(), "TestingPort");
    QCOMPARE(rig.serial.portName(), bootPort);
    FIRE(rig, "portSettleTimer", 2500);
    QCOMPARE(rig.statuses.last(), "VerifyingBootMode");
    QCOMPARE(rig.controller.phase(), Phase::AwaitDeviceId);
    FIRE(rig, "probeTimer", 2000);
    FIRE(rig, "probeTimer", 2000);
    QCOMPARE(rig.statuses.last(), "SearchingNextPort");
    QCOMPARE(rig.controller.phase(), Phase::SearchingBootPort);
    QVERIFY(!rig.serial.isOpen());
    QVERIFY(rig.controller.isUpgrading());
    QVERIFY(rig.notes.isEmpty());

    // One tick is used; 59 more find nothing, the next gives up.
    rig.device.unplug();
    STEP(tick(rig, 59));
    QCOMPARE(rig.controller.phase(), Phase::SearchingBootPort);
    STEP(tick(rig, 1));
    QCOMPARE(rig.statuses.last(), "UpgradePortNotFound");
}

// Someone else closing the port during the search starts it afresh; the
// search's own closes and opens do not.
void TestFirmwareController::foreignDisconnectRestartsSearch()
{
    ControllerRig rig;
    STEP(toResetDelay(rig));
    rig.device.unplug();
    FIRE(rig, "searchDelayTimer", 2500);
    STEP(tick(rig, 59));
    rig.serial.closePort();
    QCOMPARE(rig.statuses.last(), "SearchingUpgradePort");
    QCOMPARE(rig.statuses.count("SearchingUpgradePort"), 2);
    STEP(tick(rig, 60));
    QCOMPARE(rig.controller.phase(), Phase::SearchingBootPort);
    STEP(tick(rig, 1));
    QCOMPARE(rig.statuses.last(), "UpgradePortNotFound");
}

void TestFirmwareController::portVanishedWhileSettling()
{
    ControllerRig rig;
    STEP(toBootPortSearch(rig));
    STEP(tick(rig, 1));
    QVERIFY(rig.serial.isOpen());
    QVERIFY(!rig.timer("searchTimer")->isActive());
    rig.device.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.serial.isOpen(), kWaitMs);
    FIRE(rig, "portSettleTimer", 2500);
    QCOMPARE(rig.controller.phase(), Phase::SearchingBootPort);
    QVERIFY(rig.timer("searchTimer")->isActive());
    QCOMPARE(rig.timer("searchTimer")->interval(), 500);
    QCOMPARE(rig.statuses.last(), "TestingPort");
    QVERIFY(rig.notes.isEmpty());
}

// An earlier upgrade gave up with another device's number in hand; this one
// must look for the device it upgraded.
void TestFirmwareController::searchKeyIsTheUpgradedDevice()
{
    ControllerRig rig;
    STEP(toResetDelay(rig));
    rig.device.unplug();
    FIRE(rig, "searchDelayTimer", 2500);
    STEP(tick(rig, 61));
    QCOMPARE(rig.statuses.last(), "UpgradePortNotFound");

    rig.device.setSerial("000999");
    rig.device.setMode(DeviceSimulator::Mode::Application);
    QVERIFY(rig.device.plug());
    STEP(toSystemSearch(rig));
    STEP(tick(rig, 1));
    QCOMPARE(rig.statuses.last(), "TestingPort");
    QCOMPARE(rig.serial.serialNumber(), "NORV_K715_000999");
    FIRE(rig, "portSettleTimer", 2500);
    QCOMPARE(rig.reconnected, QStringList{rig.device.portName()});
}

// While an upgrade runs, nothing may replace the image it is sending.
void TestFirmwareController::imageKeptDuringUpgrade()
{
    ControllerRig rig;
    const QByteArray other = ControllerRig::signedImage(6000, "VK_M_K715_version9.9.9");
    rig.server.setImage("/fw/other.bin", other);
    rig.server.setRecord("9.9.9", rig.server.urlFor("/fw/other.bin"), "notes", "说明");
    QFile file(imagePath("other.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(other), qint64(other.size()));
    file.close();
    STEP(toBootMode(rig, ControllerRig::signedImage(4352)));

    QVERIFY(!rig.controller.loadFirmwareFile(imagePath("other.bin")));
    rig.controller.downloadNewFirmware("9.9.9", rig.server.urlFor("/fw/other.bin"));
    rig.controller.checkFirmwareUpdate(true);
    QVERIFY(probe::toServer(rig.server));
    QCOMPARE(probe::paths(rig.server), QByteArrayList{"/probe"});
    QCOMPARE(rig.boot()->firmwareData(), rig.image);
    QCOMPARE(rig.controller.firmwarePath(), rig.imagePath);
    QCOMPARE(rig.statuses, (QStringList{"Connecting", "BootModeDetected"}));
    QVERIFY(rig.controller.isUpgrading());

    // Close's abort reaching a running upgrade cancels it rather than leaving
    // it half released.
    rig.controller.abortReconnect();
    QCOMPARE(rig.finished, QStringList{"failed|Upgrade cancelled by user"});
    QCOMPARE(rig.statuses.last(), "UpgradeFailed");
    QVERIFY(QMetaObject::invokeMethod(&rig.controller, "onBootStartDelayElapsed"));
    QCOMPARE(rig.statuses.last(), "UpgradeFailed");
    STEP(checkReleased(rig));
}

// --- End to end ------------------------------------------------------------------

// Catalogue, probe, reboot, search, verification, transfer, reconnection, on
// real timers against the simulated device.
void TestFirmwareController::upgradeEndToEnd()
{
    ControllerRig rig;
    const QString firstPort = rig.device.portName();
    const QByteArray image = ControllerRig::signedImage(4352);
    rig.server.setImage("/fw/VK_K715_1.2.0.bin", image);
    rig.server.setRecord("1.2.0", rig.server.urlFor("/fw/VK_K715_1.2.0.bin"), "notes", "说明");
    QVERIFY(rig.connectDevice());

    rig.controller.checkFirmwareUpdate(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.notes.size(), 1, kWaitMs);
    QCOMPARE(rig.boot()->firmwareData(), image);
    rig.image = image;
    rig.imagePath = DeviceService::downloadedFilePath();
    rig.forget();
    rig.device.clearCommandLog();

    // The simulator only avoids the name it had last; hold the first one, so
    // that the device usually comes back under a third name. Other programs
    // taking and freeing ptys meanwhile can undo that, so only what the
    // simulator promises is checked below.
    std::vector<std::unique_ptr<PtySink>> held;
    const auto ptyNumber = [](const QString &path) { return path.section(QLatin1Char('/'), -1).toInt(); };
    QStringList bootPorts;
    connect(&rig.device, &DeviceSimulator::plugged, &rig, [&](const QString &port) {
        bootPorts << port;
        if (bootPorts.size() != 1)
            return;
        while (held.size() < 16) {
            held.push_back(std::make_unique<PtySink>());
            const int number = ptyNumber(held.back()->path());
            if (held.back()->path().isEmpty() || number >= ptyNumber(firstPort))
                break;
        }
    });
    rig.controller.startUpgrade();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.reconnected.isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.statuses.last().startsWith("UpgradeConfirmed"), 10000);

    QCOMPARE(bootPorts.size(), 2);
    const QString bootPort = bootPorts.at(0);
    const QString finalPort = bootPorts.at(1);
    QVERIFY(bootPort != firstPort);
    QVERIFY(finalPort != bootPort);
    QCOMPARE(rig.reconnected, QStringList{finalPort});
    QVERIFY(rig.serial.isOpen());
    QCOMPARE(rig.serial.portName(), finalPort);
    QCOMPARE(rig.device.mode(), DeviceSimulator::Mode::Application);
    QCOMPARE(rig.device.profile().softVersion, "1.2.0");

    QCOMPARE(rig.statuses, (QStringList{
                               "Connecting", "GettingVersion", "RebootingToBoot", "SearchingUpgradePort",
                               "TestingPort", "VerifyingBootMode", "BootModeDetected", "StartingUpgrade",
                               "Custom:Starting upgrade: requesting device ID...", "Connecting", "Connecting",
                               "Connecting", "Custom:Sending firmware size: 4096 bytes", "Transferring",
                               "Custom:Transferring... (50%)", "Finishing", "UpgradeSucceeded",
                               "WaitingForReboot", "SearchingSystemPortStatus", "TestingPort",
                               "ConnectedToSystem", "VerifyingFirmware", "UpgradeConfirmed:1.2.0"}));
    QCOMPARE(rig.versions, (QStringList{"1.0.3", "1.2.0"}));
    QCOMPARE(rig.progress, (QList<int>{0, 50, 100}));
    QCOMPARE(rig.finished, QStringList{"ok|Upgrade completed successfully"});
    QCOMPARE(rig.notes, QStringList{"Info|Reconnected|Successfully reconnected to device port\n"
                                    "The device runs the new firmware V1.2.0."});
    // Each command once where it belongs, each sector once and in order.
    QCOMPARE(rig.device.commandLog(),
             (QStringList{"VK_identity", "VK_Dev_ID", "VK_identity", "VK_version", "VK_reboot", // application
                          "VK_Dev_ID", "VK_identity",                                           // verification
                          "VK_Dev_ID", "VK_identity", "VK_version", "0x00001000VK_M_K715_version0.99",
                          "sector 0 (2304 bytes)", "sector 1 (2048 bytes)", "VK_end",
                          "VK_identity", "VK_version"}));                       // confirmation
    QCOMPARE(rig.device.receivedImage(), image);
    STEP(checkReleased(rig));
}

// Right after a device re-enumerates its port may refuse to open a few
// times. Two refusals while looking for the bootloader and one while looking
// for the application are no three in a row.
void TestFirmwareController::openFailuresCountPerSearch()
{
    ControllerRig rig;
    STEP(toResetDelay(rig));
    const PortEntry busy{"k715-busy-port", rig.device.usbSerialNumber()};
    rig.ports.addPortBefore(busy);
    QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && rig.device.mode() == DeviceSimulator::Mode::Bootloader,
                             kWaitMs);
    FIRE(rig, "searchDelayTimer", 2500);
    STEP(tick(rig, 2));
    QCOMPARE(rig.controller.phase(), Phase::SearchingBootPort);
    rig.ports = SimulatedPorts{&rig.device};
    STEP(tick(rig, 1));
    FIRE(rig, "portSettleTimer", 2500);
    QTRY_VERIFY_WITH_TIMEOUT(rig.timer("bootStartTimer")->isActive(), kWaitMs);
    FIRE(rig, "bootStartTimer", 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.finished.isEmpty(), kWaitMs);
    QCOMPARE(rig.finished, QStringList{"ok|Upgrade completed successfully"});

    rig.ports.addPortBefore(busy);
    QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && rig.device.mode() == DeviceSimulator::Mode::Application,
                             kWaitMs);
    FIRE(rig, "searchDelayTimer", 3000);
    STEP(tick(rig, 1));
    rig.ports = SimulatedPorts{&rig.device};
    STEP(tick(rig, 1));
    FIRE(rig, "portSettleTimer", 2500);
    QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.last(), "UpgradeConfirmed:1.2.0", kWaitMs);
    QVERIFY(!rig.statuses.contains("PortOpenFailed"));
}

QTEST_GUILESS_MAIN(TestFirmwareController)
#include "tst_firmwarecontroller.moc"
