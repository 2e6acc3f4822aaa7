#pragma once

#include "controllerrig.h"
#include "core/device/versiontext.h"
#include "firetimer.h"
#include "ui/firmware/firmwareupgradedialog.h"
#include "ui/window/languagemanager.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

// A model-based random walk over the firmware upgrade: a seeded operator
// (Start, Cancel, Check, Download, Load, a language switch, the dialog
// closed and opened again, boxes answered) and a seeded device (unplugged
// and plugged, silent at a step, refusing a sector, never coming back, back
// in its bootloader or with another version, staying in its application),
// with the workflow's timers fired at once through the shared helper. After
// every step the workflow must keep its promises; the first promise broken
// is reported with the step that broke it.
class UpgradeWalk : public QObject
{
public:
    UpgradeWalk(quint32 seed, const QString &folder)
        : m_random(seed)
        , m_rig(quickProfile())
        , m_folder(folder)
    {
        m_good = ControllerRig::signedImage(4352, "VK_M_K715_version1.2.0");
        m_rig.server.setImage("/fw/new.bin", m_good);
        m_rig.server.setRecord("1.2.0", m_rig.server.urlFor("/fw/new.bin"), "notes", "说明");
        writeImage("good.bin", m_good);
        writeImage("other.bin", ControllerRig::signedImage(6000, "VK_M_K715_V9.9.9"));
        m_rig.connectDevice();
        m_rig.loadImage(QDir(m_folder).filePath("good.bin"), m_good);
        m_dialog = new FirmwareUpgradeDialog(&m_rig.controller);
        m_dialog->show();

        using State = FirmwareController::State;
        connect(&m_rig.controller, &FirmwareController::stateChanged, this, [this](State state) {
            if (state == State::CheckingImage)
                ++m_started;
            if (state == State::Confirmed)
                checkProof();
        });
        connect(&m_rig.controller, &FirmwareController::upgradeFinished, this, [this](bool success) {
            ++m_verdicts;
            if (success && m_rig.controller.state() != State::Confirmed)
                breach("success said outside Confirmed");
        });
    }

    ~UpgradeWalk() override
    {
        delete m_dialog.data();
        LanguageManager::instance()->switchToEnglish();
    }

    // Runs the walk; empty when every promise held.
    QString run(int steps)
    {
        for (m_step = 0; m_step < steps && m_breach.isEmpty(); ++m_step) {
            act();
            QTest::qWait(1);
            check();
        }
        if (m_breach.isEmpty())
            settle();
        return m_breach;
    }

    int stepsTaken() const { return m_step; }
    int upgradesStarted() const { return m_started; }
    int confirmed() const { return m_confirmed; }

private:
    static DeviceProfile quickProfile()
    {
        DeviceProfile profile;
        profile.restartVanishMs = 10;
        profile.restartReturnMs = 40;
        return profile;
    }

