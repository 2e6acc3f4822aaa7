// The upgrade controller at rest: the image it holds (a file or the
// catalogue's), the check and download, what it refuses before anything
// starts, the bootloader's reports that are not its own, and the version rule.

#include "controllerrig.h"
#include "core/device/versiontext.h"
#include "probe.h"
#include "sandbox.h"
#include "ui/window/languagemanager.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Phase = FirmwareController::Phase;
using State = FirmwareController::State;

namespace {

// Upper bound in milliseconds for every wait on the network, the pty or a signal in these tests;
// each wait ends as soon as its condition holds.
constexpr int kWaitMs = 5000;
// The button-state text, as the rig records it, that the controller shows at rest with an image it
// could start; a failed load leaves "00111" instead, which differs only in the first place.
constexpr const char *kReady = "10111";

} // namespace

// Drives a FirmwareController through a ControllerRig while no upgrade is running. Each test
// builds its own rig, with a service, a serial manager, a simulated device and a catalogue server,
// and compares the statuses, notes, buttons and verdicts the rig recorded.
class TestControllerAtRest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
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
    void versionRule_data();
    void versionRule();

private:
    // Every image file a test writes lands in m_temp, so the files go with the directory when the
    // test object is destroyed.
    QString imagePath(const QString &name) const { return m_temp.filePath(name); }

    QTemporaryDir m_temp;
};

// Runs once before every other slot; the switch to English is what lets the status and note texts
// below be compared word for word.
void TestControllerAtRest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    keepFilesIn(m_temp);
    LanguageManager::instance()->switchToEnglish();
}

// The shown version is the text after "version" when the string has it, and the whole string
// otherwise. The size is reported in whole kilobytes rounded down: 2047 bytes show 1, 4352 show 4,
// and a header of 256 bytes alone shows 0.
void TestControllerAtRest::firmwareInfoShown_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<uint>("kilobytes");

    QTest::newRow("with the word") << "VK_M_K715_version1.2.0" << 2047 << "1.2.0" << 1u;
    QTest::newRow("without it") << "RQ_M_K715_V2" << 4352 << "RQ_M_K715_V2" << 4u;
    QTest::newRow("header only") << "VK_M_K715_version0.1" << 256 << "0.1" << 0u;
}

// The service's signal is emitted by hand, with no device or port involved; the controller must
// relay it exactly once, with the version text reduced and the size in kilobytes.
void TestControllerAtRest::firmwareInfoShown()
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

// The rows cover a signed image, a header whose logo field is "NORX", and 255 bytes, which is one
// short of the 256-byte header.
void TestControllerAtRest::loadFile_data()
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

// Each row writes its bytes to a file named after the row's data tag, so no two rows share a file.
void TestControllerAtRest::loadFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loaded);
    QFETCH(QStringList, statuses);
    QFETCH(QString, buttons);

    ControllerRig rig;
    const QString path = imagePath(QStringLiteral("load-%1.bin").arg(QTest::currentDataTag()));
    // The rig writes the bytes and asks the controller to load them; its result must agree with
    // whether the row expects the image to be taken.
    QCOMPARE(rig.loadImage(path, bytes), loaded);
    QCOMPARE(rig.statuses, statuses);
    QCOMPARE(rig.buttons, QStringList{buttons});
    // The path is shown and kept whatever became of it.
    QCOMPARE(rig.pathTexts, QStringList{path});
    QCOMPARE(rig.controller.firmwarePath(), path);
    // A refused file must leave the boot protocol with no image at all, not with the bytes that
    // failed to parse.
    QCOMPARE(rig.boot()->firmwareData(), loaded ? bytes : QByteArray());
}

// A note reads "level|title|text". Only the refused check reports the ready buttons; the refused
// start and the refused download report none.
void TestControllerAtRest::refusedWithoutPort_data()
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

// No device is connected here, so every operation meets a closed port.
void TestControllerAtRest::refusedWithoutPort()
{
    QFETCH(QString, operation);
    QFETCH(QString, status);
    QFETCH(QString, note);
    QFETCH(QStringList, buttons);

    ControllerRig rig;
    QVERIFY(rig.loadImage(imagePath("refused.bin"), ControllerRig::signedImage(4352)));
    // Clears what the load recorded, so the lists compared below hold only what the refused
    // operation produced.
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
    // The probe request goes to the server last; if the refused download had gone out, its path
    // would show up in the list next to "/probe".
    QVERIFY(probe::toServer(rig.server));
    QCOMPARE(probe::paths(rig.server), QByteArrayList{"/probe"});
}

