#pragma once

#include "catalogueserver.h"
#include "core/app/application.h"
#include "core/camera/cameracontroller.h"
#include "core/device/deviceservice.h"
#include "core/device/firmwarecatalogue.h"
#include "core/esp32/wifimanager.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/serial/serialmanager.h"
#include "core/update/updateprovider.h"
#include "core/wifi/wificontroller.h"
#include "devicesimulator.h"
#include "firetimer.h"
#include "liveobjects.h"
#include "sandbox.h"
#include "simulatedports.h"
#include "ui/camera/cameradialog.h"
#include "ui/firmware/firmwareupgradedialog.h"
#include "ui/theme/theme.h"
#include "ui/wifi/wifisettingsdialog.h"
#include "ui/window/customtitlebar.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"
#include "ui/window/resources.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// A seeded random operator at the real main window, against the simulated
// device on a pty: it opens and closes the dialogs (upgrade, camera, WiFi,
// changelog, driver), presses whatever button
// is there to press, types good and bad input, answers every box, file
// choice and input box (both ways), switches the language and the colour
// scheme, unplugs and replugs the device, restarts it into its bootloader
// and arms its faults, and fires armed timers at random so that minutes
// pass in seconds. The steps run from a timer, so that they go on inside
// every nested event loop the window runs (a modal dialog, a box, a file
// choice). After every step it checks what must always hold, and once the
// window has closed that nothing of ours it made is left; the first breach
// ends the walk, with the steps that led to it.
class OperatorMonkey : public QObject
{
public:
    // What the whole program sets up before its window, with its files kept
    // to the given folder and nothing sent off this machine.
    static void prepareApplication(const QTemporaryDir &folder)
    {
        keepFilesIn(folder);
        app::setIdentity();
        initResources();
        GitHubUpdateProvider::setDefaultApiBase(QStringLiteral("http://127.0.0.1:1"));
        FirmwareCatalogue::setDefaultCatalogueUrl(QStringLiteral("http://127.0.0.1:1/query"));
    }

    OperatorMonkey(quint32 seed, const QString &folder)
        : m_random(seed)
        , m_folder(folder)
    {
        LiveObjects::watch();
        LanguageManager::instance();
        m_before = LiveObjects::now();
        s_current = this;
        m_previousHandler = qInstallMessageHandler(&OperatorMonkey::onMessage);
        m_catalogue.start();
        m_device.plug();
        SerialManager::setPortLister(SimulatedPorts{&m_device}.lister());
        m_window = new MainWindow;
        m_window->findChild<DeviceService *>()->setCatalogueUrl(m_catalogue.queryUrl());
        m_window->show();
        m_serial = m_window->findChild<SerialManager *>();
        // The tools open when the device goes must go with it.
        connect(m_serial, &SerialManager::disconnected, this, [this] {
            m_sessionEnded = true;
            for (QDialog *dialog : m_window->findChildren<QDialog *>()) {
                if (dialog->isVisible()
                    && (qobject_cast<CameraDialog *>(dialog) || qobject_cast<WifiSettingsDialog *>(dialog))) {
                    m_lostTools << dialog;
                }
            }
        });
        m_stepTimer.setInterval(0);
        connect(&m_stepTimer, &QTimer::timeout, this, &OperatorMonkey::step);
    }

    ~OperatorMonkey() override
    {
        m_stepTimer.stop();
        closeEverything();
        delete m_window.data();
        qInstallMessageHandler(m_previousHandler);
        s_current = nullptr;
        SerialManager::setPortLister({});
        overrideColorScheme(std::nullopt);
        LanguageManager::instance()->switchToEnglish();
    }

    // Runs the walk; empty when every promise held, otherwise the breach
    // and the steps that led to it.
    QString run(int steps)
    {
        m_steps = steps;
        m_stepTimer.start();
        QEventLoop loop;
        m_done = &loop;
        loop.exec();
        m_done = nullptr;
        if (m_breach.isEmpty())
            checkNothingLeft();
        if (m_breach.isEmpty())
            return {};
        return m_breach + QStringLiteral("\nsteps: ") + m_trail.join(QStringLiteral(", "));
    }

    int stepsTaken() const { return m_taken; }

private:
    int pick(int count) { return int(m_random.bounded(count)); }

