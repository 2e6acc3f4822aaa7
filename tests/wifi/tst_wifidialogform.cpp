// The WiFi dialog's form and what it shows: its layout, each show and
// close, the controller's reports, the lists' labels and signal icons, and
// the password field.

#include "firetimer.h"
#include "wifidialogrig.h"

#include "core/esp32/wifimanager.h"
#include "ui/theme/theme.h"
#include "ui/wifi/wifisettingsdialog.h"
#include "ui/window/resources.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const QStringList Cleared{"SSID: --", "IP: --", "Signal: --"};

} // namespace

// Each test builds its own WifiDialogRig, so no dialog, list or sent command carries from one test
// to the next. Only the colour-scheme override is shared, and cleanup resets it.
class TestWifiDialogForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void form();
    void showing_data();
    void showing();
    void closingStopsTheReports_data();
    void closingStopsTheReports();
    void reports_data();
    void reports();
    void listLabels_data();
    void listLabels();
    void nearbyListIsSortedBySignal();
    void iconColours_data();
    void iconColours();
    void showPassword();
};

void TestWifiDialogForm::initTestCase()
{
    // Loads the application resources once, before any dialog is built, so the dialog finds the
    // resources it uses.
    initResources();
}

void TestWifiDialogForm::cleanup()
{
    // Runs after every test. iconColours forces light or dark per row, so clearing the override
    // here keeps a dark row from changing how later tests render.
    overrideColorScheme({});
}

void TestWifiDialogForm::form()
{
    WifiDialogRig rig;
    WifiSettingsDialog &dialog = rig.dialog;
    // The default size must be exactly 560 by 620. The minimum size hint must not be taller than
    // that height.
    QCOMPARE(dialog.size(), QSize(560, 620));
    // The whole form fits that size, the saved list three rows high.
    QVERIFY2(dialog.minimumSizeHint().height() <= 620,
             qPrintable(QString::number(dialog.minimumSizeHint().height())));
    // Fills the saved list with three rows. The third row's bottom must lie inside the viewport,
    // so three rows show without scrolling. The list is then cleared.
    auto *saved = rig.widget<QListWidget>("listSaved");
    saved->addItems({"one", "two", "three"});
    QVERIFY(saved->visualItemRect(saved->item(2)).bottom() < saved->viewport()->height());
    saved->clear();
    QCOMPARE(dialog.windowTitle(), "WiFi Settings");
    QVERIFY(dialog.isModal());
    const QList<std::pair<const char *, const char *>> groups{
        {"groupBox_control", "WiFi Control"},   {"groupBox_saved", "Saved Networks"},
        {"groupBox_scan", "Nearby WiFi"},       {"groupBox_connect", "Connect WiFi"},
        {"groupBox_status", "Connection Status"}};
    for (const auto &[name, title] : groups)
        QCOMPARE(rig.widget<QGroupBox>(name)->title(), title);
    for (const char *name : {"btnWifiOn", "btnWifiOff", "btnScanSaved", "btnDeleteSaved",
                             "btnScanWifi", "btnConnect", "btnDisconnect", "btnRefresh",
                             "btnManualConnect"})
        QVERIFY2(rig.widget<QPushButton>(name), name);
    // Before any report, the labels carry no style. So the expected strings end right after the
    // bar that separates the text from the style.
    QCOMPARE(rig.look("lblWifiStatus"), "Status: Off|");
    QCOMPARE(rig.look("lblStatus"), "Not Connected|");
    QCOMPARE(rig.text("lblSignalStrength"), "Signal: --");
    QCOMPARE(rig.widget<QListWidget>("listSaved")->minimumHeight(), 80);
    QCOMPARE(rig.widget<QListWidget>("listNear")->minimumHeight(), 140);
    QCOMPARE(rig.widget<QLineEdit>("txtPassword")->echoMode(), QLineEdit::Password);
    QVERIFY(rig.widget<QCheckBox>("chkShowPwd"));
    // Building the dialog on its own must send nothing to the module.
    QVERIFY(rig.sent().isEmpty());
}