    void writeImage(const QString &name, const QByteArray &bytes)
    {
        QFile file(QDir(m_folder).filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    int pick(int count) { return int(m_random.bounded(count)); }

    // Mostly time passing and the device answering; now and then the
    // operator or the device does something of its own.
    void act()
    {
        const int roll = pick(100);
        if (roll < 10)
            return start();
        if (roll < 30)
            return operate();
        if (roll < 36)
            return deviceEvent();
        if (!fireSomeTimer(pick(50) == 0))
            QTest::qWait(5);
    }

    void operate()
    {
        switch (pick(16)) {
        case 0:
            return m_rig.controller.cancelUpgrade();
        case 1:
            return m_rig.controller.checkFirmwareUpdate(true);
        case 2:
            return m_rig.controller.downloadNewFirmware("1.2.0", m_rig.server.urlFor("/fw/new.bin"));
        case 3:
            m_rig.controller.loadFirmwareFile(QDir(m_folder).filePath(pick(3) ? "good.bin" : "other.bin"));
            return;
        case 4:
            return switchLanguage();
        case 5:
        case 6:
            return reopenDialog();
        default:
            return answerBoxes();
        }
    }

    void deviceEvent()
    {
        switch (pick(3)) {
        case 0:
            return plugOrUnplug();
        case 1:
            return misbehave();
        default:
            return changeCharacter();
        }
    }

    // Mostly as the operator can: the Start button where it is enabled.
    // Sometimes the controller is asked directly, as a stray request would.
    void start()
    {
        // The operator plugs the device in and connects first.
        if (!m_rig.serial.isOpen() && !m_rig.controller.isBusy()) {
            m_rig.device.plug();
            m_rig.serial.openPort(m_rig.device.portName(), SerialManager::DeviceBaudRate);
        }
        auto *button = m_dialog ? m_dialog->findChild<QPushButton *>("btnStartUpgrade") : nullptr;
        if (button && button->isEnabled() && m_dialog->isVisible() && pick(2))
            button->click();
        else if (!pick(3))
            m_rig.controller.startUpgrade();
    }

    // The main window's way: a dialog at rest is rebuilt in the new
    // language, one at work re-translates itself.
    void switchLanguage()
    {
        if (pick(2))
            LanguageManager::instance()->switchToChinese();
        else
            LanguageManager::instance()->switchToEnglish();
        if (m_dialog && !m_rig.controller.isBusy())
            delete m_dialog.data();
    }

    void reopenDialog()
    {
        if (!m_dialog)
            m_dialog = new FirmwareUpgradeDialog(&m_rig.controller);
        if (m_dialog->isVisible() && pick(2))
            m_dialog->hide();
        else
            m_dialog->show();
    }

    static void answerBoxes()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                box->close();
        }
    }

    void plugOrUnplug()
    {
        if (m_rig.device.isPlugged()) {
            m_rig.device.unplug();
        } else {
            m_rig.device.plug();
            if (!m_rig.serial.isOpen() && !m_rig.controller.isUpgrading())
                m_rig.serial.openPort(m_rig.device.portName(), SerialManager::DeviceBaudRate);
        }
    }

    void misbehave()
    {
        static const char *const faults[] = {
            "silent:devid", "silent:identity", "silent:version", "fail:reboot", "fail:sector:1",
            "silent:sector:0", "silent:end", "stay:end", "vanish:sector:1", "late:identity"};
        DeviceFault fault;
        // Half the time the device behaves again.
        if (pick(2))
            DeviceFault::parse(QLatin1String(faults[pick(int(std::size(faults)))]), fault);
        m_rig.device.setFault(fault);
    }

    void changeCharacter()
    {
        static const char *const forms[] = {"", "VK_M_K715_V%1", "VK_M_K715_Version%1", "RQ_M_K715_version%1"};
        DeviceProfile profile = m_rig.device.profile();
        switch (pick(4)) {
        case 0:
            profile.returnsAfterRestart = !profile.returnsAfterRestart;
            break;
        case 1:
            profile.installsImages = !profile.installsImages;
            break;
        case 2:
            profile.entersBootloader = !profile.entersBootloader;
            break;
        default:
            profile.versionForm = QLatin1String(forms[pick(int(std::size(forms)))]);
            break;
        }
        m_rig.device.setProfile(profile);
    }

    QList<QTimer *> armedTimers() const
    {
        QList<QTimer *> timers = m_rig.controller.findChildren<QTimer *>();
        timers += m_rig.service.findChildren<QTimer *>();
        QList<QTimer *> armed;
        for (QTimer *timer : std::as_const(timers)) {
            if (timer->isActive())
                armed << timer;
        }
        return armed;
    }

