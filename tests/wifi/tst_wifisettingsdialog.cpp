/*
 * Tests WifiSettingsDialog against a real WifiController supplied by WifiRig, whose sent() hands
 * back the controller's outgoing requests as short words such as "on", "scan" or "station
 * Home;pw;4" and drains them. DialogRig drives the dialog from both sides. report() emits
 * controller signals parsed from a line of text, button clicks and list signals play the operator,
 * and BoxAnswerer records every message box with its title, text, icon and buttons. Widgets are
 * found by object name, and labels are compared as text plus style sheet. Manual-connect questions
 * go through the replaceable modal::setTextAsker hook, which cleanup resets along with the colour
 * scheme after each row.
 */
#include "boxanswerer.h"
#include "firetimer.h"
#include "wifirig.h"

#include "core/esp32/wifimanager.h"
#include "ui/common/modal.h"
#include "ui/theme/theme.h"
#include "ui/wifi/wifisettingsdialog.h"
#include "ui/window/resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

// The second value of each pair goes to level when levels is set and to authMode otherwise; a
// conditional chooses which member is assigned. For example, networks({{"Lab", 2}}, true) gives
// Lab with level 2 and the default mode.
QList<WifiInfo> networks(const QList<std::pair<QString, int>> &entries, bool levels = false)
{
    QList<WifiInfo> list;
    for (const auto &[ssid, value] : entries) {
        WifiInfo info;
        info.ssid = ssid;
        (levels ? info.level : info.authMode) = value;
        list << info;
    }
    return list;
}

// Mode and level keep their defaults, so a saved item is labelled with the bare name and a double
// click sends mode 4.
WifiInfo saved(const QString &ssid, const QString &password)
{
    WifiInfo info;
    info.ssid = ssid;
    info.password = password;
    return info;
}

// The dialog on a real controller whose requests the test reads, with every
// message box answered and written down.
struct DialogRig
{
    // Drains whatever the rig's own set-up sent, so the first sent() in a test sees only what the
    // test caused.
    DialogRig() { link.sent(); }

    template<typename T = QWidget>
    T *widget(const char *name) const
    {
        // Returns null when no child has the name; the form test relies on this to check that each
        // button exists.
        return dialog.findChild<T *>(QLatin1String(name));
    }
    // A label's text and, after a bar, its style sheet.
    QString look(const char *name) const
    {
        auto *label = widget<QLabel>(name);
        // A label with no style sheet reads as its text and a bare bar, as in "Status: Off|".
        return label->text() + '|' + label->styleSheet();
    }
    QString text(const char *name) const { return widget<QLabel>(name)->text(); }
    QString field(const char *name) const { return widget<QLineEdit>(name)->text(); }
    QString power() const
    {
        // Reads each power button's "state" property, "active" or "inactive". Before either is
        // set, both are empty and the result is a single space.
        return widget<QPushButton>("btnWifiOn")->property("state").toString() + ' '
            + widget<QPushButton>("btnWifiOff")->property("state").toString();
    }
    // Saved items, nearby items and the saved count.
    QString lists() const
    {
        // An empty dialog reads "0/0/": no items and a blank count label. The "lists" report turns
        // this into "1/1/Saved 1 networks".
        return QStringLiteral("%1/%2/%3")
            .arg(widget<QListWidget>("listSaved")->count())
            .arg(widget<QListWidget>("listNear")->count())
            .arg(text("lblSavedCount"));
    }
    void click(const char *name) { widget<QPushButton>(name)->click(); }
    QStringList boxTexts() const
    {
        // Each box reads "Title: text", the form the data rows use.
        QStringList texts;
        for (const SeenBox &box : boxes.seen)
            texts << box.title + ": " + box.text;
        return texts;
    }
    QStringList sent() { return link.sent(); }

    // A report of the controller, written as a word and its arguments.
    void report(const QString &event)
    {
        WifiController &c = link.controller;
        const QString word = event.section(' ', 0, 0);
        const QString rest = event.section(' ', 1);
        if (word == "opened")
            emit c.wifiOpened();
        else if (word == "closed")
            emit c.wifiClosed();
        else if (word == "connected")
            emit c.wifiConnected(rest.section(' ', 0, 0), rest.section(' ', 1, 1));
        else if (word == "disconnected")
            emit c.wifiDisconnected();
        else if (word == "ip")
            emit c.wifiIpReceived(rest);
        else if (word == "ssid")
            emit c.wifiCurrentSsidReceived(rest);
        else if (word == "signal")
            emit c.wifiSignalStrengthReceived(rest.toInt());
        else if (word == "failed")
            emit c.wifiConnectFailed();
        else if (word == "status")
            emit c.wifiStatusUpdate(rest);
        else if (word == "hb")
            emit c.heartbeatReceived(rest.toInt(), 0, 0, 0);
        else if (word == "lists") {
            // One saved network with mode 0 and one nearby network with level 2 are enough to make
            // both lists non-empty.
            emit c.wifiSavedListReceived(networks({{"Home", 0}}));
            emit c.wifiNearListReceived(networks({{"Lab", 2}}, true));
        } else
            QFAIL(qPrintable("unknown report " + event));
    }

    // WiFi on as far as the controller knows, the way the module says so.
    void switchOn()
    {
        emit link.manager->wifiOpened();
        link.stopAll();
    }

    // The link is declared first so that its controller exists when the dialog is built on it.
    WifiRig link;
    WifiSettingsDialog dialog{&link.controller};
    BoxAnswerer boxes;
};

