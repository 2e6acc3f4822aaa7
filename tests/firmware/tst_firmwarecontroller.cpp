/*
 * Tests the upgrade state machine of FirmwareController against the simulated device, through a
 * ControllerRig. The helpers toHandshake, toAppPortSearch, toVerifying and toBootPortSearch,
 * together with reach(), drive a rig to each state, and profileFor supplies the device fault that
 * keeps it there. Named timers are fired with FIRE and tick instead of being waited out, so the
 * test decides when each step happens. checkDeadlines and checkReleased check what must hold in
 * every state and after every ending. The remaining tests cover single scenarios, and
 * upgradeEndToEnd runs a full upgrade on real timers.
 */
#include "controllerrig.h"
#include "core/common/debugflags.h"
#include "probe.h"
#include "ptysink.h"
#include "sandbox.h"
#include "ui/window/languagemanager.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

using Phase = FirmwareController::Phase;
using State = FirmwareController::State;

namespace {

// Upper bound in milliseconds for each QTRY wait and each signal wait, apart from the longer ones
// that are spelt out at the call.
constexpr int kWaitMs = 5000;
// The button text for the controller at rest with an image it could start; it is expected after
// every ending.
constexpr const char *kReady = "10111";

// Builds a default profile with the fault text parsed into it; an empty text means no fault. A
// text that does not parse aborts the run with qFatal, because it is an error in a test table
// rather than a result.
DeviceProfile withFault(const QString &fault)
{
    DeviceProfile profile;
    if (!fault.isEmpty() && !DeviceFault::parse(fault, profile.fault))
        qFatal("bad fault in a test table: %s", qPrintable(fault));
    return profile;
}

} // namespace

// Registers BootStep so that a QTest data column can hold it.
Q_DECLARE_METATYPE(BootStep)

class TestFirmwareController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void bootStatusTexts_data();
    void bootStatusTexts();



    void transitions_data();
    void transitions();
    void deviceIdAnsweredOnSecondRequest();
    void bootFirstUpgradeConfirmed();
    void checkHasItsOwnQuestions();
    void startDuringTheCheckIsDropped();
    void failedEndings_data();
    void failedEndings();
    void versionSpellingsConfirm_data();
    void versionSpellingsConfirm();
    void endlessResetEnds();
    void mutePortEndsWithTheSearch();
    void downloadsDoNotOverlap();

    void upgradeEndToEnd();
    void openFailuresCountPerSearch();

private:
    QString imagePath(const QString &name) const { return m_temp.filePath(name); }
    // Takes the enumerator name through QMetaEnum, so State must be registered with the
    // meta-object system; the transition rows are named with it, such as "Idle, Start".
    static QString stateName(State state)
    {
        return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
    }
    static DeviceProfile profileFor(State state);
    void reach(ControllerRig &rig, State target);
    void toHandshake(ControllerRig &rig, const QByteArray &image);
    void toAppPortSearch(ControllerRig &rig);
    void toVerifying(ControllerRig &rig);
    void toBootPortSearch(ControllerRig &rig);
    void tick(ControllerRig &rig, int times);
    void checkDeadlines(ControllerRig &rig);
    void checkReleased(ControllerRig &rig);

    QTemporaryDir m_temp;
};

void TestFirmwareController::initTestCase()
{
    QVERIFY(m_temp.isValid());
    keepFilesIn(m_temp);
    LanguageManager::instance()->switchToEnglish();
}

// --- Replies and reports -------------------------------------------------------

// What a report of the bootloader exchange means comes with it; its text, in
// whatever language, is only shown.
void TestFirmwareController::bootStatusTexts_data()
{
    // The step alone decides the status, in English or Chinese alike; a BootStep::Other report
    // shows its text behind a "Custom:" prefix.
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

// The rig is first brought to Handshake, where the boot exchange is running, and its records are
// cleared so that only the emitted report shows.
void TestFirmwareController::bootStatusTexts()
{
    QFETCH(BootStep, step);
    QFETCH(QString, text);
    QFETCH(QString, status);
    ControllerRig rig;
    STEP(toHandshake(rig, ControllerRig::signedImage(4352)));
    rig.forget();
    emit rig.service.bootUpgradeStep(step, text);
    QCOMPARE(rig.statuses, QStringList{status});
}

// --- Catalogue -----------------------------------------------------------------

// --- The state machine -------------------------------------------------------------

// A device that holds the workflow in the given state: each fault keeps the
// device from answering what would move it on.
DeviceProfile TestFirmwareController::profileFor(State state)
{
    // Failed shares the silent VK_Dev_ID fault with AskingDevice, because reach() cancels from
    // that state. The states that take the default profile are reached without any fault, or, for
    // Verifying, with one that reach() sets later.
    switch (state) {
    case State::CheckingImage:
        return withFault("silent:identity");
    case State::AskingDevice:
    case State::Failed:
        return withFault("silent:devid");
    case State::RebootingToBoot:
        return withFault("fail:reboot");
    case State::Transferring:
        return withFault("silent:sector:0");
    case State::Finishing:
        return withFault("silent:end");
    default:
        return DeviceProfile();
    }
}

// The device sits in its bootloader and the service learnt its type from the
// application firmware before; the upgrade runs to the boot verdict's delay.
void TestFirmwareController::toHandshake(ControllerRig &rig, const QByteArray &image)
{
    // queryIdentity answers "VK_User" while the device still runs its application, so the service
    // knows the device type before the simulator switches to its bootloader.
    QVERIFY(rig.connectDevice());
    QCOMPARE(rig.service.queryIdentity(3000), "VK_User");
    rig.device.setMode(DeviceSimulator::Mode::Bootloader);
    QVERIFY(rig.loadImage(imagePath("boot.bin"), image));
    rig.forget();
    rig.controller.startUpgrade();
    // The state changes to CheckingImage within startUpgrade itself, before any reply arrives.
    QCOMPARE(rig.controller.state(), State::CheckingImage);
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Handshake, kWaitMs);
    QCOMPARE(rig.statuses, (QStringList{"Connecting", "BootModeDetected"}));
    // Handshake waits on bootStartTimer before the transfer begins; the callers fire it.
    QVERIFY(rig.timer("bootStartTimer")->isActive());
}