// Each show forgets what was known and waits for the module's heartbeat;
// without one, the fall-back shows WiFi off after 3000 ms.
void TestWifiDialogForm::showing_data()
{
    // Names a manager report emitted before the fall-back timer fires. An empty value means no
    // report. The value "hb N" carries the heartbeat state as its second word.
    QTest::addColumn<QString>("beforeTimeOut"); // a manager report
    QTest::addColumn<QString>("wifiStatus");
    QTest::addColumn<QString>("status");

    QTest::newRow("no report") << "" << "Status: Off|" << "WiFi off|color: gray;";
    QTest::newRow("heartbeat: on") << "hb 2" << "Status: On|color: green;"
                                   << "Disconnected|color: orange;";
    QTest::newRow("heartbeat: connected") << "hb 3" << "Status: On|color: green;"
                                          << "Connected|color: green;";
    QTest::newRow("WiFi opened") << "opened" << "Status: On|color: green;"
                                 << "Detecting...|color: orange;";
}

void TestWifiDialogForm::showing()
{
    QFETCH(QString, beforeTimeOut);
    QFETCH(QString, wifiStatus);
    QFETCH(QString, status);
    WifiDialogRig rig;
    // The link must already be open, so the heartbeat request that show sends can be checked.
    QVERIFY(rig.link.opened);
    // What an earlier session left.
    rig.switchOn();
    rig.report("connected Home 10.0.0.5");
    rig.report("signal -50");

    rig.dialog.show();
    // show sends exactly one command, "heartbeat on". It also drops the controller's on flag set
    // just above and clears every detail label.
    QCOMPARE(rig.sent(), QStringList{"heartbeat on"});
    QVERIFY(!rig.link.controller.isWifiOn());
    QCOMPARE(rig.look("lblWifiStatus"), "Status: Detecting...|color: orange;");
    QCOMPARE(rig.look("lblStatus"), "Detecting...|color: orange;");
    QCOMPARE((QStringList{rig.text("lblCurrentSsid"), rig.text("lblIp"), rig.text("lblSignalStrength")}),
             Cleared);

    // For "hb 3", section(' ', 1) gives "3", which toInt turns into 3. That becomes the
    // heartbeat's first argument; the other three are zero. The "opened" row emits wifiOpened
    // instead.
    if (beforeTimeOut == "opened")
        emit rig.link.manager->wifiOpened();
    else if (!beforeTimeOut.isEmpty())
        emit rig.link.manager->heartbeatReceived(beforeTimeOut.section(' ', 1).toInt(), 0, 0, 0);
    // The fall-back timer is found by its object name and fired at 3000 ms. The rows show that a
    // report received before it fires decides what the labels read afterwards.
    QVERIFY(fireTimer(rig.dialog.findChild<QTimer *>("fallbackTimer"), 3000));
    QCOMPARE(rig.look("lblWifiStatus"), wifiStatus);
    QCOMPARE(rig.look("lblStatus"), status);
}

void TestWifiDialogForm::closingStopsTheReports_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed") << "close";
    QTest::newRow("escape") << "escape";
}

void TestWifiDialogForm::closingStopsTheReports()
{
    QFETCH(QString, how);
    WifiDialogRig rig;
    QVERIFY(rig.link.opened);
    rig.dialog.show();
    // Waits until the window is really exposed, so the Escape key click reaches a shown dialog.
    QVERIFY(QTest::qWaitForWindowExposed(&rig.dialog));
    QCOMPARE(rig.sent(), QStringList{"heartbeat on"});
    if (how == "close")
        QVERIFY(rig.dialog.close());
    else
        QTest::keyClick(&rig.dialog, Qt::Key_Escape);
    QVERIFY(!rig.dialog.isVisible());
    // After closing or pressing Escape, the only command seen since the previous check is
    // "heartbeat off". So both ways of hiding the dialog stop the reports.
    QCOMPARE(rig.sent(), QStringList{"heartbeat off"});
}

