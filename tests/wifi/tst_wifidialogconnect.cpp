// The WiFi dialog's connect workflow: choosing a network from the lists,
// the power buttons, the requests its buttons send, Connect, the manual
// connect questions, stations that cannot travel, and deleting a saved
// network.

#include "boxanswerer.h"
#include "firetimer.h"
#include "wifidialogrig.h"
#include "wifirig.h"

#include "core/esp32/wifimanager.h"
#include "ui/common/modal.h"
#include "ui/wifi/wifisettingsdialog.h"
#include "ui/window/resources.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Builds a saved-list entry with only the name and password set; every other field keeps
// WifiInfo's defaults.
WifiInfo saved(const QString &ssid, const QString &password)
{
    WifiInfo info;
    info.ssid = ssid;
    info.password = password;
    return info;
}

} // namespace

// Each test builds its own WifiDialogRig, or a bare WifiRig with a dialog on it, and each *_data
// slot fills the rows that its namesake reads.
class TestWifiDialogConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void listClicks_data();
    void listClicks();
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

// Qt Test calls this once, before the first test function.
void TestWifiDialogConnect::initTestCase()
{
    initResources();
}

// Qt Test calls this after each test function. The text askers set in these tests capture that
// test's locals by reference, so they are replaced here with an empty function before those locals
// are gone.
void TestWifiDialogConnect::cleanup()
{
    modal::setTextAsker({});
}

void TestWifiDialogConnect::listClicks_data()
{
    // row picks the item in list, and -1 means item 0 with its Qt::UserRole data cleared. fields
    // are the SSID and password texts after the click.
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("sent");

    // Saved: Home "pw1", Guest with the module's placeholder.
    QTest::newRow("saved, click") << "listSaved" << false << 0 << QStringList{"Home", "pw1"}
                                  << QStringList();
    QTest::newRow("saved, click, placeholder password")
        << "listSaved" << false << 1 << QStringList{"Guest", ""} << QStringList();
    // Even with its UserRole data cleared, the item still fills in Home and pw1.
    QTest::newRow("saved, item without its name as data")
        << "listSaved" << false << -1 << QStringList{"Home", "pw1"} << QStringList();
    // Connects at once, with WiFi off as far as the dialog knows.
    QTest::newRow("saved, double click") << "listSaved" << true << 0 << QStringList{"Home", "pw1"}
                                         << QStringList{"station Home;pw1;4"};
    QTest::newRow("saved, double click, placeholder password")
        << "listSaved" << true << 1 << QStringList{"Guest", ""} << QStringList{"station Guest;;4"};
    QTest::newRow("nearby, click") << "listNear" << false << 0 << QStringList{"Lab", ""}
                                   << QStringList();
    // A nearby network has no stored password, so even a double click only fills in the SSID and
    // writes nothing.
    QTest::newRow("nearby, double click") << "listNear" << true << 0 << QStringList{"Lab", ""}
                                          << QStringList();
}

void TestWifiDialogConnect::listClicks()
{
    QFETCH(QString, list);
    QFETCH(bool, doubleClick);
    QFETCH(int, row);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, sent);
    WifiDialogRig rig;
    QVERIFY(rig.link.opened);
    // The dialog is shown and made the active window, because hasFocus() below can only be true
    // for a widget in the active window.
    rig.dialog.show();
    QApplication::setActiveWindow(&rig.dialog);
    QVERIFY(QTest::qWaitForWindowActive(&rig.dialog));
    // Home with pw1 is saved row 0 and Guest with the placeholder is row 1; the nearby list holds
    // Lab.
    emit rig.link.manager->wifiSavedListReceived({saved("Home", "pw1"), saved("Guest", "[password]")});
    emit rig.link.manager->wifiNearListReceived(networks({{"Lab", 3}}, true));
    // Takes what the reports wrote, so the comparison below holds only what the click writes.
    rig.sent();
    // The list reports do not turn WiFi on, so the double-click rows show that a saved network
    // connects even while the dialog believes WiFi is off.
    QVERIFY(!rig.link.controller.isWifiOn());
    // "old" in both fields shows that a click replaces both, with an empty password where the
    // entry has none or only the placeholder.
    rig.widget<QLineEdit>("txtSsid")->setText("old");
    rig.widget<QLineEdit>("txtPassword")->setText("old");
    // Focus starts on Connect, so focus found on the password field afterwards can only come from
    // the click.
    rig.widget<QPushButton>("btnConnect")->setFocus();

    auto *view = rig.widget<QListWidget>(qPrintable(list));
    // qMax turns the -1 row into item 0.
    QListWidgetItem *item = view->item(qMax(row, 0));
    if (row < 0)
        item->setData(Qt::UserRole, QVariant());
    if (doubleClick)
        emit view->itemDoubleClicked(item);
    else
        emit view->itemClicked(item);
    QCOMPARE((QStringList{rig.field("txtSsid"), rig.field("txtPassword")}), fields);
    QCOMPARE(rig.sent(), sent);
    // Only a pick from the nearby list, which leaves the password empty, moves focus to the
    // password field.
    QCOMPARE(rig.widget<QLineEdit>("txtPassword")->hasFocus(), list == "listNear");
    // No click in these rows may raise a message box.
    QVERIFY(rig.boxes.seen.isEmpty());
}