// The transfer, to the search for the application's port.
void TestFirmwareController::toAppPortSearch(ControllerRig &rig)
{
    // Firing bootStartTimer, given as 1000 ms, starts the transfer at once. The 4352-byte image
    // goes out in two sectors, and the progress ends at 100.
    STEP(toHandshake(rig, ControllerRig::signedImage(4352)));
    FIRE(rig, "bootStartTimer", 1000);
    QCOMPARE(rig.statuses.value(2), "StartingUpgrade");
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::SearchingAppPort, kWaitMs);
    // Transferred is not yet upgraded: no verdict, no success.
    QVERIFY(rig.finished.isEmpty());
    QCOMPARE(rig.statuses.last(), "ImageTransferred");
    QVERIFY(!rig.statuses.contains("UpgradeSucceeded"));
    QCOMPARE(rig.progress.last(), 100);
    QVERIFY(rig.controller.isUpgrading());
}

// From the search for the application's port: the application is back, the
// search finds its port and the check begins.
void TestFirmwareController::toVerifying(ControllerRig &rig)
{
    // The search must not begin until the simulator has finished restarting and is plugged in
    // again in its application mode.
    QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && rig.device.mode() == DeviceSimulator::Mode::Application
                                 && !rig.device.isRestarting(),
                             kWaitMs);
    // The application search waits 3000 ms before it starts, one searchTimer tick tries the port,
    // and portSettleTimer, 2500 ms, must run out before verification begins.
    FIRE(rig, "searchDelayTimer", 3000);
    QCOMPARE(rig.statuses.last(), "SearchingSystemPortStatus");
    STEP(tick(rig, 1));
    QCOMPARE(rig.statuses.last(), "TestingPort");
    FIRE(rig, "portSettleTimer", 2500);
    QCOMPARE(rig.controller.state(), State::Verifying);
    QCOMPARE(rig.statuses.mid(rig.statuses.size() - 2), (QStringList{"ConnectedToSystem", "VerifyingFirmware"}));
}

// The application firmware answers, confirms the reboot and goes.
void TestFirmwareController::toBootPortSearch(ControllerRig &rig)
{
    // In this path the application answers the version 1.0.3 and confirms the reboot, and the
    // controller closes its port before the search begins. The search delay here is 2500 ms,
    // against 3000 ms when the application's port is searched for.
    QVERIFY(rig.connectDevice());
    QVERIFY(rig.loadImage(imagePath("app.bin"), ControllerRig::signedImage(4352)));
    rig.forget();
    rig.controller.startUpgrade();
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::SearchingBootPort, kWaitMs);
    QCOMPARE(rig.timer("searchDelayTimer")->interval(), 2500);
    QCOMPARE(rig.statuses, (QStringList{"Connecting", "GettingVersion", "RebootingToBoot"}));
    QCOMPARE(rig.versions, QStringList{"1.0.3"});
    QVERIFY(!rig.serial.isOpen());
}

// Failed is reached by cancelling while the device withholds its CPU identifier. Transferring and
// Finishing are held by the silent sector and silent VK_end faults that profileFor gave the rig.
// Verifying is held by silencing the identity reply once the transfer is over.
void TestFirmwareController::reach(ControllerRig &rig, State target)
{
    switch (target) {
    case State::Idle:
        QVERIFY(rig.connectDevice());
        QVERIFY(rig.loadImage(imagePath("idle.bin"), ControllerRig::signedImage(4352)));
        return;
    case State::CheckingImage:
    case State::AskingDevice:
    case State::RebootingToBoot:
    case State::Failed:
        QVERIFY(rig.connectDevice());
        // Only a bootloader keeps quiet about its CPU identifier.
        if (target == State::AskingDevice || target == State::Failed)
            rig.device.setMode(DeviceSimulator::Mode::Bootloader);
        QVERIFY(rig.loadImage(imagePath("app.bin"), ControllerRig::signedImage(4352)));
        rig.controller.startUpgrade();
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(),
                                  target == State::Failed ? State::AskingDevice : target, kWaitMs);
        if (target == State::Failed)
            rig.controller.cancelUpgrade();
        return;
    case State::SearchingBootPort:
        return toBootPortSearch(rig);
    case State::Handshake:
        return toHandshake(rig, ControllerRig::signedImage(4352));
    case State::Transferring:
    case State::Finishing:
        STEP(toHandshake(rig, ControllerRig::signedImage(4352)));
        FIRE(rig, "bootStartTimer", 1000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), target, kWaitMs);
        return;
    case State::SearchingAppPort:
        return toAppPortSearch(rig);
    case State::Verifying:
    case State::Confirmed:
        STEP(toAppPortSearch(rig));
        if (target == State::Verifying) {
            // The application is back but does not say what it runs.
            rig.device.setFault(withFault("silent:identity").fault);
        }
        STEP(toVerifying(rig));
        if (target == State::Confirmed)
            QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Confirmed, kWaitMs);
        return;
    }
}