// The details after a reset: each label shows "--".
const QStringList Cleared{"SSID: --", "IP: --", "Signal: --"};

} // namespace

class TestWifiSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    // Resources are loaded once for the whole run, before any dialog is built.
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
    void listClicks_data();
    void listClicks();
    void showPassword();
    void powerButtons_data();
    void powerButtons();
    void powerLabelNeverWaitsForNothing();
    void requests_data();
    void requests();
    void connectButton_data();
    void connectButton();
    void unsafeStationIsRefused_data();
    void unsafeStationIsRefused();
    void manualConnect_data();
    void manualConnect();
    void manualConnectWhileTheDialogGoes_data();
    void manualConnectWhileTheDialogGoes();
    void deleteSaved_data();
    void deleteSaved();
};

void TestWifiSettingsDialog::initTestCase()
{
    initResources();
}

// Runs after every test function and data row, so a text asker or colour scheme set by one test
// does not reach the next.
void TestWifiSettingsDialog::cleanup()
{
    modal::setTextAsker({});
    overrideColorScheme({});
}

void TestWifiSettingsDialog::form()
{
    DialogRig rig;
    WifiSettingsDialog &dialog = rig.dialog;
    // The dialog has a fixed size of 560 by 620 and is checked here without being shown.
    QCOMPARE(dialog.size(), QSize(560, 620));
    // The whole form fits that size, the saved list three rows high.
    QVERIFY2(dialog.minimumSizeHint().height() <= 620,
             qPrintable(QString::number(dialog.minimumSizeHint().height())));
    auto *saved = rig.widget<QListWidget>("listSaved");
    // Three items go into the empty saved list. The third row's bottom edge must lie inside the
    // viewport, and then the list is cleared for the remaining checks.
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
    // Before any report the labels carry no style, so their looks end in a bare bar.
    QCOMPARE(rig.look("lblWifiStatus"), "Status: Off|");
    QCOMPARE(rig.look("lblStatus"), "Not Connected|");
    QCOMPARE(rig.text("lblSignalStrength"), "Signal: --");
    QCOMPARE(rig.widget<QListWidget>("listSaved")->minimumHeight(), 80);
    QCOMPARE(rig.widget<QListWidget>("listNear")->minimumHeight(), 140);
    QCOMPARE(rig.widget<QLineEdit>("txtPassword")->echoMode(), QLineEdit::Password);
    QVERIFY(rig.widget<QCheckBox>("chkShowPwd"));
    // Building the dialog sends nothing; requests start only with show or a button press.
    QVERIFY(rig.sent().isEmpty());
}

// Each show forgets what was known and waits for the module's heartbeat;
// without one, the fall-back shows WiFi off after 3000 ms.
void TestWifiSettingsDialog::showing_data()
{
    QTest::addColumn<QString>("beforeTimeOut"); // a manager report
    QTest::addColumn<QString>("wifiStatus");
    QTest::addColumn<QString>("status");

    // The heartbeat's first value is the module state: 2 shows on but disconnected, 3 shows on and
    // connected. With no report, the fall-back paints the status off and gray.
    QTest::newRow("no report") << "" << "Status: Off|" << "WiFi off|color: gray;";
    QTest::newRow("heartbeat: on") << "hb 2" << "Status: On|color: green;"
                                   << "Disconnected|color: orange;";
    QTest::newRow("heartbeat: connected") << "hb 3" << "Status: On|color: green;"
                                          << "Connected|color: green;";
    QTest::newRow("WiFi opened") << "opened" << "Status: On|color: green;"
                                 << "Detecting...|color: orange;";
}

void TestWifiSettingsDialog::showing()
{
    QFETCH(QString, beforeTimeOut);
    QFETCH(QString, wifiStatus);
    QFETCH(QString, status);
    DialogRig rig;
    QVERIFY(rig.link.opened);
    // What an earlier session left.
    rig.switchOn();
    rig.report("connected Home 10.0.0.5");
    rig.report("signal -50");

    rig.dialog.show();
    // Showing asks for heartbeats and clears the controller's WiFi-on state, so both labels read
    // "Detecting..." until a report arrives.
    QCOMPARE(rig.sent(), QStringList{"heartbeat on"});
    QVERIFY(!rig.link.controller.isWifiOn());
    QCOMPARE(rig.look("lblWifiStatus"), "Status: Detecting...|color: orange;");
    QCOMPARE(rig.look("lblStatus"), "Detecting...|color: orange;");
    QCOMPARE((QStringList{rig.text("lblCurrentSsid"), rig.text("lblIp"), rig.text("lblSignalStrength")}),
             Cleared);

    // The report goes through the manager, so the controller's forwarding is part of what is
    // tested.
    if (beforeTimeOut == "opened")
        emit rig.link.manager->wifiOpened();
    else if (!beforeTimeOut.isEmpty())
        emit rig.link.manager->heartbeatReceived(beforeTimeOut.section(' ', 1).toInt(), 0, 0, 0);
    // The fall-back fires in every row. When a report has already set the state, its labels
    // survive, as the "Detecting..." in the "opened" row shows.
    QVERIFY(fireTimer(rig.dialog.findChild<QTimer *>("fallbackTimer"), 3000));
    QCOMPARE(rig.look("lblWifiStatus"), wifiStatus);
    QCOMPARE(rig.look("lblStatus"), status);
}