// The port is open, but no image is loaded, so Start must be refused before the device hears
// anything.
void TestControllerAtRest::startRefusedWithoutImage()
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
    // Only the probe's own line reached the device: no identity query and no reboot command went
    // out ahead of the refusal.
    QCOMPARE(rig.device.received(), probe::outLine());
}

// A Cancel with no upgrade running must produce no verdict, no status and no button update.
void TestControllerAtRest::cancelWhenIdleDoesNothing()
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
void TestControllerAtRest::foreignBootReportsIgnored_data()
{
    QTest::addColumn<QString>("report");
    QTest::newRow("success") << "success";
    QTest::newRow("failure") << "failure";
    QTest::newRow("application verdict") << "application";
    QTest::newRow("boot verdict") << "boot";
}

// Each report is emitted straight from the service, as if an exchange the controller never started
// had ended.
void TestControllerAtRest::foreignBootReportsIgnored()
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
    // The round trip lets any reaction queued by the emitted signal run before the checks that
    // follow.
    QVERIFY(probe::roundTrip(rig.serial, rig.device));
    QVERIFY(rig.statuses.isEmpty());
    QVERIFY(rig.finished.isEmpty());
    QCOMPARE(rig.controller.phase(), Phase::Idle);
    QVERIFY(rig.serial.isOpen());
    QCOMPARE(rig.device.received(), probe::outLine());
    QCOMPARE(rig.controller.state(), State::Idle);
    // Every QTimer owned by the controller must be idle; on a failure the message names the timer
    // that is still armed.
    for (const QTimer *timer : rig.controller.findChildren<QTimer *>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
}

// The number decides, and the type where both texts name one.
void TestControllerAtRest::versionRule_data()
{
    // Each row is checked in both orders, so the rule must be symmetric. "trailing zero" shows
    // that 1.2 equals 1.2.0, "leading zero" that 01 equals 1, and "number runs on" that 1.2.10 is
    // not taken for 1.2.1 by a prefix match.
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("same");

    QTest::newRow("word for word") << "VK_M_K715_version1.2.0" << "VK_M_K715_version1.2.0" << true;
    QTest::newRow("V against version") << "VK_M_K715_version1.2.0" << "VK_M_K715_V1.2.0" << true;
    QTest::newRow("v") << "VK_M_K715_v1.2.0" << "VK_M_K715_V1.2.0" << true;
    QTest::newRow("Version") << "VK_M_K715_Version1.2.0" << "VK_M_K715_version1.2.0" << true;
    QTest::newRow("catalogue header") << "VK_M_K715_version1.0.3" << "VK_M_K715_1.0.3" << true;
    QTest::newRow("trailing zero") << "VK_M_K715_V1.2" << "VK_M_K715_V1.2.0" << true;
    QTest::newRow("leading zero") << "VK_M_K715_V01.2.0" << "VK_M_K715_V1.2.0" << true;
    QTest::newRow("line end") << "VK_M_K715_V1.2.0\r\n" << "VK_M_K715_V1.2.0" << true;
    QTest::newRow("no type reported") << "version1.2.0" << "VK_M_K715_V1.2.0" << true;
    QTest::newRow("another number") << "VK_M_K715_version1.2.1" << "VK_M_K715_version1.2.0" << false;
    QTest::newRow("another type") << "RQ_M_K715_version1.2.0" << "VK_M_K715_version1.2.0" << false;
    QTest::newRow("the model is no number") << "VK_M_K715" << "VK_M_K715_V715" << false;
    QTest::newRow("nothing") << "" << "VK_M_K715_V1.2.0" << false;
    QTest::newRow("number runs on") << "VK_M_K715_V1.2.10" << "VK_M_K715_V1.2.1" << false;
}

void TestControllerAtRest::versionRule()
{
    QFETCH(QString, reported);
    QFETCH(QString, image);
    QFETCH(bool, same);
    QCOMPARE(sameFirmwareVersion(reported, image), same);
    QCOMPARE(sameFirmwareVersion(image, reported), same);
}

// The button texts follow one another: "10110" while the check runs, "00010" while the image
// downloads, then the ready state.
void TestControllerAtRest::checkAndDownload_data()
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