// What every state shows: a deadline of its own while the upgrade runs and
// none at rest, the buttons of the upgrade, and at most one deadline armed
// at a time (the upgrade's, or the image source's).
void TestFirmwareController::checkDeadlines(ControllerRig &rig)
{
    // deadlineTimer runs exactly while an upgrade runs, with the interval that deadlineMs gives
    // for the current state. isBusy must equal the number of armed deadlines, so this one and
    // imageSourceDeadline are never armed together. During an upgrade the buttons read "01000".
    QTimer *deadline = rig.timer("deadlineTimer");
    QTimer *source = rig.timer("imageSourceDeadline");
    const bool upgrading = rig.controller.isUpgrading();
    QCOMPARE(deadline->isActive(), upgrading);
    QCOMPARE(int(deadline->isActive()) + int(source->isActive()), int(rig.controller.isBusy()));
    if (upgrading) {
        QCOMPARE(deadline->interval(), FirmwareController::deadlineMs(rig.controller.state()));
        QCOMPARE(ControllerRig::buttonsText(rig.controller.buttonsState()), "01000");
    }
}

void TestFirmwareController::transitions_data()
{
    QTest::addColumn<State>("from");
    QTest::addColumn<QString>("event");
    QTest::addColumn<State>("to");

    // Each row lists the next state for each event, in the order of `events`. A lost port leaves
    // RebootingToBoot, SearchingBootPort, Finishing and SearchingAppPort unchanged, because the
    // device drops its port in those states. A deadline fails every state that has one. Only Start
    // leaves Confirmed or Failed, and it leads to CheckingImage.
    const QStringList events{"Start", "Cancel", "Check", "Download", "Load", "deadline", "port lost"};
    using S = State;
    // The next state for each event, in the order of `events`.
    const QList<QPair<S, QList<S>>> table{
        {S::Idle, {S::CheckingImage, S::Idle, S::Idle, S::Idle, S::Idle, S::Idle, S::Idle}},
        {S::CheckingImage, {S::CheckingImage, S::Failed, S::CheckingImage, S::CheckingImage, S::CheckingImage, S::Failed, S::Failed}},
        {S::AskingDevice, {S::AskingDevice, S::Failed, S::AskingDevice, S::AskingDevice, S::AskingDevice, S::Failed, S::Failed}},
        {S::RebootingToBoot, {S::RebootingToBoot, S::Failed, S::RebootingToBoot, S::RebootingToBoot, S::RebootingToBoot, S::Failed, S::RebootingToBoot}},
        {S::SearchingBootPort, {S::SearchingBootPort, S::Failed, S::SearchingBootPort, S::SearchingBootPort, S::SearchingBootPort, S::Failed, S::SearchingBootPort}},
        {S::Handshake, {S::Handshake, S::Failed, S::Handshake, S::Handshake, S::Handshake, S::Failed, S::Failed}},
        {S::Transferring, {S::Transferring, S::Failed, S::Transferring, S::Transferring, S::Transferring, S::Failed, S::Failed}},
        {S::Finishing, {S::Finishing, S::Failed, S::Finishing, S::Finishing, S::Finishing, S::Failed, S::Finishing}},
        {S::SearchingAppPort, {S::SearchingAppPort, S::Failed, S::SearchingAppPort, S::SearchingAppPort, S::SearchingAppPort, S::Failed, S::SearchingAppPort}},
        {S::Verifying, {S::Verifying, S::Failed, S::Verifying, S::Verifying, S::Verifying, S::Failed, S::Failed}},
        {S::Confirmed, {S::CheckingImage, S::Confirmed, S::Confirmed, S::Confirmed, S::Confirmed, S::Confirmed, S::Confirmed}},
        {S::Failed, {S::CheckingImage, S::Failed, S::Failed, S::Failed, S::Failed, S::Failed, S::Failed}},
    };
    for (const auto &row : table) {
        for (int i = 0; i < events.size(); ++i) {
            QTest::addRow("%s, %s", qPrintable(stateName(row.first)), qPrintable(events.at(i)))
                << row.first << events.at(i) << row.second.at(i);
        }
    }
}

void TestFirmwareController::transitions()
{
    QFETCH(State, from);
    QFETCH(QString, event);
    QFETCH(State, to);

    // The catalogue serves an image and a record, so that Check and Download have something to
    // fetch. The image is captured after the rig reaches the state, so any change to it can be
    // detected.
    ControllerRig rig(profileFor(from));
    rig.server.setImage("/fw/new.bin", ControllerRig::signedImage(4352));
    rig.server.setRecord("1.2.0", rig.server.urlFor("/fw/new.bin"), "notes", "说明");
    STEP(reach(rig, from));
    QCOMPARE(rig.controller.state(), from);
    STEP(checkDeadlines(rig));
    const QByteArray image = rig.boot()->firmwareData();
    rig.forget();

    if (event == "Start") {
        rig.controller.startUpgrade();
    } else if (event == "Cancel") {
        rig.controller.cancelUpgrade();
    } else if (event == "Check") {
        rig.controller.checkFirmwareUpdate(true);
    } else if (event == "Download") {
        rig.controller.downloadNewFirmware("1.2.0", rig.server.urlFor("/fw/new.bin"));
    } else if (event == "Load") {
        // A file is accepted only at rest, which is where deadlineMs returns 0.
        const bool atRest = FirmwareController::deadlineMs(from) == 0;
        QCOMPARE(rig.controller.loadFirmwareFile(rig.imagePath), atRest);
    } else if (event == "deadline") {
        // At rest there must be no deadline to fire; anywhere else, the deadline is fired with its
        // own interval.
        if (FirmwareController::deadlineMs(from) == 0)
            QVERIFY(!rig.timer("deadlineTimer")->isActive());
        else
            QVERIFY(fireTimer(rig.timer("deadlineTimer"), FirmwareController::deadlineMs(from)));
    } else {
        // Closing the port is how the lost-port event is produced.
        rig.serial.closePort();
    }

    QCOMPARE(rig.controller.state(), to);
    STEP(checkDeadlines(rig));
    if (to == State::Failed && from != State::Failed) {
        // One verdict, a failure, with its reason.
        QCOMPARE(rig.finished.size(), 1);
        // "failed|" is seven characters, so a longer entry proves the failure came with a reason.
        QVERIFY2(rig.finished.first().startsWith("failed|") && rig.finished.first().size() > 7,
                 qPrintable(rig.finished.first()));
        QCOMPARE(rig.buttons.last(), kReady);
        QVERIFY(!rig.service.isUpgrading());
        QCOMPARE(rig.boot()->state(), BootState::Idle);
    } else {
        QVERIFY(rig.finished.isEmpty());
    }
    // Nothing changes the image an upgrade sends.
    if (FirmwareController::deadlineMs(from) > 0)
        QCOMPARE(rig.boot()->firmwareData(), image);
}