void TestWifiSettingsDialog::closingStopsTheReports_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed") << "close";
    QTest::newRow("escape") << "escape";
}

void TestWifiSettingsDialog::closingStopsTheReports()
{
    QFETCH(QString, how);
    DialogRig rig;
    QVERIFY(rig.link.opened);
    rig.dialog.show();
    // Escape is delivered to the window, so the window is shown and exposed first.
    QVERIFY(QTest::qWaitForWindowExposed(&rig.dialog));
    QCOMPARE(rig.sent(), QStringList{"heartbeat on"});
    if (how == "close")
        QVERIFY(rig.dialog.close());
    else
        QTest::keyClick(&rig.dialog, Qt::Key_Escape);
    QVERIFY(!rig.dialog.isVisible());
    // Either way of closing sends "heartbeat off" once, and nothing else.
    QCOMPARE(rig.sent(), QStringList{"heartbeat off"});
}

// How each controller report shows: the power label, the status label, the
// details, the power buttons, the lists and any box.
void TestWifiSettingsDialog::reports_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("wifiStatus");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("details"); // SSID, IP, signal
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("lists");
    QTest::addColumn<QStringList>("boxes");

    // Each constant is a label's expected look or a fixed part of a row; "filled" and "empty" are
    // lists() results.
    const QString off = "Status: Off|";
    const QString on = "Status: On|color: green;";
    const QString idle = "Not Connected|";
    const QString connected = "Connected|color: green;";
    const QString filled = "1/1/Saved 1 networks";
    const QString empty = "0/0/";
    // Most rows start from this connection: both lists filled, then connected to Home, then a
    // signal reading.
    const QStringList connection{"lists", "connected Home 10.0.0.5", "signal -50"};
    const QStringList details{"SSID: Home", "IP: 10.0.0.5", "Signal: -50 dBm"};

    // Opening turns the power label green but leaves the status idle until a network is named.
    QTest::newRow("opened") << QStringList{"opened"} << on << idle << Cleared << " " << empty
                            << QStringList();
    // A connected report alone does not turn the power label on; it stays "Status: Off".
    QTest::newRow("connected") << connection << off << connected << details << " " << filled
                               << QStringList();
    QTest::newRow("connected without address keeps the last one")
        << QStringList{"ip 10.0.0.9", "connected Home"} << off << connected
        << QStringList{"SSID: Home", "IP: 10.0.0.9", "Signal: --"} << " " << empty << QStringList();
    // A disconnect clears the details and turns the status red, but keeps both lists.
    QTest::newRow("disconnected") << connection + QStringList{"disconnected"} << off
                                  << "Disconnected|color: red;" << Cleared << " " << filled
                                  << QStringList();
    // Naming a real network counts as on and connected, even without an address.
    QTest::newRow("network named") << QStringList{"ssid Home"} << on << connected
                                   << QStringList{"SSID: Home", "IP: --", "Signal: --"} << " "
                                   << empty << QStringList();
    // The placeholder name and an empty name both appear in the SSID label, but neither changes
    // the power or the status.
    QTest::newRow("placeholder named") << QStringList{"ssid default"} << off << idle
                                       << QStringList{"SSID: default", "IP: --", "Signal: --"}
                                       << " " << empty << QStringList();
    QTest::newRow("empty name") << QStringList{"ssid"} << off << idle
                                << QStringList{"SSID: ", "IP: --", "Signal: --"} << " " << empty
                                << QStringList();
    QTest::newRow("module status") << QStringList{"status Connecting to Home..."} << off
                                   << "Connecting to Home...|color: orange;" << Cleared << " "
                                   << empty << QStringList();
    // A failed connect is the only report among these rows that opens a box.
    QTest::newRow("connect failed")
        << QStringList{"failed"} << off << "Connection failed|color: red;" << Cleared << " " << empty
        << QStringList{"Error: Failed to connect to WiFi. Please check password and try again."};
    // Closing after a connection clears the details and both lists and shows "WiFi off" in gray.
    QTest::newRow("closed") << connection + QStringList{"opened", "closed"} << off
                            << "WiFi off|color: gray;" << Cleared << " " << empty << QStringList();
    // Heartbeat state 1 undoes an earlier open and clears everything. It marks the On button
    // active and the Off button inactive.
    QTest::newRow("heartbeat: off") << connection + QStringList{"opened", "hb 1"} << off
                                    << "WiFi off|color: gray;" << Cleared << "active inactive"
                                    << empty << QStringList();
    // State 2 turns the power label on and the status orange. It clears the details but not the
    // lists, and swaps the buttons the other way.
    QTest::newRow("heartbeat: on") << connection + QStringList{"hb 2"} << on
                                   << "Disconnected|color: orange;" << Cleared << "inactive active"
                                   << filled << QStringList();
    QTest::newRow("heartbeat: connected") << connection + QStringList{"hb 3"} << on << connected
                                          << details << "inactive active" << filled
                                          << QStringList();
    // State 0 changes nothing: the connection's labels and lists stay as they were, and the
    // buttons keep no state.
    QTest::newRow("heartbeat: unknown state") << connection + QStringList{"hb 0"} << off << connected
                                              << details << " " << filled << QStringList();
}