// How each controller report shows: the power label, the status label, the
// details, the power buttons, the lists and any box.
void TestWifiDialogForm::reports_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("wifiStatus");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("details"); // SSID, IP, signal
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("lists");
    QTest::addColumn<QStringList>("boxes");

    const QString off = "Status: Off|";
    const QString on = "Status: On|color: green;";
    const QString idle = "Not Connected|";
    const QString connected = "Connected|color: green;";
    // The "lists" event fills both lists with one network. That gives one saved, one nearby and
    // the saved count text. With no lists, the counts are 0 and the label is empty.
    const QString filled = "1/1/Saved 1 networks";
    const QString empty = "0/0/";
    const QStringList connection{"lists", "connected Home 10.0.0.5", "signal -50"};
    const QStringList details{"SSID: Home", "IP: 10.0.0.5", "Signal: -50 dBm"};

    // "opened" turns the power label on but leaves the connection status idle and unstyled.
    QTest::newRow("opened") << QStringList{"opened"} << on << idle << Cleared << " " << empty
                            << QStringList();
    // A connection report fills the status and details but never touches the power label, which
    // stays off.
    QTest::newRow("connected") << connection << off << connected << details << " " << filled
                               << QStringList();
    QTest::newRow("connected without address keeps the last one")
        << QStringList{"ip 10.0.0.9", "connected Home"} << off << connected
        << QStringList{"SSID: Home", "IP: 10.0.0.9", "Signal: --"} << " " << empty << QStringList();
    QTest::newRow("disconnected") << connection + QStringList{"disconnected"} << off
                                  << "Disconnected|color: red;" << Cleared << " " << filled
                                  << QStringList();
    // Naming a real network marks the dialog connected and on. The placeholder "default" and an
    // empty name change only the SSID text.
    QTest::newRow("network named") << QStringList{"ssid Home"} << on << connected
                                   << QStringList{"SSID: Home", "IP: --", "Signal: --"} << " "
                                   << empty << QStringList();
    QTest::newRow("placeholder named") << QStringList{"ssid default"} << off << idle
                                       << QStringList{"SSID: default", "IP: --", "Signal: --"}
                                       << " " << empty << QStringList();
    QTest::newRow("empty name") << QStringList{"ssid"} << off << idle
                                << QStringList{"SSID: ", "IP: --", "Signal: --"} << " " << empty
                                << QStringList();
    QTest::newRow("module status") << QStringList{"status Connecting to Home..."} << off
                                   << "Connecting to Home...|color: orange;" << Cleared << " "
                                   << empty << QStringList();
    QTest::newRow("connect failed")
        << QStringList{"failed"} << off << "Connection failed|color: red;" << Cleared << " " << empty
        << QStringList{"Error: Failed to connect to WiFi. Please check password and try again."};
    // "closed" after "opened" returns the labels to WiFi off in gray and clears the details. The
    // lists are emptied too, even though they were filled.
    QTest::newRow("closed") << connection + QStringList{"opened", "closed"} << off
                            << "WiFi off|color: gray;" << Cleared << " " << empty << QStringList();
    // Only heartbeats set the power buttons. State 1 gives "active inactive" and clears the
    // details and lists. States 2 and 3 give "inactive active". Every other report leaves " ".
    QTest::newRow("heartbeat: off") << connection + QStringList{"opened", "hb 1"} << off
                                    << "WiFi off|color: gray;" << Cleared << "active inactive"
                                    << empty << QStringList();
    QTest::newRow("heartbeat: on") << connection + QStringList{"hb 2"} << on
                                   << "Disconnected|color: orange;" << Cleared << "inactive active"
                                   << filled << QStringList();
    QTest::newRow("heartbeat: connected") << connection + QStringList{"hb 3"} << on << connected
                                          << details << "inactive active" << filled
                                          << QStringList();
    // An unknown heartbeat state changes nothing. The connection, details and lists from the
    // earlier reports all stay.
    QTest::newRow("heartbeat: unknown state") << connection + QStringList{"hb 0"} << off << connected
                                              << details << " " << filled << QStringList();
}