// --- The cases that broke it before ------------------------------------------------

void TestFirmwareController::deviceIdAnsweredOnSecondRequest()
{
    // The bootloader ignores the first VK_Dev_ID. Clearing the fault before probeTimer fires lets
    // the second request be answered, and the upgrade must go on with no note and no failure.
    ControllerRig rig(withFault("silent:devid"));
    QVERIFY(rig.connectDevice());
    rig.device.setMode(DeviceSimulator::Mode::Bootloader);
    QVERIFY(rig.loadImage(imagePath("retry.bin"), ControllerRig::signedImage(4352)));
    rig.forget();
    rig.controller.startUpgrade();
    QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_Dev_ID"), 1, kWaitMs);
    QCOMPARE(rig.controller.phase(), Phase::AwaitDeviceId);
    rig.device.setFault(DeviceFault());
    FIRE(rig, "probeTimer", 2000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Handshake, kWaitMs);
    QCOMPARE(rig.commandCount("VK_Dev_ID"), 2);
    QCOMPARE(rig.statuses, (QStringList{"Connecting", "BootModeDetected"}));
    QVERIFY(rig.notes.isEmpty());
}

// Already in its bootloader: no version, no reboot; the transfer, the search
// for the application's port under its new name, and the check.
void TestFirmwareController::bootFirstUpgradeConfirmed()
{
    ControllerRig rig;
    const QString bootPort = rig.device.portName();
    QStringList trace;
    connect(&rig.service, &DeviceService::deviceMainLog, &rig, [&trace](const QString &line) {
        if (line.startsWith("[Upgrade]"))
            trace << line;
    });
    // debugLogEnabled is a global flag; it is switched off again before any check can fail, so
    // that other tests do not inherit it.
    debugLogEnabled = true;
    STEP(toAppPortSearch(rig));
    STEP(toVerifying(rig));
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Confirmed, kWaitMs);
    debugLogEnabled = false;
    // In debug mode every state is named as it is entered.
    QVERIFY2(trace.contains("[Upgrade] Verifying -> Confirmed"), qPrintable(trace.join('\n')));
    // Three progress reports for the two sectors: 0, 50 and 100.
    QCOMPARE(rig.progress, (QList<int>{0, 50, 100}));
    QCOMPARE(rig.device.receivedImage(), rig.image);
    QCOMPARE(rig.commandCount("VK_reboot"), 0);
    // The device comes back from its bootloader under a different port name, and the controller
    // must reconnect to that port and to no other.
    QVERIFY(rig.serial.portName() != bootPort);
    QCOMPARE(rig.reconnected, QStringList{rig.serial.portName()});
    QCOMPARE(rig.statuses.last(), "UpgradeConfirmed:1.2.0");
    QCOMPARE(rig.versions, QStringList{"1.2.0"});
    QVERIFY(rig.notes.isEmpty());
    QCOMPARE(rig.finished, QStringList{"ok|Successfully reconnected to device port\n"
                                       "The device runs the new firmware V1.2.0."});
    STEP(checkReleased(rig));
}

// The check after the upgrade asks the version for itself: the window's
// question, and what the window does with its answer, are not asked again.
void TestFirmwareController::checkHasItsOwnQuestions()
{
    // The spy sees only the version signal meant for the window; the check's own version question
    // must not raise it.
    ControllerRig rig;
    QSignalSpy windowVersions(&rig.service, &DeviceService::deviceVersionReceived);
    STEP(toAppPortSearch(rig));
    STEP(toVerifying(rig));
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Confirmed, kWaitMs);
    QVERIFY(windowVersions.isEmpty());
    // The window's own question is answered to it, once.
    rig.boot()->requestVersion();
    QVERIFY(windowVersions.wait(kWaitMs));
    QVERIFY(probe::roundTrip(rig.serial, rig.device));
    QCOMPARE(windowVersions.size(), 1);
    QCOMPARE(rig.versions, QStringList{"1.2.0"});
}