void TestWifiSettingsDialog::reports()
{
    QFETCH(QStringList, events);
    QFETCH(QString, wifiStatus);
    QFETCH(QString, status);
    QFETCH(QStringList, details);
    QFETCH(QString, power);
    QFETCH(QString, lists);
    QFETCH(QStringList, boxes);
    DialogRig rig;
    // Reports are applied in row order, each emitted on the controller.
    for (const QString &event : events)
        rig.report(event);
    QCOMPARE(rig.look("lblWifiStatus"), wifiStatus);
    QCOMPARE(rig.look("lblStatus"), status);
    QCOMPARE((QStringList{rig.text("lblCurrentSsid"), rig.text("lblIp"), rig.text("lblSignalStrength")}),
             details);
    QCOMPARE(rig.power(), power);
    QCOMPARE(rig.lists(), lists);
    QCOMPARE(rig.boxTexts(), boxes);
    // No report makes the dialog send anything.
    QVERIFY(rig.sent().isEmpty());
}

// Both lists label a network by its name and, unless it is open, its
// authentication mode; the name itself travels as the item's data.
void TestWifiSettingsDialog::listLabels_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("label");

    // Modes 1 to 8 each get a bracketed name, 9 reads as Unknown, and both 0 and -1 add no suffix.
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

void TestWifiSettingsDialog::listLabels()
{
    QFETCH(int, mode);
    QFETCH(QString, label);
    DialogRig rig;
    // Without levels, networks() sets only authMode, so the level stays at its default.
    const QList<WifiInfo> list = networks({{"Net 1", mode}});
    emit rig.link.controller.wifiSavedListReceived(list);
    emit rig.link.controller.wifiNearListReceived(list);
    for (const char *name : {"listSaved", "listNear"}) {
        const QListWidget *view = rig.widget<QListWidget>(name);
        QCOMPARE(view->count(), 1);
        QCOMPARE(view->item(0)->text(), label);
        QCOMPARE(view->item(0)->data(Qt::UserRole).toString(), "Net 1");
    }
    // The saved item carries no icon.
    QVERIFY(rig.widget<QListWidget>("listSaved")->item(0)->icon().isNull());
    // Both counts come from the same one-item list.
    QCOMPARE(rig.text("lblSavedCount"), "Saved 1 networks");
    QCOMPARE(rig.text("lblScanStatus"), "Found 1 networks");
}

void TestWifiSettingsDialog::nearbyListIsSortedBySignal()
{
    DialogRig rig;
    // Levels arrive in the order 0, 3, 7 and 2.
    emit rig.link.controller.wifiNearListReceived(
        networks({{"L0", 0}, {"L3", 3}, {"L7", 7}, {"L2", 2}}, true));
    const QListWidget *view = rig.widget<QListWidget>("listNear");
    QStringList names;
    QList<QImage> icons;
    for (int row = 0; row < view->count(); ++row) {
        names << view->item(row)->text();
        icons << view->item(row)->icon().pixmap(16, 16).toImage();
    }
    // The list shows the strongest first: 7, 3, 2, 0.
    QCOMPARE(names, (QStringList{"L7", "L3", "L2", "L0"}));
    for (int row = 0; row < 4; ++row) {
        // Row 0 holds level 7 but shows the level 4 icon, and row 3 holds level 0 but shows the
        // level 1 icon. Item levels are therefore brought within 1 to 4 before the icon is drawn;
        // signalIcon(0) itself is null.
        const int level = 4 - row;
        QVERIFY(!icons.at(row).isNull());
        QCOMPARE(icons.at(row), WifiSettingsDialog::signalIcon(level).pixmap(16, 16).toImage());
        // Neighbouring rows must differ, so no two of the four levels collapse into the same
        // picture.
        if (row > 0)
            QVERIFY(icons.at(row) != icons.at(row - 1));
    }
    QCOMPARE(rig.text("lblScanStatus"), "Found 4 networks");
}

// Pixels fully inside the dot and each arc, from the smallest outwards; the
// arcs within the level take the active colour.
void TestWifiSettingsDialog::iconColours_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("colours");

    // The active and inactive colours for each scheme.
    const QString lightOn = "#333333", lightOff = "#cccccc", darkOn = "#e0e0e0", darkOff = "#9a9a9a";
    QTest::newRow("light 1") << false << 1 << QStringList{lightOn, lightOff, lightOff, lightOff};
    QTest::newRow("light 2") << false << 2 << QStringList{lightOn, lightOn, lightOff, lightOff};
    QTest::newRow("light 4") << false << 4 << QStringList{lightOn, lightOn, lightOn, lightOn};
    QTest::newRow("dark 1") << true << 1 << QStringList{darkOn, darkOff, darkOff, darkOff};
    QTest::newRow("dark 3") << true << 3 << QStringList{darkOn, darkOn, darkOn, darkOff};
    QTest::newRow("dark 4") << true << 4 << QStringList{darkOn, darkOn, darkOn, darkOn};
    // Levels outside 1 to 4 give a null icon, not an empty picture.
    QTest::newRow("level 0 has no drawing") << false << 0 << QStringList();
    QTest::newRow("level 5 has no drawing") << true << 5 << QStringList();
}

void TestWifiSettingsDialog::iconColours()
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
    // One point lies in the dot and one in each of three arcs. Level n colours the dot and the
    // first n - 1 arcs as active, so level 2 gives two active points and two inactive ones.
    for (const QPoint point : {QPoint(7, 12), QPoint(6, 9), QPoint(5, 6), QPoint(4, 3)})
        seen << image.pixelColor(point).name();
    QCOMPARE(seen, colours);
    // The top-left corner lies outside every shape and stays fully transparent.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
}