    // One armed timer runs out now. Waits (a delay, a search's look, a port
    // settling) are only time passing; a reply's time-out or a state's
    // deadline stands for a device that keeps silent, and comes when asked
    // for: a walk of nothing but silences shows little.
    bool fireSomeTimer(bool silences)
    {
        static const QStringList waits{"searchDelayTimer", "searchTimer", "portSettleTimer",
                                       "bootStartTimer", "versionQuietTimer"};
        // The delays after a reboot are there to outlast the restart.
        if (!silences && m_rig.device.isRestarting())
            return false;
        QList<QTimer *> armed = armedTimers();
        if (!silences)
            armed.removeIf([](const QTimer *timer) { return !waits.contains(timer->objectName()); });
        if (armed.isEmpty())
            return false;
        fireTimer(armed.at(pick(int(armed.size()))));
        return true;
    }

    // The device's side of a confirmation: it runs the image's version, and
    // the image it holds is the one the controller sent.
    void checkProof()
    {
        ++m_confirmed;
        const QByteArray sent = m_rig.boot()->firmwareData();
        const QString reported = m_rig.device.profile().effectiveVersionLine();
        if (m_rig.device.mode() != DeviceSimulator::Mode::Application || m_rig.device.receivedImage() != sent
            || !sameFirmwareVersion(reported, m_rig.boot()->firmwareInfo().version)) {
            breach(QStringLiteral("confirmed, but the device reports %1 for an image of %2")
                       .arg(reported, m_rig.boot()->firmwareInfo().version));
        }
    }

    void check()
    {
        const FirmwareController &controller = m_rig.controller;
        const bool upgrading = controller.isUpgrading();
        const bool deadline = m_rig.timer("deadlineTimer")->isActive();
        const bool sourceDeadline = m_rig.timer("imageSourceDeadline")->isActive();
        if (deadline != upgrading)
            breach(QStringLiteral("deadline armed: %1 while upgrading: %2").arg(deadline).arg(upgrading));
        if (deadline && sourceDeadline)
            breach("two deadlines armed");
        if (controller.isBusy() && !deadline && !sourceDeadline)
            breach("busy with no deadline armed");
        if (upgrading && ControllerRig::buttonsText(controller.buttonsState()) != "01000")
            breach("upgrading with buttons " + ControllerRig::buttonsText(controller.buttonsState()));
        if (controller.status() == FirmwareController::UpgradeConfirmed
            && controller.state() != FirmwareController::State::Confirmed) {
            breach("success shown outside Confirmed");
        }
        if (m_started != m_verdicts + (upgrading ? 1 : 0))
            breach(QStringLiteral("%1 upgrades started, %2 verdicts").arg(m_started).arg(m_verdicts));
        if (m_dialog) {
            const auto enabled = [this](const char *name) {
                return m_dialog->findChild<QPushButton *>(QLatin1String(name))->isEnabled();
            };
            if (upgrading && (enabled("btnStartUpgrade") || !enabled("btnCancelUpgrade") || enabled("btnClose")))
                breach("the dialog's buttons do not follow the upgrade");
        }
    }

    // The operator stops; whatever is armed runs out. Every state has a
    // deadline, so the workflow must come to rest.
    void settle()
    {
        answerBoxes();
        for (int round = 0; round < 400 && m_rig.controller.isBusy(); ++round) {
            if (!fireSomeTimer(true))
                QTest::qWait(5);
            QTest::qWait(1);
            check();
            if (!m_breach.isEmpty())
                return;
        }
        if (m_rig.controller.isBusy())
            breach("still busy after the operator stopped: " + stateName());
    }

    QString stateName() const
    {
        return QString::fromLatin1(
            QMetaEnum::fromType<FirmwareController::State>().valueToKey(int(m_rig.controller.state())));
    }

    void breach(const QString &what)
    {
        if (m_breach.isEmpty())
            m_breach = QStringLiteral("step %1, in %2: %3").arg(m_step).arg(stateName(), what);
    }

    QRandomGenerator m_random;
    ControllerRig m_rig;
    QString m_folder;
    QByteArray m_good;
    QPointer<FirmwareUpgradeDialog> m_dialog;
    QString m_breach;
    int m_step = 0;
    int m_started = 0;
    int m_verdicts = 0;
    int m_confirmed = 0;
};