// Start pressed while the device that came back is asked what it runs: it
// is not an upgrade of its own, and the check's answer is the check's.
void TestFirmwareController::startDuringTheCheckIsDropped()
{
    // The delayed identity reply holds the check in Verifying long enough for Start and Check to
    // be pressed during it. asked counts the single identity query the check is expected to send.
    ControllerRig rig;
    STEP(toAppPortSearch(rig));
    rig.device.setFault(withFault("late:identity").fault);
    const int asked = rig.commandCount("VK_identity") + 1;
    STEP(toVerifying(rig));
    rig.controller.startUpgrade();
    rig.controller.checkFirmwareUpdate(true);
    QCOMPARE(rig.controller.state(), State::Verifying);
    // Neither press changes the state or the buttons of the running check.
    QCOMPARE(ControllerRig::buttonsText(rig.controller.buttonsState()), "01000");
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Confirmed, kWaitMs);
    QCOMPARE(rig.commandCount("VK_identity"), asked);
    QCOMPARE(rig.finished.size(), 1);
    QVERIFY(rig.finished.first().startsWith("ok|"));
    QCOMPARE(rig.buttons.last(), kReady);
    STEP(checkReleased(rig));
}

// In "other type" both numbers read 1.2.0, because the reply is refused for its RQ type rather
// than for its number.
void TestFirmwareController::failedEndings_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no answer to both VK_Dev_ID")
        << "devid" << "NoDeviceResponse" << "Device did not respond. Check connection and retry.";
    QTest::newRow("no identity answer")
        << "identity" << "NoResponse"
        << "Device did not respond to identity check. Enter upgrade mode manually and retry.";
    QTest::newRow("no version answer")
        << "version" << "VersionFailed" << "Failed to get device version. Check connection and retry.";
    QTest::newRow("no VK_reset within 2000 ms")
        << "reset" << "NoResponse" << "Device did not confirm the reboot. Check connection and retry.";
    QTest::newRow("never comes back after the transfer")
        << "never back" << "SystemPortNotFound"
        << "The upgrade did not find the device port.\nPlease refresh ports and reconnect manually.";
    QTest::newRow("back in its bootloader")
        << "stays in boot" << "FirmwareNotStarted"
        << "The device is still in its bootloader: the new firmware did not start.\nPlease retry the upgrade.";
    QTest::newRow("back with its old version")
        << "old version" << "VersionMismatch" << "The device reports version 1.0.3, but the image is version 1.2.0.";
    QTest::newRow("back with another type's version")
        << "other type" << "VersionMismatch" << "The device reports version 1.2.0, but the image is version 1.2.0.";
    QTest::newRow("back but silent")
        << "silent after" << "NoResponse" << "The device did not answer after the upgrade.";
    QTest::newRow("back, then unplugged before it answers")
        << "unplugged after" << "NoResponse" << "The device was disconnected before it confirmed the upgrade.";
    QTest::newRow("three failed opens of the application's port")
        << "unopenable" << "PortOpenFailed"
        << "Failed to open port k715-no-such-port after 3 attempts. Please check the port and retry.";
    QTest::newRow("sector refused")
        << "sector refused" << "UpgradeFailed" << "Transfer failed: 1";
    QTest::newRow("unplugged mid-transfer")
        << "vanish" << "UpgradeFailed" << "The device was disconnected during the upgrade.";
    // Its boot word names its type before anything is asked of it.
    QTest::newRow("bootloader of another type")
        << "boot type" << "UpgradeFailed" << "Firmware type (VK) does not match device type (RQ)";
    QTest::newRow("image for another type")
        << "image type" << "UpgradeFailed" << "Firmware type (RQ) does not match device type (VK)";
}