void TestWifiSettingsDialog::listClicks_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("sent");

    // Saved: Home "pw1", Guest with the module's placeholder.
    QTest::newRow("saved, click") << "listSaved" << false << 0 << QStringList{"Home", "pw1"}
                                  << QStringList();
    // The "[password]" stored with Guest fills the password field as empty text.
    QTest::newRow("saved, click, placeholder password")
        << "listSaved" << false << 1 << QStringList{"Guest", ""} << QStringList();
    // Row -1 selects item 0 with its name data removed; the fields still come out as Home and pw1.
    QTest::newRow("saved, item without its name as data")
        << "listSaved" << false << -1 << QStringList{"Home", "pw1"} << QStringList();
    // Connects at once, with WiFi off as far as the dialog knows.
    QTest::newRow("saved, double click") << "listSaved" << true << 0 << QStringList{"Home", "pw1"}
                                         << QStringList{"station Home;pw1;4"};
    // A double click sends the placeholder password as empty, so the station reads "Guest;;4".
    QTest::newRow("saved, double click, placeholder password")
        << "listSaved" << true << 1 << QStringList{"Guest", ""} << QStringList{"station Guest;;4"};
    // A nearby network fills only its name, clears the password field and moves focus there. A
    // double click does the same and sends nothing.
    QTest::newRow("nearby, click") << "listNear" << false << 0 << QStringList{"Lab", ""}
                                   << QStringList();
    QTest::newRow("nearby, double click") << "listNear" << true << 0 << QStringList{"Lab", ""}
                                          << QStringList();
}

void TestWifiSettingsDialog::listClicks()
{
    QFETCH(QString, list);
    QFETCH(bool, doubleClick);
    QFETCH(int, row);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, sent);
    DialogRig rig;
    QVERIFY(rig.link.opened);
    rig.dialog.show();
    // hasFocus is checked below, and that needs the dialog to be the active window.
    QApplication::setActiveWindow(&rig.dialog);
    QVERIFY(QTest::qWaitForWindowActive(&rig.dialog));
    // Both lists are emitted on the manager, so they pass through the controller on their way to
    // the dialog.
    emit rig.link.manager->wifiSavedListReceived({saved("Home", "pw1"), saved("Guest", "[password]")});
    emit rig.link.manager->wifiNearListReceived(networks({{"Lab", 3}}, true));
    rig.sent();
    QVERIFY(!rig.link.controller.isWifiOn());
    // Both fields start as "old", so the test can see which ones a click overwrites.
    rig.widget<QLineEdit>("txtSsid")->setText("old");
    rig.widget<QLineEdit>("txtPassword")->setText("old");
    // Focus starts on a button, so a move to the password field can be seen.
    rig.widget<QPushButton>("btnConnect")->setFocus();

    auto *view = rig.widget<QListWidget>(qPrintable(list));
    // qMax turns row -1 into item 0, whose name data is then cleared.
    QListWidgetItem *item = view->item(qMax(row, 0));
    if (row < 0)
        item->setData(Qt::UserRole, QVariant());
    if (doubleClick)
        emit view->itemDoubleClicked(item);
    else
        emit view->itemClicked(item);
    QCOMPARE((QStringList{rig.field("txtSsid"), rig.field("txtPassword")}), fields);
    QCOMPARE(rig.sent(), sent);
    // Focus moves to the password field only for the nearby list.
    QCOMPARE(rig.widget<QLineEdit>("txtPassword")->hasFocus(), list == "listNear");
    QVERIFY(rig.boxes.seen.isEmpty());
}

void TestWifiSettingsDialog::showPassword()
{
    DialogRig rig;
    auto *check = rig.widget<QCheckBox>("chkShowPwd");
    auto *password = rig.widget<QLineEdit>("txtPassword");
    check->setChecked(true);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    check->setChecked(false);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

// The power buttons change the power label's text, not its colour, and
// swap their look; both stay usable.
void TestWifiSettingsDialog::powerButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("wifiStatus");
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("lists");

    // Switching on keeps the lists, and switching off clears them. Either way the power label
    // keeps the green from the earlier open; only its text changes.
    QTest::newRow("on") << "btnWifiOn" << QStringList{"on"} << "Status: Turning on...|color: green;"
                        << "inactive active" << "1/1/Saved 1 networks";
    QTest::newRow("off") << "btnWifiOff" << QStringList{"off"}
                         << "Status: Turning off...|color: green;" << "active inactive" << "0/0/";
}

void TestWifiSettingsDialog::powerButtons()
{
    QFETCH(QString, button);
    QFETCH(QStringList, sent);
    QFETCH(QString, wifiStatus);
    QFETCH(QString, power);
    QFETCH(QString, lists);
    DialogRig rig;
    QVERIFY(rig.link.opened);
    // WiFi is on and both lists are filled before the button is pressed.
    rig.report("opened");
    rig.report("lists");
    rig.click(qPrintable(button));
    QCOMPARE(rig.sent(), sent);
    QCOMPARE(rig.look("lblWifiStatus"), wifiStatus);
    QCOMPARE(rig.power(), power);
    QCOMPARE(rig.lists(), lists);
    // Neither button is disabled after its press.
    QVERIFY(rig.widget<QPushButton>("btnWifiOn")->isEnabled());
    QVERIFY(rig.widget<QPushButton>("btnWifiOff")->isEnabled());
}