void TestWifiDialogForm::reports()
{
    QFETCH(QStringList, events);
    QFETCH(QString, wifiStatus);
    QFETCH(QString, status);
    QFETCH(QStringList, details);
    QFETCH(QString, power);
    QFETCH(QString, lists);
    QFETCH(QStringList, boxes);
    WifiDialogRig rig;
    for (const QString &event : events)
        rig.report(event);
    QCOMPARE(rig.look("lblWifiStatus"), wifiStatus);
    QCOMPARE(rig.look("lblStatus"), status);
    QCOMPARE((QStringList{rig.text("lblCurrentSsid"), rig.text("lblIp"), rig.text("lblSignalStrength")}),
             details);
    QCOMPARE(rig.power(), power);
    QCOMPARE(rig.lists(), lists);
    QCOMPARE(rig.boxTexts(), boxes);
    // No controller report may make the dialog send a command to the module.
    QVERIFY(rig.sent().isEmpty());
}

// Both lists label a network by its name and, unless it is open, its
// authentication mode; the name itself travels as the item's data.
void TestWifiDialogForm::listLabels_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("label");

    // The mode picks the bracketed suffix. Mode 0 and negative modes add none, and 9 is labelled
    // Unknown.
    QTest::newRow("0") << 0 << "Net 1";
    QTest::newRow("1") << 1 << "Net 1 [WEP]";
    QTest::newRow("2") << 2 << "Net 1 [WPA]";
    QTest::newRow("3") << 3 << "Net 1 [WPA2]";
    QTest::newRow("4") << 4 << "Net 1 [WPA/WPA2]";
    QTest::newRow("5") << 5 << "Net 1 [WPA2-Ent]";
    QTest::newRow("6") << 6 << "Net 1 [WPA3]";
    QTest::newRow("7") << 7 << "Net 1 [WPA2/WPA3]";
    QTest::newRow("8") << 8 << "Net 1 [WAPI]";
    QTest::newRow("9") << 9 << "Net 1 [Unknown]";
    QTest::newRow("negative") << -1 << "Net 1";
}

void TestWifiDialogForm::listLabels()
{
    QFETCH(int, mode);
    QFETCH(QString, label);
    WifiDialogRig rig;
    const QList<WifiInfo> list = networks({{"Net 1", mode}});
    // The same one-network list goes to both signals, so the saved and nearby lists must label it
    // alike.
    emit rig.link.controller.wifiSavedListReceived(list);
    emit rig.link.controller.wifiNearListReceived(list);
    for (const char *name : {"listSaved", "listNear"}) {
        const QListWidget *view = rig.widget<QListWidget>(name);
        QCOMPARE(view->count(), 1);
        QCOMPARE(view->item(0)->text(), label);
        // The item's Qt::UserRole data holds the bare name without the suffix, so later actions
        // need not strip it.
        QCOMPARE(view->item(0)->data(Qt::UserRole).toString(), "Net 1");
    }
    // Saved items carry no icon. Signal icons belong only to the nearby list.
    QVERIFY(rig.widget<QListWidget>("listSaved")->item(0)->icon().isNull());
    QCOMPARE(rig.text("lblSavedCount"), "Saved 1 networks");
    QCOMPARE(rig.text("lblScanStatus"), "Found 1 networks");
}