// Each way an upgrade can go wrong ends failed, with its reason, and with
// nothing said of success before.
void TestFirmwareController::failedEndings()
{
    QFETCH(QString, scenario);
    QFETCH(QString, status);
    QFETCH(QString, reason);

    // Each scenario changes one thing in the device profile; "identity" and "unplugged after"
    // change the device later on, while "silent after" starts from the default profile.
    DeviceProfile profile;
    if (scenario == "never back")
        profile.returnsAfterRestart = false;
    else if (scenario == "stays in boot")
        profile = withFault("stay:end");
    else if (scenario == "old version")
        profile.installsImages = false;
    else if (scenario == "other type")
        profile.versionForm = "RQ_M_K715_version%1";
    else if (scenario == "sector refused")
        profile = withFault("fail:sector:1");
    else if (scenario == "vanish")
        profile = withFault("vanish:sector:1");
    else if (scenario == "boot type")
        profile.bootType = "RQ";
    else if (scenario == "devid")
        profile = withFault("silent:devid");
    else if (scenario == "reset")
        profile = withFault("fail:reboot");
    else if (scenario == "version")
        profile.versionLine = "no answer here"; // not a version reply: it goes unheard
    ControllerRig rig(profile);

    // Two VK_Dev_ID requests go unanswered, each ended by a probeTimer firing, and the second
    // timeout fails the upgrade.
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
        // The identity is answered before the probe; the probe's is not.
        connect(&rig.controller, &FirmwareController::stateChanged, &rig, [&rig](FirmwareController::State state) {
            if (state == State::AskingDevice)
                rig.device.setFault(withFault("silent:identity").fault);
        });
        rig.controller.startUpgrade();
        QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_identity"), 2, kWaitMs);
        FIRE(rig, "probeTimer", 3000);
    } else if (scenario == "version" || scenario == "reset") {
        QVERIFY(rig.connectDevice());
        QVERIFY(rig.loadImage(imagePath("f.bin"), ControllerRig::signedImage(4352)));
        rig.controller.startUpgrade();
        // The count is of the last command sent before the silence: VK_version when the reply goes
        // unheard, or VK_reboot when the reboot is refused.
        const QString last = scenario == "version" ? "VK_version" : "VK_reboot";
        QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount(last), 1, kWaitMs);
        // A refusal of the reboot arrives and changes nothing.
        QVERIFY(probe::roundTrip(rig.serial, rig.device));
        // The time armed when the version was asked for.
        FIRE(rig, "probeTimer", 2000);
    } else if (scenario == "never back") {
        STEP(toAppPortSearch(rig));
        // The simulator restarts without coming back, and after five search ticks the search
        // deadline is fired.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.device.isPlugged() && !rig.device.isRestarting(), kWaitMs);
        FIRE(rig, "searchDelayTimer", 3000);
        STEP(tick(rig, 5));
        FIRE(rig, "deadlineTimer", FirmwareController::deadlineMs(State::SearchingAppPort));
    } else if (scenario == "stays in boot") {
        STEP(toHandshake(rig, ControllerRig::signedImage(4352)));
        FIRE(rig, "bootStartTimer", 1000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Finishing, kWaitMs);
        // The VK_end reply never comes, so the boot protocol's own replyTimer is fired after 5000
        // ms. The controller must still go on to look for the application, and there it finds the
        // bootloader.
        QTimer *replyTimer = rig.boot()->findChild<QTimer *>(QStringLiteral("replyTimer"));
        QTRY_VERIFY_WITH_TIMEOUT(replyTimer->isActive(), kWaitMs);
        QVERIFY(fireTimer(replyTimer, 5000));
        QCOMPARE(rig.controller.state(), State::SearchingAppPort);
        FIRE(rig, "searchDelayTimer", 3000);
        STEP(tick(rig, 1));
        FIRE(rig, "portSettleTimer", 2500);
    } else if (scenario == "old version" || scenario == "other type") {
        STEP(toAppPortSearch(rig));
        STEP(toVerifying(rig));
    } else if (scenario == "silent after") {
        STEP(toAppPortSearch(rig));
        rig.device.setFault(withFault("silent:identity").fault);
        STEP(toVerifying(rig));
        QTRY_COMPARE_WITH_TIMEOUT(rig.commandCount("VK_identity") > 0, true, kWaitMs);
        FIRE(rig, "checkTimer", 3000);
    } else if (scenario == "unplugged after") {
        STEP(toAppPortSearch(rig));
        rig.device.setFault(withFault("silent:identity").fault);
        STEP(toVerifying(rig));
        rig.device.unplug();
    } else if (scenario == "unopenable") {
        STEP(toAppPortSearch(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && !rig.device.isRestarting(), kWaitMs);
        rig.device.unplug();
        // A port that does not exist, carrying the device's USB serial number, is listed ahead of
        // the device. The device is unplugged, so three ticks give three failed opens.
        rig.ports.addPortBefore({"k715-no-such-port", rig.device.usbSerialNumber()});
        FIRE(rig, "searchDelayTimer", 3000);
        STEP(tick(rig, 3));
    } else if (scenario == "sector refused" || scenario == "vanish") {
        STEP(toHandshake(rig, ControllerRig::signedImage(4352)));
        FIRE(rig, "bootStartTimer", 1000);
    } else if (scenario == "boot type" || scenario == "image type") {
        QVERIFY(rig.connectDevice());
        // The service learns the VK type from the application first; in "boot type" the bootloader
        // then names RQ, and in "image type" the image's header does.
        QCOMPARE(rig.service.queryIdentity(3000), "VK_User");
        if (scenario == "boot type")
            rig.device.setMode(DeviceSimulator::Mode::Bootloader);
        QVERIFY(rig.loadImage(imagePath("type.bin"),
                              ControllerRig::signedImage(4352, scenario == "image type" ? "RQ_M_K715_version1.2.0"
                                                                                        : "VK_M_K715_version1.2.0")));
        rig.forget();
        rig.controller.startUpgrade();
    }

    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Failed, kWaitMs);
    QCOMPARE(rig.statuses.last(), status);
    QCOMPARE(rig.finished, QStringList{"failed|" + reason});
    QVERIFY(!rig.statuses.contains("UpgradeSucceeded") && !rig.statuses.contains("UpgradeConfirmed"));
    QVERIFY(rig.notes.isEmpty());
    // A bootloader of another type is refused before its version is ever asked for.
    if (scenario == "boot type")
        QCOMPARE(rig.commandCount("VK_version"), 0);
    STEP(checkReleased(rig));
}

// The number decides, whatever the device calls its version.
void TestFirmwareController::versionSpellingsConfirm_data()
{
    // "%1" is replaced by the version number when the device reports its version.
    QTest::addColumn<QString>("form");
    QTest::newRow("V") << "VK_M_K715_V%1";
    QTest::newRow("v") << "VK_M_K715_v%1";
    QTest::newRow("version") << "VK_M_K715_version%1";
    QTest::newRow("Version") << "VK_M_K715_Version%1";
    QTest::newRow("bare number") << "VK_M_K715_%1";
}

void TestFirmwareController::versionSpellingsConfirm()
{
    QFETCH(QString, form);
    DeviceProfile profile;
    profile.versionForm = form;
    ControllerRig rig(profile);
    STEP(toAppPortSearch(rig));
    STEP(toVerifying(rig));
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Confirmed, kWaitMs);
    QCOMPARE(rig.finished.size(), 1);
    QVERIFY(rig.finished.first().startsWith("ok|"));
}