// On pressed while on says on; a request the module leaves unanswered
// leaves no "Turning off..." behind.
void TestWifiSettingsDialog::powerLabelNeverWaitsForNothing()
{
    DialogRig rig;
    QVERIFY(rig.link.opened);
    WifiManager *manager = rig.link.service.wifiManager();
    // The manager reports WiFi open, so pressing On finds it already on and the label goes
    // straight to "Status: On".
    emit manager->wifiOpened();
    rig.click("btnWifiOn");
    QCOMPARE(rig.look("lblWifiStatus"), "Status: On|color: green;");

    rig.click("btnWifiOff");
    QCOMPARE(rig.text("lblWifiStatus"), "Status: Turning off...");
    // The off request goes unanswered. Firing the manager's answer timer leaves the power label at
    // "Status: --" instead of a pending "Turning off...".
    QVERIFY(fireTimer(manager->findChild<QTimer *>("answerTimer"), WifiManager::AnswerTimeoutMs));
    QCOMPARE(rig.text("lblWifiStatus"), "Status: --");
    QCOMPARE(rig.text("lblStatus"), "The WiFi module did not answer");
}

// Buttons whose request depends on whether WiFi is on.
void TestWifiSettingsDialog::requests_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("look");

    // With WiFi off, the scan and saved-list buttons show this warning and send nothing.
    const QStringList firstOn{"Warning: Please turn on WiFi first"};
    QTest::newRow("scan, off") << "btnScanWifi" << false << QStringList() << firstOn
                               << "lblScanStatus" << "|";
    QTest::newRow("scan, on") << "btnScanWifi" << true << QStringList{"scan"} << QStringList()
                              << "lblScanStatus" << "Scanning...|";
    QTest::newRow("saved, off") << "btnScanSaved" << false << QStringList() << firstOn
                                << "lblSavedCount" << "|";
    // The saved-list button sends its request as "saved list" and marks the count label as
    // detecting.
    QTest::newRow("saved, on") << "btnScanSaved" << true << QStringList{"saved list"}
                               << QStringList() << "lblSavedCount" << "Detecting...|";
    // Refresh with WiFi on asks for the stored station; with WiFi off it switches WiFi on instead.
    QTest::newRow("refresh, on") << "btnRefresh" << true << QStringList{"ssid"} << QStringList()
                                 << "lblScanStatus" << "Scanning...|";
    QTest::newRow("refresh, off") << "btnRefresh" << false << QStringList{"on"} << QStringList()
                                  << "lblStatus" << "Turning on WiFi...|color: orange;";
    // Disconnect writes the placeholder station whether or not WiFi is on.
    QTest::newRow("disconnect") << "btnDisconnect" << false << QStringList{"station default;default;4"}
                                << QStringList() << "lblStatus" << "Disconnecting...|color: orange;";
}

void TestWifiSettingsDialog::requests()
{
    QFETCH(QString, button);
    QFETCH(bool, wifiOn);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, boxes);
    QFETCH(QString, label);
    QFETCH(QString, look);
    DialogRig rig;
    QVERIFY(rig.link.opened);
    // switchOn runs only for rows that need WiFi on.
    if (wifiOn)
        rig.switchOn();
    rig.click(qPrintable(button));
    QCOMPARE(rig.sent(), sent);
    QCOMPARE(rig.boxTexts(), boxes);
    QCOMPARE(rig.look(qPrintable(label)), look);
}

// With WiFi off, Connect switches it on and leaves the connecting to the
// operator's next press.
void TestWifiSettingsDialog::connectButton_data()
{
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("status");

    // An empty SSID stops at a warning, and the status label is untouched.
    QTest::newRow("no SSID") << "" << true << QStringList()
                             << QStringList{"Warning: Please enter SSID"} << "Not Connected|";
    // The manager's own status line shows first; the dialog's text follows
    // in its colour.
    QTest::newRow("on") << "Home" << true << QStringList{"station Home;pw;4"} << QStringList()
                        << "Connecting to Home...|color: orange;";
    // With WiFi off, only the switch-on request goes out; nothing is connected.
    QTest::newRow("off") << "Home" << false << QStringList{"on"} << QStringList()
                         << "Turning on WiFi first...|color: orange;";
}

void TestWifiSettingsDialog::connectButton()
{
    QFETCH(QString, ssid);
    QFETCH(bool, wifiOn);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, boxes);
    QFETCH(QString, status);
    DialogRig rig;
    QVERIFY(rig.link.opened);
    if (wifiOn)
        rig.switchOn();
    // The password is fixed, so the station in the "on" row reads "Home;pw;4".
    rig.widget<QLineEdit>("txtSsid")->setText(ssid);
    rig.widget<QLineEdit>("txtPassword")->setText("pw");
    rig.click("btnConnect");
    QCOMPARE(rig.sent(), sent);
    QCOMPARE(rig.boxTexts(), boxes);
    QCOMPARE(rig.look("lblStatus"), status);
}