// The served image carries the version 1.0.3 in its header, so a completed download can be
// compared byte for byte with what the boot protocol holds.
void TestControllerAtRest::checkAndDownload()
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
    // Waits until as many button updates have arrived as the row expects, which happens only when
    // the check or its download has ended.
    QTRY_COMPARE_WITH_TIMEOUT(rig.buttons.size(), buttons.size(), kWaitMs);
    // Nothing more comes once the network has answered a later request too.
    QVERIFY(probe::toServer(rig.server));
    // Progress reports come as the network layer pleases; the rest is fixed.
    QCOMPARE(rig.statuses.last(), statuses.last());
    // Any bare "Downloading" entries are dropped and repeated entries collapsed, because their
    // count depends on the network layer. The last status is compared beforehand, so it cannot be
    // hidden by the filtering.
    rig.statuses.removeAll("Downloading");
    rig.statuses.removeDuplicates();
    QCOMPARE(rig.statuses, statuses);
    QCOMPARE(rig.notes, notes);
    QCOMPARE(rig.buttons, buttons);
    QCOMPARE(relayed.size(), 1);
    // The relayed result carries the server's HTTP status when the request failed, and 0 when it
    // got an answer.
    QCOMPARE(relayed.first().at(0).toInt(), answer == "error" ? 500 : 0);
    // A download that a check started only tells the user to press Start; it never asks for an
    // automatic start.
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

// Calling downloadNewFirmware directly is the path taken once new firmware has been accepted.
// Unlike a check, it ends in a single autoStartUpgradeRequested and shows no note.
void TestControllerAtRest::acceptedNewFirmwareAsksForStart()
{
    ControllerRig rig;
    const QByteArray image = ControllerRig::signedImage(4352);
    rig.server.setImage("/fw/new.bin", image);
    QVERIFY(rig.connectDevice());

    rig.controller.downloadNewFirmware("1.2.0", rig.server.urlFor("/fw/new.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.autoStarts, 1, kWaitMs);
    QCOMPARE(rig.pathTexts, (QStringList{"Downloading...", "Downloaded (ready to upgrade)"}));
    QCOMPARE(rig.statuses.value(0), "DownloadingFirmware:1.2.0");
    QCOMPARE(rig.buttons.value(0), "00010");
    QCOMPARE(rig.buttons.last(), kReady);
    QCOMPARE(rig.statuses.last(), "DownloadComplete");
    QVERIFY(rig.notes.isEmpty());
    QCOMPARE(rig.boot()->firmwareData(), image);
    // Nothing starts here: the dialog answers autoStartUpgradeRequested.
    QVERIFY(!rig.controller.isUpgrading());
}

// A download meant to start an upgrade fails; the next one, asked for with
// the Download button, must wait for Start like any other.
void TestControllerAtRest::failedAutomaticDownloadStartsNothingLater()
{
    // The catalogue record points at an image that exists, while the first download asks for a
    // path that does not.
    ControllerRig rig;
    rig.server.setImage("/fw/new.bin", ControllerRig::signedImage(4352));
    rig.server.setRecord("1.2.0", rig.server.urlFor("/fw/new.bin"), "notes", "说明");
    QVERIFY(rig.connectDevice());
    QSignalSpy errors(&rig.controller, &FirmwareController::firmwareDownloadError);

    rig.controller.downloadNewFirmware("1.2.0", rig.server.urlFor("/fw/missing.bin"));
    QVERIFY(errors.wait(kWaitMs));
    // The failed download reports its reason after the "Custom:Download failed: " prefix, and the
    // buttons return to the ready state.
    QVERIFY(rig.statuses.last().startsWith("Custom:Download failed: "));
    QCOMPARE(rig.buttons.last(), kReady);

    rig.forget();
    // This second download is started by the check and is served successfully; if the earlier
    // automatic request were still pending, it would show up as an automatic start here.
    rig.controller.checkFirmwareUpdate(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.notes.size(), 1, kWaitMs);
    QCOMPARE(rig.notes.first(), "Info|Download Complete|Firmware downloaded, click Start Upgrade");
    // The round trip gives any queued start time to reach the device before autoStarts is read.
    QVERIFY(probe::roundTrip(rig.serial, rig.device));
    QCOMPARE(rig.autoStarts, 0);
}

// QTEST_MAIN generates main(), which runs initTestCase and then every other private slot, once for
// each data row the slot has.
QTEST_MAIN(TestControllerAtRest)
#include "tst_controlleratrest.moc"