// A device that keeps coming back in its application is asked three times
// to reboot, then the upgrade fails instead of searching on for ever.
void TestFirmwareController::endlessResetEnds()
{
    // The device never enters its bootloader, so every search finds the application again and
    // sends one more reboot request.
    DeviceProfile profile;
    profile.entersBootloader = false;
    ControllerRig rig(profile);
    QVERIFY(rig.connectDevice());
    QVERIFY(rig.loadImage(imagePath("app.bin"), ControllerRig::signedImage(4352)));
    rig.controller.startUpgrade();
    for (int reboot = 1; reboot <= FirmwareController::RebootRequestLimit; ++reboot) {
        // The probe that found the application again asks no more than this.
        QTRY_VERIFY_WITH_TIMEOUT(rig.timer("searchDelayTimer")->isActive(), 4 * kWaitMs);
        QCOMPARE(rig.controller.state(), State::SearchingBootPort);
        QCOMPARE(rig.commandCount("VK_reboot"), reboot);
        QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && !rig.device.isRestarting(), kWaitMs);
        FIRE(rig, "searchDelayTimer", 2500);
        STEP(tick(rig, 1));
        FIRE(rig, "portSettleTimer", 2500);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Failed, kWaitMs);
    QCOMPARE(rig.finished, QStringList{"failed|The device did not enter its bootloader"});
    QCOMPARE(rig.commandCount("VK_reboot"), FirmwareController::RebootRequestLimit);
}

// A port that opens but never answers costs its own waits, but the search
// as a whole ends by its one deadline, armed once.
void TestFirmwareController::mutePortEndsWithTheSearch()
{
    // The search state must be entered only once, so each failed port moves the search on without
    // restarting it.
    ControllerRig rig;
    QList<State> entered;
    connect(&rig.controller, &FirmwareController::stateChanged, &rig,
            [&entered](FirmwareController::State state) { entered << state; });
    STEP(toBootPortSearch(rig));
    QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && rig.device.mode() == DeviceSimulator::Mode::Bootloader,
                             kWaitMs);
    // The bootloader keeps quiet about VK_Dev_ID, so each attempt ends after two probeTimer
    // firings with "SearchingNextPort".
    rig.device.setFault(withFault("silent:devid").fault);
    FIRE(rig, "searchDelayTimer", 2500);
    for (int attempt = 0; attempt < 3; ++attempt) {
        STEP(tick(rig, 1));
        FIRE(rig, "portSettleTimer", 2500);
        QCOMPARE(rig.statuses.last(), "VerifyingBootMode");
        FIRE(rig, "probeTimer", 2000);
        FIRE(rig, "probeTimer", 2000);
        QCOMPARE(rig.statuses.last(), "SearchingNextPort");
        QCOMPARE(rig.controller.state(), State::SearchingBootPort);
    }
    QCOMPARE(entered.count(State::SearchingBootPort), 1);
    // The search's single deadline is its 2500 ms delay plus 60 ticks of 500 ms, 2500 + 30000 =
    // 32500 ms.
    FIRE(rig, "deadlineTimer", 2500 + 60 * 500);
    QCOMPARE(rig.statuses.last(), "UpgradePortNotFound");
    QCOMPARE(rig.finished, QStringList{"failed|Upgrade port not found after reboot.\n"
                                       "Please enter upgrade mode manually and retry."});
}