// The power buttons change the power label's text, not its colour, and
// swap their look; both stay usable.
void TestWifiDialogConnect::powerButtons_data()
{
    // Each look value joins a label's text and its style with "|", and power is the look of the On
    // and Off buttons. lists is the rig's summary of both lists: On keeps it, Off empties it.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("wifiStatus");
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("lists");

    QTest::newRow("on") << "btnWifiOn" << QStringList{"on"} << "Status: Turning on...|color: green;"
                        << "inactive active" << "1/1/Saved 1 networks";
    QTest::newRow("off") << "btnWifiOff" << QStringList{"off"}
                         << "Status: Turning off...|color: green;" << "active inactive" << "0/0/";
}

void TestWifiDialogConnect::powerButtons()
{
    QFETCH(QString, button);
    QFETCH(QStringList, sent);
    QFETCH(QString, wifiStatus);
    QFETCH(QString, power);
    QFETCH(QString, lists);
    WifiDialogRig rig;
    QVERIFY(rig.link.opened);
    // WiFi is reported on and the lists are filled first, so the rows can show Off clearing the
    // lists and On keeping them.
    rig.report("opened");
    rig.report("lists");
    rig.click(qPrintable(button));
    QCOMPARE(rig.sent(), sent);
    QCOMPARE(rig.look("lblWifiStatus"), wifiStatus);
    QCOMPARE(rig.power(), power);
    QCOMPARE(rig.lists(), lists);
    QVERIFY(rig.widget<QPushButton>("btnWifiOn")->isEnabled());
    QVERIFY(rig.widget<QPushButton>("btnWifiOff")->isEnabled());
}

// On pressed while on says on; a request the module leaves unanswered
// leaves no "Turning off..." behind.
void TestWifiDialogConnect::powerLabelNeverWaitsForNothing()
{
    WifiDialogRig rig;
    QVERIFY(rig.link.opened);
    // The manager is taken from the service so that its answer timer can be found by objectName.
    WifiManager *manager = rig.link.service.wifiManager();
    emit manager->wifiOpened();
    // With WiFi already reported on, On shows "Status: On" at once instead of a pending text.
    rig.click("btnWifiOn");
    QCOMPARE(rig.look("lblWifiStatus"), "Status: On|color: green;");

    rig.click("btnWifiOff");
    QCOMPARE(rig.text("lblWifiStatus"), "Status: Turning off...");
    // The timer is fired by hand instead of waiting AnswerTimeoutMs, which stands in for a module
    // that never answers the Off request.
    QVERIFY(fireTimer(manager->findChild<QTimer *>("answerTimer"), WifiManager::AnswerTimeoutMs));
    // The pending text gives way to "--", and the main status line reports the missing answer.
    QCOMPARE(rig.text("lblWifiStatus"), "Status: --");
    QCOMPARE(rig.text("lblStatus"), "The WiFi module did not answer");
}