void TestWifiDialogForm::nearbyListIsSortedBySignal()
{
    WifiDialogRig rig;
    // Four networks arrive unordered. The view must list them as L7, L3, L2, L0, with icons for
    // levels 4 down to 1.
    emit rig.link.controller.wifiNearListReceived(
        networks({{"L0", 0}, {"L3", 3}, {"L7", 7}, {"L2", 2}}, true));
    const QListWidget *view = rig.widget<QListWidget>("listNear");
    QStringList names;
    QList<QImage> icons;
    for (int row = 0; row < view->count(); ++row) {
        names << view->item(row)->text();
        // Icons are compared as 16-by-16 images, since QIcon has no equality of its own.
        icons << view->item(row)->icon().pixmap(16, 16).toImage();
    }
    QCOMPARE(names, (QStringList{"L7", "L3", "L2", "L0"}));
    for (int row = 0; row < 4; ++row) {
        const int level = 4 - row;
        QVERIFY(!icons.at(row).isNull());
        // Row 0 expects level 4 and row 3 expects level 1. Each row must also differ from the row
        // above, so no two levels draw alike.
        QCOMPARE(icons.at(row), WifiSettingsDialog::signalIcon(level).pixmap(16, 16).toImage());
        if (row > 0)
            QVERIFY(icons.at(row) != icons.at(row - 1));
    }
    QCOMPARE(rig.text("lblScanStatus"), "Found 4 networks");
}

// Pixels fully inside the dot and each arc, from the smallest outwards; the
// arcs within the level take the active colour.
void TestWifiDialogForm::iconColours_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("colours");

    // The active and inactive arc colours for the light and dark schemes.
    const QString lightOn = "#333333", lightOff = "#cccccc", darkOn = "#e0e0e0", darkOff = "#9a9a9a";
    QTest::newRow("light 1") << false << 1 << QStringList{lightOn, lightOff, lightOff, lightOff};
    QTest::newRow("light 2") << false << 2 << QStringList{lightOn, lightOn, lightOff, lightOff};
    QTest::newRow("light 4") << false << 4 << QStringList{lightOn, lightOn, lightOn, lightOn};
    QTest::newRow("dark 1") << true << 1 << QStringList{darkOn, darkOff, darkOff, darkOff};
    QTest::newRow("dark 3") << true << 3 << QStringList{darkOn, darkOn, darkOn, darkOff};
    QTest::newRow("dark 4") << true << 4 << QStringList{darkOn, darkOn, darkOn, darkOn};
    // Levels outside 1 to 4 give a null icon rather than a drawing.
    QTest::newRow("level 0 has no drawing") << false << 0 << QStringList();
    QTest::newRow("level 5 has no drawing") << true << 5 << QStringList();
}

void TestWifiDialogForm::iconColours()
{
    QFETCH(bool, dark);
    QFETCH(int, level);
    QFETCH(QStringList, colours);
    // The look is chosen here, whatever the machine's own scheme.
    overrideColorScheme(dark ? ColorScheme::Dark : ColorScheme::Light);

    const QIcon icon = WifiSettingsDialog::signalIcon(level);
    if (colours.isEmpty()) {
        QVERIFY(icon.isNull());
        return;
    }
    const QImage image = icon.pixmap(16, 16).toImage();
    QCOMPARE(image.size(), QSize(16, 16));
    QStringList seen;
    // Samples the dot, then each arc outwards. For level 2, the first two points take the active
    // colour and the last two the inactive one.
    for (const QPoint point : {QPoint(7, 12), QPoint(6, 9), QPoint(5, 6), QPoint(4, 3)})
        seen << image.pixelColor(point).name();
    QCOMPARE(seen, colours);
    // The top-left corner stays fully transparent, so the icon is drawn on a clear background.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
}

void TestWifiDialogForm::showPassword()
{
    WifiDialogRig rig;
    auto *check = rig.widget<QCheckBox>("chkShowPwd");
    auto *password = rig.widget<QLineEdit>("txtPassword");
    // Toggling the checkbox switches the password's echo mode at once, in both directions.
    check->setChecked(true);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    check->setChecked(false);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

// QTEST_MAIN supplies main with the application object. The moc include is needed because this
// Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(TestWifiDialogForm)
#include "tst_wifidialogform.moc"