// One download at a time, none during an upgrade, and no upgrade during a
// download: the image an upgrade sends never changes under it.
void TestFirmwareController::downloadsDoNotOverlap()
{
    // During Handshake, loading a file, downloading and checking are all refused; the server sees
    // only the probe, and the boot protocol keeps the image it had.
    ControllerRig rig;
    rig.server.setImage("/fw/other.bin", ControllerRig::signedImage(6000, "VK_M_K715_version9.9.9"));
    rig.server.setRecord("9.9.9", rig.server.urlFor("/fw/other.bin"), "notes", "说明");
    STEP(toHandshake(rig, ControllerRig::signedImage(4352)));

    QVERIFY(!rig.controller.loadFirmwareFile(rig.imagePath));
    rig.controller.downloadNewFirmware("9.9.9", rig.server.urlFor("/fw/other.bin"));
    rig.controller.checkFirmwareUpdate(true);
    QVERIFY(probe::toServer(rig.server));
    QCOMPARE(probe::paths(rig.server), QByteArrayList{"/probe"});
    QCOMPARE(rig.boot()->firmwareData(), rig.image);
    QCOMPARE(rig.controller.state(), State::Handshake);
    rig.controller.cancelUpgrade();

    // A download under way holds Start and Load back, and a second download.
    rig.server.setBehaviour(CatalogueServer::Behaviour::Silent);
    rig.device.setMode(DeviceSimulator::Mode::Application);
    rig.controller.downloadNewFirmware("9.9.9", rig.server.urlFor("/fw/other.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.timer("imageSourceDeadline")->isActive()
                                 && rig.statuses.last().startsWith("DownloadingFirmware"),
                             kWaitMs);
    rig.forget();
    rig.controller.startUpgrade();
    rig.controller.downloadNewFirmware("9.9.9", rig.server.urlFor("/fw/other.bin"));
    QVERIFY(!rig.controller.loadFirmwareFile(rig.imagePath));
    // The state is still the Failed left by the earlier cancel, because the refused Start did not
    // begin a new upgrade.
    QCOMPARE(rig.controller.state(), State::Failed);
    QVERIFY(rig.statuses.isEmpty());
    QVERIFY(rig.controller.isBusy());
}

// --- End to end ------------------------------------------------------------------

// Catalogue, probe, reboot, search, verification, transfer, reconnection and
// check, on real timers against the simulated device.
void TestFirmwareController::upgradeEndToEnd()
{
    // The check downloads the image, and rig.image and rig.imagePath are pointed at the download,
    // so that checkReleased compares against it. The command log is cleared so that it starts with
    // the upgrade.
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
    // Takes the number from a pty path, such as 5 from "/dev/pts/5".
    const auto ptyNumber = [](const QString &path) { return path.section(QLatin1Char('/'), -1).toInt(); };
    QStringList bootPorts;
    // At the first plug, which is into the bootloader, ptys are opened until one gets a number at
    // least that of the first port, or one fails, or 16 are held.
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
    // The whole upgrade runs on real timers, so the wait allows 40 s.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.finished.isEmpty(), 40000);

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

    // The firmware size sent is 4352 - 256 = 4096 bytes, the 0x00001000 in the command log below.
    QCOMPARE(rig.statuses, (QStringList{
                               "Connecting", "GettingVersion", "RebootingToBoot", "SearchingUpgradePort",
                               "TestingPort", "VerifyingBootMode", "BootModeDetected", "StartingUpgrade",
                               "Custom:Starting upgrade: requesting device ID...", "Connecting", "Connecting",
                               "Connecting", "Custom:Sending firmware size: 4096 bytes", "Transferring",
                               "Custom:Transferring... (50%)", "Finishing", "ImageTransferred",
                               "SearchingSystemPortStatus", "TestingPort", "ConnectedToSystem",
                               "VerifyingFirmware", "UpgradeConfirmed:1.2.0"}));
    QCOMPARE(rig.versions, (QStringList{"1.0.3", "1.2.0"}));
    QCOMPARE(rig.progress, (QList<int>{0, 50, 100}));
    QCOMPARE(rig.finished, QStringList{"ok|Successfully reconnected to device port\n"
                                       "The device runs the new firmware V1.2.0."});
    QVERIFY(rig.notes.isEmpty());
    // Each command once where it belongs, each sector once and in order.
    QCOMPARE(rig.device.commandLog(),
             (QStringList{"VK_identity", "VK_Dev_ID", "VK_identity", "VK_version", "VK_reboot", // application
                          "VK_Dev_ID", "VK_identity",                                           // verification
                          "VK_Dev_ID", "VK_identity", "VK_version", "0x00001000VK_M_K715_version0.99",
                          "sector 0 (2304 bytes)", "sector 1 (2048 bytes)", "VK_end",
                          "VK_identity", "VK_version"}));                       // check
    QCOMPARE(rig.device.receivedImage(), image);
    STEP(checkReleased(rig));
}

// Right after a device re-enumerates its port may refuse to open a few
// times. Two refusals while looking for the bootloader and one while looking
// for the application are no three in a row.
void TestFirmwareController::openFailuresCountPerSearch()
{
    // The unopenable port carries the device's USB serial number and is listed first, so every
    // tick tries it before the device.
    ControllerRig rig;
    STEP(toBootPortSearch(rig));
    const PortEntry busy{"k715-busy-port", rig.device.usbSerialNumber()};
    rig.ports.addPortBefore(busy);
    QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && rig.device.mode() == DeviceSimulator::Mode::Bootloader,
                             kWaitMs);
    FIRE(rig, "searchDelayTimer", 2500);
    // Two failed opens during the bootloader search stop short of the limit, and replacing the
    // port list lets the third tick open the device.
    STEP(tick(rig, 2));
    QCOMPARE(rig.controller.state(), State::SearchingBootPort);
    rig.ports = SimulatedPorts{&rig.device};
    STEP(tick(rig, 1));
    FIRE(rig, "portSettleTimer", 2500);
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Handshake, kWaitMs);
    FIRE(rig, "bootStartTimer", 1000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::SearchingAppPort, kWaitMs);

    rig.ports.addPortBefore(busy);
    QTRY_VERIFY_WITH_TIMEOUT(rig.device.isPlugged() && rig.device.mode() == DeviceSimulator::Mode::Application,
                             kWaitMs);
    FIRE(rig, "searchDelayTimer", 3000);
    // A single failed open in the application search must not be added to the two from before; the
    // upgrade must reach Confirmed without PortOpenFailed.
    STEP(tick(rig, 1));
    rig.ports = SimulatedPorts{&rig.device};
    STEP(tick(rig, 1));
    FIRE(rig, "portSettleTimer", 2500);
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Confirmed, kWaitMs);
    QVERIFY(!rig.statuses.contains("PortOpenFailed"));
}

// Each tick fires searchTimer at its 500 ms interval; if the timer is not armed, the failure names
// the tick.
void TestFirmwareController::tick(ControllerRig &rig, int times)
{
    for (int i = 0; i < times; ++i) {
        QVERIFY2(fireTimer(rig.timer("searchTimer"), 500),
                 qPrintable(QStringLiteral("tick %1: the search is not armed").arg(i)));
    }
}

// What every ending leaves: the workflow at rest, the boot protocol idle (so
// the application hears the device again), the upgrade flag and the
// suppression of port losses off, the image still loaded and Start offered
// again, and no timer left armed.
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
    for (const QTimer *timer : rig.controller.findChildren<QTimer *>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));

    // Losing the device is reported again.
    if (!rig.device.isPlugged())
        QVERIFY(rig.device.plug());
    if (!rig.serial.isOpen())
        QVERIFY2(rig.connectDevice(), qPrintable(rig.device.portName() + ": " + rig.serialErrors.join("; ")));
    QSignalSpy lost(&rig.serial, &SerialManager::errorOccurred);
    rig.device.unplug();
    QVERIFY(lost.wait(kWaitMs));
}

// The GUI-less main() runs initTestCase, then every slot for each of its data rows.
QTEST_GUILESS_MAIN(TestFirmwareController)
#include "tst_firmwarecontroller.moc"