// Buttons whose request depends on whether WiFi is on.
void TestWifiDialogConnect::requests_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("look");

    // When WiFi is off, the warning box takes the place of the request: nothing is written and the
    // label stays empty with no style, shown as "|".
    const QStringList firstOn{"Warning: Please turn on WiFi first"};
    QTest::newRow("scan, off") << "btnScanWifi" << false << QStringList() << firstOn
                               << "lblScanStatus" << "|";
    QTest::newRow("scan, on") << "btnScanWifi" << true << QStringList{"scan"} << QStringList()
                              << "lblScanStatus" << "Scanning...|";
    QTest::newRow("saved, off") << "btnScanSaved" << false << QStringList() << firstOn
                                << "lblSavedCount" << "|";
    QTest::newRow("saved, on") << "btnScanSaved" << true << QStringList{"saved list"}
                               << QStringList() << "lblSavedCount" << "Detecting...|";
    // With WiFi on, refresh writes the SSID read and shows "Scanning..." on the scan label; with
    // WiFi off it writes "on" instead and reports that on the main status line.
    QTest::newRow("refresh, on") << "btnRefresh" << true << QStringList{"ssid"} << QStringList()
                                 << "lblScanStatus" << "Scanning...|";
    QTest::newRow("refresh, off") << "btnRefresh" << false << QStringList{"on"} << QStringList()
                                  << "lblStatus" << "Turning on WiFi...|color: orange;";
    // Disconnect writes the default station whatever the believed state; in this row WiFi is left
    // off.
    QTest::newRow("disconnect") << "btnDisconnect" << false << QStringList{"station default;default;4"}
                                << QStringList() << "lblStatus" << "Disconnecting...|color: orange;";
}

void TestWifiDialogConnect::requests()
{
    QFETCH(QString, button);
    QFETCH(bool, wifiOn);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, boxes);
    QFETCH(QString, label);
    QFETCH(QString, look);
    WifiDialogRig rig;
    QVERIFY(rig.link.opened);
    // Rows with wifiOn first bring the rig to WiFi on before the click.
    if (wifiOn)
        rig.switchOn();
    rig.click(qPrintable(button));
    QCOMPARE(rig.sent(), sent);
    QCOMPARE(rig.boxTexts(), boxes);
    QCOMPARE(rig.look(qPrintable(label)), look);
}

// With WiFi off, Connect switches it on and leaves the connecting to the
// operator's next press.
void TestWifiDialogConnect::connectButton_data()
{
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("status");

    // An empty SSID raises a warning box; nothing is written, and the status keeps "Not Connected"
    // with no style.
    QTest::newRow("no SSID") << "" << true << QStringList()
                             << QStringList{"Warning: Please enter SSID"} << "Not Connected|";
    // The manager's own status line shows first; the dialog's text follows
    // in its colour.
    QTest::newRow("on") << "Home" << true << QStringList{"station Home;pw;4"} << QStringList()
                        << "Connecting to Home...|color: orange;";
    QTest::newRow("off") << "Home" << false << QStringList{"on"} << QStringList()
                         << "Turning on WiFi first...|color: orange;";
}

void TestWifiDialogConnect::connectButton()
{
    QFETCH(QString, ssid);
    QFETCH(bool, wifiOn);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, boxes);
    QFETCH(QString, status);
    WifiDialogRig rig;
    QVERIFY(rig.link.opened);
    if (wifiOn)
        rig.switchOn();
    // The password is fixed at "pw", so the accepted row writes "station Home;pw;4".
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
void TestWifiDialogConnect::unsafeStationIsRefused_data()
{
    // refusal is the expected box text, and an empty refusal means the station is written.
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    const QString separator = "Warning: The SSID and password cannot contain \";\"";
    // Worked limit: the value holds at most 255 bytes, and the two separators plus the one-byte
    // mode take 3 of them, which leaves 252 for SSID and password together.
    const QString tooLong = "Warning: The SSID and password are too long (at most 252 bytes together)";
    const QString e = QString::fromUtf8("\xc3\xa9"); // two bytes in UTF-8

    QTest::newRow("button, separator in the SSID") << "button" << true << "Ho;me" << "pw" << separator;
    QTest::newRow("button, separator in the password")
        << "button" << true << "Home" << "p;w" << separator;
    // The separator check comes before WiFi is switched on: with WiFi off this row writes not even
    // "on".
    QTest::newRow("button, WiFi off: not even switched on")
        << "button" << false << "Home" << "p;w" << separator;
    // 200 plus 53 is 253 bytes, one too many; 200 plus 52 is exactly 252 and fits.
    QTest::newRow("button, 253 bytes") << "button" << true << QString(200, 's') << QString(53, 'p')
                                       << tooLong;
    QTest::newRow("button, 252 bytes fit") << "button" << true << QString(200, 's')
                                           << QString(52, 'p') << "";
    // 126 two-byte letters are 252 bytes and fit, while 127 are 254 bytes and are refused,
    // although they are only 127 characters: the limit counts bytes.
    QTest::newRow("button, 126 two-byte letters fit") << "button" << true << e.repeated(126) << ""
                                                      << "";
    QTest::newRow("button, 127 two-byte letters do not")
        << "button" << true << e.repeated(127) << "" << tooLong;
    QTest::newRow("saved list, separator in the password")
        << "saved" << false << "Home" << "p;w" << separator;
    // 251 plus 2 is 253 bytes, so even a saved-list double click is refused.
    QTest::newRow("saved list, too long") << "saved" << false << QString(251, 's') << "pw" << tooLong;
    QTest::newRow("manual, separator in the SSID") << "manual" << true << "Ho;me" << "pw" << separator;
    // 100 plus 160 is 260 bytes; the manual way checks the length before it would switch WiFi on.
    QTest::newRow("manual, WiFi off, too long")
        << "manual" << false << QString(100, 's') << QString(160, 'p') << tooLong;
    QTest::newRow("manual, fits") << "manual" << true << "Home" << "pw" << "";
}