// A station travels as "SSID;password;mode" in one value of at most 255
// bytes: every way of connecting refuses what would not arrive whole, sends
// nothing, and says why.
void TestWifiSettingsDialog::unsafeStationIsRefused_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    // The refusals quote the character and the byte limit: 252 bytes for name and password
    // together.
    const QString separator = "Warning: The SSID and password cannot contain \";\"";
    const QString tooLong = "Warning: The SSID and password are too long (at most 252 bytes together)";
    const QString e = QString::fromUtf8("\xc3\xa9"); // two bytes in UTF-8

    QTest::newRow("button, separator in the SSID") << "button" << true << "Ho;me" << "pw" << separator;
    QTest::newRow("button, separator in the password")
        << "button" << true << "Home" << "p;w" << separator;
    // Even with WiFi off, the station is checked first, so not even the switch-on request is sent.
    QTest::newRow("button, WiFi off: not even switched on")
        << "button" << false << "Home" << "p;w" << separator;
    // 200 + 53 = 253 bytes is one over the limit; 200 + 52 = 252 fits.
    QTest::newRow("button, 253 bytes") << "button" << true << QString(200, 's') << QString(53, 'p')
                                       << tooLong;
    QTest::newRow("button, 252 bytes fit") << "button" << true << QString(200, 's')
                                           << QString(52, 'p') << "";
    // 126 letters of two bytes each are exactly 252 bytes; 127 letters make 254.
    QTest::newRow("button, 126 two-byte letters fit") << "button" << true << e.repeated(126) << ""
                                                      << "";
    QTest::newRow("button, 127 two-byte letters do not")
        << "button" << true << e.repeated(127) << "" << tooLong;
    // A double-clicked saved network is checked the same way, here with WiFi off, because that
    // path connects without switching WiFi on.
    QTest::newRow("saved list, separator in the password")
        << "saved" << false << "Home" << "p;w" << separator;
    // 251 + 2 = 253 bytes.
    QTest::newRow("saved list, too long") << "saved" << false << QString(251, 's') << "pw" << tooLong;
    QTest::newRow("manual, separator in the SSID") << "manual" << true << "Ho;me" << "pw" << separator;
    // 100 + 160 = 260 bytes, refused before WiFi is switched on.
    QTest::newRow("manual, WiFi off, too long")
        << "manual" << false << QString(100, 's') << QString(160, 'p') << tooLong;
    QTest::newRow("manual, fits") << "manual" << true << "Home" << "pw" << "";
}

void TestWifiSettingsDialog::unsafeStationIsRefused()
{
    QFETCH(QString, way);
    QFETCH(bool, wifiOn);
    QFETCH(QString, ssid);
    QFETCH(QString, password);
    QFETCH(QString, refusal);
    DialogRig rig;
    QVERIFY(rig.link.opened);
    if (wifiOn)
        rig.switchOn();
    if (way == "button") {
        rig.widget<QLineEdit>("txtSsid")->setText(ssid);
        rig.widget<QLineEdit>("txtPassword")->setText(password);
        rig.click("btnConnect");
    } else if (way == "saved") {
        emit rig.link.manager->wifiSavedListReceived({saved(ssid, password)});
        auto *view = rig.widget<QListWidget>("listSaved");
        emit view->itemDoubleClicked(view->item(0));
    } else {
        QStringList answers{ssid, password};
        // The first question gets the SSID and the second the password, both accepted.
        modal::setTextAsker([&](const QString &, const QString &, QLineEdit::EchoMode, bool *ok) {
            *ok = true;
            return answers.takeFirst();
        });
        rig.click("btnManualConnect");
    }
    // The fields keep what was entered, for the operator to correct.
    QCOMPARE(rig.field("txtSsid"), ssid);
    QCOMPARE(rig.field("txtPassword"), password);
    const QString station = "station " + ssid + ";" + password + ";4";
    // Accepted rows send the station when WiFi is on or when the saved list was used, and
    // otherwise only the switch-on. Refused rows send nothing and show one box.
    const QStringList accepted = wifiOn || way == "saved" ? QStringList{station} : QStringList{"on"};
    QCOMPARE(rig.sent(), refusal.isEmpty() ? accepted : QStringList());
    QCOMPARE(rig.boxTexts(), refusal.isEmpty() ? QStringList() : QStringList{refusal});
}

void TestWifiSettingsDialog::manualConnect_data()
{
    QTest::addColumn<QStringList>("answers"); // text, then "ok" or "cancel"; per question
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("status");

    // Each question is written as title, label and echo mode; the SSID is asked in clear and the
    // password hidden.
    const QString ssidQuestion = "Manual Connect|Enter WiFi SSID:|normal";
    const QString passwordQuestion = "Manual Connect|Enter Password:|password";
    const QStringList untouched{"old", "old"};

    // Cancelling the SSID asks nothing more and leaves the fields and status as they were.
    QTest::newRow("SSID cancelled") << QStringList{"Home", "cancel"} << true
                                    << QStringList{ssidQuestion} << untouched << QStringList()
                                    << "Not Connected|";
    // An empty SSID ends the flow before the password is asked, even when accepted.
    QTest::newRow("SSID empty") << QStringList{"", "ok"} << true << QStringList{ssidQuestion}
                                << untouched << QStringList() << "Not Connected|";
    QTest::newRow("password cancelled") << QStringList{"Home", "ok", "pw", "cancel"} << true
                                        << QStringList{ssidQuestion, passwordQuestion} << untouched
                                        << QStringList() << "Not Connected|";
    // An empty password is accepted and sent as it is.
    QTest::newRow("empty password, on") << QStringList{"Home", "ok", "", "ok"} << true
                                        << QStringList{ssidQuestion, passwordQuestion}
                                        << QStringList{"Home", ""}
                                        << QStringList{"station Home;;4"}
                                        << "Connecting to Home...|color: orange;";
    // With WiFi off, the fields are filled and only the switch-on request goes out.
    QTest::newRow("off") << QStringList{"Home", "ok", "pw", "ok"} << false
                         << QStringList{ssidQuestion, passwordQuestion} << QStringList{"Home", "pw"}
                         << QStringList{"on"} << "Turning on WiFi...|color: orange;";
}