    void step()
    {
        if (m_taken >= m_steps || !m_breach.isEmpty()) {
            // Out of every nested loop first, one a tick, or the walk's own
            // cannot end.
            if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
                return;
            }
            m_stepTimer.stop();
            if (m_done)
                m_done->quit();
            return;
        }
        ++m_taken;
        m_stepTimer.setInterval(0);
        act();
        check();
    }

    void note(const QString &what)
    {
        m_trail << QStringLiteral("%1:%2").arg(m_taken).arg(what);
        if (m_trail.size() > 40)
            m_trail.removeFirst();
    }

    void act()
    {
        // A box, file choice or input box waiting for the operator is
        // answered first, more often than not.
        if (answerSomething())
            return startsSomething();
        const int roll = pick(100);
        if (roll < 8)
            return connectOrDisconnect();
        if (roll < 17)
            return openDialog(), startsSomething();
        if (roll < 20)
            return closeSomeDialog();
        if (roll < 40)
            return pressSomeButton(), startsSomething();
        if (roll < 48)
            return typeSomething();
        if (roll < 51)
            return switchLanguage();
        if (roll < 53)
            return switchScheme();
        if (roll < 62)
            return deviceEvent();
        fireSomeTimer();
    }

    // What the operator does from here on is his, whether a port is open
    // or not.
    void startsSomething() { m_sessionEnded = false; }

    bool answerSomething()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || pick(3) == 0)
            return false;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            const QList<QAbstractButton *> buttons = box->buttons();
            note(QStringLiteral("box '%1'").arg(box->windowTitle()));
            // Queued, as every answer: what it leads to may run a loop of
            // its own, and the walk must go on inside it.
            if (!buttons.isEmpty())
                QMetaObject::invokeMethod(buttons.at(pick(int(buttons.size()))), "click", Qt::QueuedConnection);
            return true;
        }
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            note(QStringLiteral("file choice"));
            if (pick(2)) {
                files->selectFile(QDir(m_folder).filePath(QStringLiteral("monkey-%1.bin").arg(pick(3))));
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(files, "reject", Qt::QueuedConnection);
            }
            return true;
        }
        if (auto *input = qobject_cast<QInputDialog *>(modal)) {
            note(QStringLiteral("input box"));
            input->setTextValue(pick(2) ? QStringLiteral("password1") : QString());
            QMetaObject::invokeMethod(input, pick(2) ? "accept" : "reject", Qt::QueuedConnection);
            return true;
        }
        return false;
    }

    void connectOrDisconnect()
    {
        if (QApplication::activeModalWidget())
            return;
        const char *name = m_serial->isOpen() ? "btnDisconnect" : "btnConnect";
        note(QLatin1String(name));
        if (auto *ports = m_window->findChild<QComboBox *>(QStringLiteral("cbPorts")); ports->count() > 0)
            ports->setCurrentIndex(0);
        m_window->findChild<QPushButton *>(QLatin1String(name))->click();
    }

    void openDialog()
    {
        if (QApplication::activeModalWidget())
            return;
        static const char *const buttons[] = {"btnFirmwareUpgrade", "btnCameraDialog", "btnWifiSettings",
                                              "btnDriverStatus", "changelogLabel"};
        const char *name = buttons[pick(int(std::size(buttons)))];
        note(QLatin1String(name));
        // Queued: the camera dialog and the driver's boxes run modally, and
        // the walk goes on inside them.
        if (auto *titleBar = m_window->findChild<CustomTitleBar *>(); qstrcmp(name, "changelogLabel") == 0)
            QMetaObject::invokeMethod(titleBar, &CustomTitleBar::changelogClicked, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(m_window->findChild<QPushButton *>(QLatin1String(name)), "click",
                                      Qt::QueuedConnection);
    }

    void closeSomeDialog()
    {
        QList<QDialog *> shown;
        for (QDialog *dialog : m_window->findChildren<QDialog *>()) {
            if (dialog->isVisible() && dialog->parentWidget() == m_window)
                shown << dialog;
        }
        if (shown.isEmpty())
            return;
        QDialog *dialog = shown.at(pick(int(shown.size())));
        note(QStringLiteral("close %1").arg(dialog->objectName()));
        QMetaObject::invokeMethod(dialog, "close", Qt::QueuedConnection);
    }

    // Any enabled button of the dialogs on screen, the way the operator
    // would reach it: the modal one if there is one.
    void pressSomeButton()
    {
        QList<QPushButton *> candidates;
        const auto collect = [&candidates](QWidget *root) {
            for (QPushButton *button : root->findChildren<QPushButton *>()) {
                if (button->isVisible() && button->isEnabled() && button->window() != nullptr)
                    candidates << button;
            }
        };
        if (QWidget *modal = QApplication::activeModalWidget())
            collect(modal);
        else
            for (QDialog *dialog : m_window->findChildren<QDialog *>())
                if (dialog->isVisible())
                    collect(dialog);
        if (candidates.isEmpty())
            return;
        QPushButton *button = candidates.at(pick(int(candidates.size())));
        note(QStringLiteral("press %1").arg(button->objectName()));
        // Off ends what ran before it; what the operator starts afterwards
        // is his.
        if (qobject_cast<WifiSettingsDialog *>(button->window()))
            m_wifiOffPressed = button->objectName() == QLatin1String("btnWifiOff");
        // Queued: a button that opens a box or a file choice returns here
        // only once that is answered, and the walk must go on meanwhile.
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    }

    void typeSomething()
    {
        QList<QLineEdit *> edits;
        for (QDialog *dialog : m_window->findChildren<QDialog *>()) {
            if (!dialog->isVisible())
                continue;
            for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
                if (edit->isVisible() && edit->isEnabled())
                    edits << edit;
        }
        if (edits.isEmpty())
            return;
        static const char *const texts[] = {"", "A1B2C3D4E5F6", "123", "network;x", "Office",
                                            "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"};
        QLineEdit *edit = edits.at(pick(int(edits.size())));
        note(QStringLiteral("type in %1").arg(edit->objectName()));
        edit->setText(QLatin1String(texts[pick(int(std::size(texts)))]));
    }

    void switchLanguage()
    {
        auto *languages = m_window->findChildren<QComboBox *>().last();
        note(QStringLiteral("language"));
        languages->setCurrentIndex(languages->currentIndex() == 0 ? 1 : 0);
    }

    void switchScheme()
    {
        note(QStringLiteral("colour scheme"));
        overrideColorScheme(pick(2) ? ColorScheme::Dark : ColorScheme::Light);
        QApplication::postEvent(QApplication::instance(), new QEvent(QEvent::ApplicationPaletteChange));
    }

    void deviceEvent()
    {
        switch (pick(5)) {
        case 0:
            note(m_device.isPlugged() ? QStringLiteral("unplug") : QStringLiteral("replug"));
            if (m_device.isPlugged())
                m_device.unplug();
            else
                m_device.plug();
            return;
        case 1:
            note(QStringLiteral("device to its bootloader"));
            m_device.setMode(pick(2) ? DeviceSimulator::Mode::Bootloader : DeviceSimulator::Mode::Application);
            return;
        case 2: {
            static const char *const faults[] = {"silent:any", "garbage:any", "late:any", "fail:any"};
            DeviceFault fault;
            if (pick(2))
                DeviceFault::parse(QLatin1String(faults[pick(4)]), fault);
            note(QStringLiteral("fault"));
            m_device.setFault(fault);
            return;
        }
        default:
            // Never a wait of our own here: inside it a queued answer could
            // open a loop that nobody would answer.
            note(QStringLiteral("time passes"));
            m_stepTimer.setInterval(20);
            return;
        }
    }

    void fireSomeTimer()
    {
        QList<QTimer *> armed;
        for (QTimer *timer : m_window->findChildren<QTimer *>()) {
            // Ours only (they are named); Qt's own widgets keep theirs.
            if (timer->isActive() && !timer->objectName().isEmpty()
                && timer->objectName() != QLatin1String("pollTimer")) {
                armed << timer;
            }
        }
        if (armed.isEmpty())
            return;
        QTimer *timer = armed.at(pick(int(armed.size())));
        note(QStringLiteral("fire %1").arg(timer->objectName()));
        fireTimer(timer);
    }

    void closeEverything()
    {
        for (int round = 0; round < 20 && QApplication::activeModalWidget(); ++round) {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
            QCoreApplication::processEvents();
        }
    }

    // A write the serial manager refused for want of an open port, after the
    // port closed and before the operator started anything new (a tool
    // opened on no device writes into the void by design): some workflow
    // went on after its port was closed.
    static void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_current && s_current->m_sessionEnded && text.contains(QLatin1String("Serial port not open")))
            s_current->breach(QStringLiteral("a write to a closed port"));
        if (s_current && s_current->m_previousHandler)
            s_current->m_previousHandler(type, context, text);
    }

    // The window closed, and what it deleted later is gone too: no object
    // of ours made during the walk may be left.
    void checkNothingLeft()
    {
        closeEverything();
        delete m_window.data();
        for (int round = 0; round < 3; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList left = LiveObjects::ownAddedSince(m_before, {&m_device, &m_catalogue, this});
        if (!left.isEmpty())
            breach(QStringLiteral("left once the window closed: ") + left.join(QStringLiteral(", ")));
    }

    // A status that says work is under way ("Testing...") has a timer
    // armed that will move it on: one of the timers of the objects doing
    // the work.
    void checkBusyTexts()
    {
        struct Tool
        {
            QDialog *dialog;
            QList<QObject *> workers;
        };
        const QList<Tool> tools = {
            {m_window->findChild<CameraDialog *>(), {m_window->findChild<CameraController *>()}},
            {m_window->findChild<WifiSettingsDialog *>(),
             {m_window->findChild<WifiController *>(), m_window->findChild<WifiManager *>()}},
            {m_window->findChild<FirmwareUpgradeDialog *>(), {m_window->findChild<FirmwareController *>()}},
        };
        for (const Tool &tool : tools) {
            if (!tool.dialog || !tool.dialog->isVisible())
                continue;
            QString busy;
            for (QLabel *label : tool.dialog->findChildren<QLabel *>()) {
                if (label->isVisible() && (label->text().endsWith(QLatin1String("..."))
                                           || label->text().endsWith(QChar(0x2026))))
                    busy = label->objectName() + QStringLiteral(" '") + label->text() + QLatin1Char('\'');
            }
            if (busy.isEmpty())
                continue;
            bool bounded = false;
            QList<QObject *> owners = tool.workers;
            owners << tool.dialog;
            for (QObject *owner : owners) {
                for (QTimer *timer : owner ? owner->findChildren<QTimer *>() : QList<QTimer *>())
                    bounded = bounded || timer->isActive();
            }
            if (!bounded)
                breach(QStringLiteral("%1 shows %2 with no timer armed").arg(tool.dialog->objectName(), busy));
        }
    }

    void breach(const QString &what)
    {
        if (m_breach.isEmpty())
            m_breach = QStringLiteral("step %1: %2").arg(m_taken).arg(what);
    }

    // What must always hold.
    void check()
    {
        if (!m_window) {
            breach(QStringLiteral("the main window is gone"));
            return;
        }
        // No tool of a lost device stays open.
        for (const QPointer<QDialog> &dialog : std::as_const(m_lostTools)) {
            if (dialog && dialog->isVisible())
                breach(QStringLiteral("%1 still open after its device went").arg(dialog->objectName()));
        }
        m_lostTools.clear();
        checkBusyTexts();
        // A WiFi workflow ends with the module switched off, the dialog
        // closed or the device lost: nothing of it stays armed.
        auto *wifiDialog = m_window->findChild<WifiSettingsDialog *>();
        const bool wifiShown = wifiDialog && wifiDialog->isVisible();
        auto *wifi = m_window->findChild<WifiController *>();
        const bool switchedOff = m_wifiOffPressed && m_wifiWasOn && !wifi->isWifiOn();
        m_wifiWasOn = wifi->isWifiOn();
        if (!wifiShown || !m_serial->isOpen() || switchedOff) {
            for (const char *name : {"rebootTimer", "settleTimer"}) {
                auto *timer = m_window->findChild<QTimer *>(QLatin1String(name));
                if (timer && timer->isActive())
                    breach(QStringLiteral("WiFi %1 armed with no WiFi tool of a device open").arg(QLatin1String(name)));
            }
        }
    }

    QRandomGenerator m_random;
    QString m_folder;
    DeviceSimulator m_device;
    CatalogueServer m_catalogue;
    QPointer<MainWindow> m_window;
    SerialManager *m_serial = nullptr;
    QTimer m_stepTimer;
    QEventLoop *m_done = nullptr;
    QList<QPointer<QDialog>> m_lostTools;
    QStringList m_trail;
    QString m_breach;
    int m_steps = 0;
    int m_taken = 0;
    bool m_wifiWasOn = false;
    bool m_wifiOffPressed = false;
    bool m_sessionEnded = false;
    std::unordered_set<QObject *> m_before;
    QtMessageHandler m_previousHandler = nullptr;
    static inline OperatorMonkey *s_current = nullptr;
};