void TestWifiDialogConnect::unsafeStationIsRefused()
{
    QFETCH(QString, way);
    QFETCH(bool, wifiOn);
    QFETCH(QString, ssid);
    QFETCH(QString, password);
    QFETCH(QString, refusal);
    WifiDialogRig rig;
    QVERIFY(rig.link.opened);
    if (wifiOn)
        rig.switchOn();
    if (way == "button") {
        rig.widget<QLineEdit>("txtSsid")->setText(ssid);
        rig.widget<QLineEdit>("txtPassword")->setText(password);
        rig.click("btnConnect");
    } else if (way == "saved") {
        // The saved way double-clicks the only saved entry, which carries the row's SSID and
        // password.
        emit rig.link.manager->wifiSavedListReceived({saved(ssid, password)});
        auto *view = rig.widget<QListWidget>("listSaved");
        emit view->itemDoubleClicked(view->item(0));
    } else {
        // The manual way answers the SSID question and then the password question from this list,
        // both with OK.
        QStringList answers{ssid, password};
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
    // When the station is accepted, a saved double click or WiFi being on writes it; a button or
    // manual connect with WiFi off writes only "on".
    const QStringList accepted = wifiOn || way == "saved" ? QStringList{station} : QStringList{"on"};
    // A refusal writes nothing and shows exactly one box with the refusal text.
    QCOMPARE(rig.sent(), refusal.isEmpty() ? accepted : QStringList());
    QCOMPARE(rig.boxTexts(), refusal.isEmpty() ? QStringList() : QStringList{refusal});
}

void TestWifiDialogConnect::manualConnect_data()
{
    // answers holds two entries per question: the typed text, then whether OK or Cancel ended the
    // question.
    QTest::addColumn<QStringList>("answers"); // text, then "ok" or "cancel"; per question
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("status");

    // Each asked question is recorded as title, label and echo mode, and the password question
    // uses password echo.
    const QString ssidQuestion = "Manual Connect|Enter WiFi SSID:|normal";
    const QString passwordQuestion = "Manual Connect|Enter Password:|password";
    const QStringList untouched{"old", "old"};

    QTest::newRow("SSID cancelled") << QStringList{"Home", "cancel"} << true
                                    << QStringList{ssidQuestion} << untouched << QStringList()
                                    << "Not Connected|";
    // An empty SSID confirmed with OK stops like Cancel: no password question is asked and both
    // fields stay "old".
    QTest::newRow("SSID empty") << QStringList{"", "ok"} << true << QStringList{ssidQuestion}
                                << untouched << QStringList() << "Not Connected|";
    QTest::newRow("password cancelled") << QStringList{"Home", "ok", "pw", "cancel"} << true
                                        << QStringList{ssidQuestion, passwordQuestion} << untouched
                                        << QStringList() << "Not Connected|";
    // An empty password is accepted and written as the empty middle field.
    QTest::newRow("empty password, on") << QStringList{"Home", "ok", "", "ok"} << true
                                        << QStringList{ssidQuestion, passwordQuestion}
                                        << QStringList{"Home", ""}
                                        << QStringList{"station Home;;4"}
                                        << "Connecting to Home...|color: orange;";
    // With WiFi off, both answers still fill the fields, but only "on" is written.
    QTest::newRow("off") << QStringList{"Home", "ok", "pw", "ok"} << false
                         << QStringList{ssidQuestion, passwordQuestion} << QStringList{"Home", "pw"}
                         << QStringList{"on"} << "Turning on WiFi...|color: orange;";
}

void TestWifiDialogConnect::manualConnect()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, wifiOn);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, sent);
    QFETCH(QString, status);
    WifiDialogRig rig;
    QVERIFY(rig.link.opened);
    if (wifiOn)
        rig.switchOn();
    rig.widget<QLineEdit>("txtSsid")->setText("old");
    rig.widget<QLineEdit>("txtPassword")->setText("old");
    QStringList questions;
    modal::setTextAsker([&](const QString &title, const QString &label, QLineEdit::EchoMode echo,
                            bool *ok) {
        // Any echo mode other than Normal or Password is recorded as "other", so an unexpected
        // mode fails the comparison.
        questions << title + '|' + label + '|'
                + (echo == QLineEdit::Normal ? "normal" : echo == QLineEdit::Password ? "password" : "other");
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
void TestWifiDialogConnect::manualConnectWhileTheDialogGoes_data()
{
    QTest::addColumn<int>("question");
    QTest::newRow("while the SSID is asked") << 1;
    QTest::newRow("while the password is asked") << 2;
}

void TestWifiDialogConnect::manualConnectWhileTheDialogGoes()
{
    QFETCH(int, question);
    // A bare WifiRig is used so the test can create the dialog on the heap and delete it from
    // inside the asker.
    WifiRig link;
    QVERIFY(link.opened);
    // WiFi is reported on, so a finished manual connect would write a station; stopAll() stops the
    // follow-ups that this report arms.
    emit link.manager->wifiOpened();
    link.stopAll();
    // The QPointer becomes null when the dialog is deleted, which the check after the click relies
    // on.
    QPointer<WifiSettingsDialog> dialog = new WifiSettingsDialog(&link.controller);
    int asked = 0;
    modal::setTextAsker([&](const QString &, const QString &, QLineEdit::EchoMode, bool *ok) {
        // The dialog is deleted during the row's question, the first or the second, and the answer
        // is still returned with OK.
        if (++asked == question)
            delete dialog.data();
        *ok = true;
        return QStringLiteral("Home");
    });
    // click() emits clicked directly, so the asker has run and the dialog is gone by the next
    // line.
    dialog->findChild<QPushButton *>("btnManualConnect")->click();
    QVERIFY(dialog.isNull());
    // asked equal to question shows that no further question came after the deletion.
    QCOMPARE(asked, question);
    // Nothing reached the module once the dialog was gone.
    QVERIFY(link.sent().isEmpty());
}

void TestWifiDialogConnect::deleteSaved_data()
{
    // selected picks the second saved row, Home. answer is the button the box answerer presses,
    // and connected reports the module on Home before the delete.
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("sent");

    const QString question = "Confirm: Delete saved WiFi \"Home\"?";
    // With nothing selected, the box is an information note with only OK, and nothing is written.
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

void TestWifiDialogConnect::deleteSaved()
{
    QFETCH(bool, selected);
    QFETCH(QString, answer);
    QFETCH(bool, connected);
    QFETCH(QString, box);
    QFETCH(QStringList, sent);
    WifiRig link;
    QVERIFY(link.opened);
    WifiSettingsDialog dialog(&link.controller);
    // The answerer gets one button to press; every row except Yes, including the unselected row,
    // gets No.
    BoxAnswerer boxes({answer == "Yes" ? QMessageBox::Yes : QMessageBox::No});
    // Lab comes first, so Home is row 1.
    emit link.manager->wifiSavedListReceived({saved("Lab", ""), saved("Home", "pw1")});
    if (connected)
        emit link.manager->wifiConnected("Home", "10.0.0.5");
    // The follow-ups armed by the reports are stopped and earlier writes are taken, so only the
    // delete's writes are compared.
    link.stopAll();
    link.sent();
    if (selected)
        dialog.findChild<QListWidget *>("listSaved")->setCurrentRow(1);
    dialog.findChild<QPushButton *>("btnDeleteSaved")->click();

    // Exactly one box appears: the confirmation, or the note when nothing is selected.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title + ": " + boxes.seen.first().text, box);
    QCOMPARE(boxes.seen.first().icon, selected ? QMessageBox::Question : QMessageBox::Information);
    QCOMPARE(boxes.seen.first().buttons, (selected ? QStringList{"No", "Yes"} : QStringList{"OK"}));
    // Yes writes the saved-list read, and when the module is connected to Home the default station
    // goes out first.
    QCOMPARE(link.sent(), sent);
}

// QTEST_MAIN provides main() and the application object; the .moc include supplies the meta-object
// code for this file's Q_OBJECT class.
QTEST_MAIN(TestWifiDialogConnect)
#include "tst_wifidialogconnect.moc"
