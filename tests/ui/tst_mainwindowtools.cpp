// The main window's tools and their lifetimes: the camera and WiFi dialogs,
// and how each goes when its device does or the language changes.

#include "boxanswerer.h"
#include "core/camera/cameracontroller.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "mainwindowrig.h"
#include "ui/camera/cameradialog.h"
#include "ui/wifi/wifisettingsdialog.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class TestMainWindowTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void cameraDialogGoes_data();
    void cameraDialogGoes();
    void wifiDialogGoes_data();
    void wifiDialogGoes();
};

void TestMainWindowTools::initTestCase()
{
    prepareWindowTests();
}

void TestMainWindowTools::cleanup()
{
    SerialManager::setPortLister({});
    LanguageManager::instance()->switchToEnglish();
}

// The camera dialog runs modally and goes when it finishes, when the device
// is lost (even in the middle of the write's own test) and on a language
// switch; the camera link goes down with it.
void TestMainWindowTools::cameraDialogGoes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed by the operator") << "close";
    QTest::newRow("device lost while the write waits for its test") << "unplug";
    QTest::newRow("language switch") << "language";
    // Qt's own file dialog, running its loop as the camera dialog's child.
    QTest::newRow("device lost while a file choice is open") << "file, unplug";
    QTest::newRow("language switch while a file choice is open") << "file, language";
}

void TestMainWindowTools::cameraDialogGoes()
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
void TestMainWindowTools::wifiDialogGoes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("disconnect button") << "disconnect";
    QTest::newRow("device lost") << "unplug";
    QTest::newRow("language switch") << "language";
}

void TestMainWindowTools::wifiDialogGoes()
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

QTEST_MAIN(TestMainWindowTools)
#include "tst_mainwindowtools.moc"