void TestWifiSettingsDialog::manualConnect()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, wifiOn);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, sent);
    QFETCH(QString, status);
    DialogRig rig;
    QVERIFY(rig.link.opened);
    if (wifiOn)
        rig.switchOn();
    rig.widget<QLineEdit>("txtSsid")->setText("old");
    rig.widget<QLineEdit>("txtPassword")->setText("old");
    QStringList questions;
    modal::setTextAsker([&](const QString &title, const QString &label, QLineEdit::EchoMode echo,
                            bool *ok) {
        // Any echo mode other than normal or password is written as "other".
        questions << title + '|' + label + '|'
                + (echo == QLineEdit::Normal ? "normal" : echo == QLineEdit::Password ? "password" : "other");
        // Answers are consumed two at a time: the text, then the verdict.
        const QString text = answers.takeFirst();
        *ok = answers.takeFirst() == "ok";
        return text;
    });
    rig.click("btnManualConnect");
    QCOMPARE(questions, asked);
    QCOMPARE((QStringList{rig.field("txtSsid"), rig.field("txtPassword")}), fields);
    QCOMPARE(rig.sent(), sent);
    QCOMPARE(rig.look("lblStatus"), status);
}

// A lost device or a language switch can take the dialog while a question
// waits; the answer then goes nowhere.
void TestWifiSettingsDialog::manualConnectWhileTheDialogGoes_data()
{
    QTest::addColumn<int>("question");
    QTest::newRow("while the SSID is asked") << 1;
    QTest::newRow("while the password is asked") << 2;
}

void TestWifiSettingsDialog::manualConnectWhileTheDialogGoes()
{
    QFETCH(int, question);
    WifiRig link;
    QVERIFY(link.opened);
    emit link.manager->wifiOpened();
    link.stopAll();
    // The QPointer becomes null when the dialog is deleted, which the checks below use to see that
    // it is gone.
    QPointer<WifiSettingsDialog> dialog = new WifiSettingsDialog(&link.controller);
    int asked = 0;
    modal::setTextAsker([&](const QString &, const QString &, QLineEdit::EchoMode, bool *ok) {
        // The dialog is deleted during the chosen question, the first for the SSID or the second
        // for the password, and that question is still answered with "Home".
        if (++asked == question)
            delete dialog.data();
        *ok = true;
        return QStringLiteral("Home");
    });
    dialog->findChild<QPushButton *>("btnManualConnect")->click();
    // The dialog is gone, no question followed the one that removed it, and nothing was sent.
    QVERIFY(dialog.isNull());
    QCOMPARE(asked, question);
    QVERIFY(link.sent().isEmpty());
}

void TestWifiSettingsDialog::deleteSaved_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("sent");

    const QString question = "Confirm: Delete saved WiFi \"Home\"?";
    QTest::newRow("nothing selected") << false << "" << false
                                      << "Info: Please select a saved WiFi first" << QStringList();
    QTest::newRow("answered No") << true << "No" << false << question << QStringList();
    // The manager looks the network's slot up in a fresh list first.
    QTest::newRow("answered Yes") << true << "Yes" << false << question
                                  << QStringList{"saved list"};
    QTest::newRow("answered Yes, connected to it")
        << true << "Yes" << true << question
        << QStringList{"station default;default;4", "saved list"};
}

void TestWifiSettingsDialog::deleteSaved()
{
    QFETCH(bool, selected);
    QFETCH(QString, answer);
    QFETCH(bool, connected);
    QFETCH(QString, box);
    QFETCH(QStringList, sent);
    WifiRig link;
    QVERIFY(link.opened);
    WifiSettingsDialog dialog(&link.controller);
    // Every box is answered with the row's button, Yes or No.
    BoxAnswerer boxes({answer == "Yes" ? QMessageBox::Yes : QMessageBox::No});
    // Home is row 1, after Lab.
    emit link.manager->wifiSavedListReceived({saved("Lab", ""), saved("Home", "pw1")});
    // When connected to Home, deleting it first writes the placeholder station.
    if (connected)
        emit link.manager->wifiConnected("Home", "10.0.0.5");
    // Requests from the set-up are drained, so only what the delete sends is compared.
    link.stopAll();
    link.sent();
    if (selected)
        dialog.findChild<QListWidget *>("listSaved")->setCurrentRow(1);
    dialog.findChild<QPushButton *>("btnDeleteSaved")->click();

    // Exactly one box appears in every row: an information box with OK when nothing is selected,
    // and a question with No and Yes otherwise.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title + ": " + boxes.seen.first().text, box);
    QCOMPARE(boxes.seen.first().icon, selected ? QMessageBox::Question : QMessageBox::Information);
    QCOMPARE(boxes.seen.first().buttons, (selected ? QStringList{"No", "Yes"} : QStringList{"OK"}));
    // The deletion starts with a saved-list read; when a disconnect is needed, it goes out before
    // that read.
    QCOMPARE(link.sent(), sent);
}

QTEST_MAIN(TestWifiSettingsDialog)
#include "tst_wifisettingsdialog.moc"
