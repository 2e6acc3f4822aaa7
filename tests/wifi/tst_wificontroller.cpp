/*
 * Drives a WifiController through its rig with scripted manager reports and direct calls, then
 * compares what went to the module, which follow-up timers are armed and what those timers write
 * when fired. apply() turns each short report string into an emit on the rig's WifiManager, and
 * networks() builds the network lists those reports carry. Each test builds its own WifiRig and
 * first checks that its port opened, so no state passes between tests. The cases cover the
 * immediate requests, how follow-ups are scheduled and merged, the connection state the controller
 * keeps, the saved-password lookup, and the forwarding of every report.
 */
#include "wifirig.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Networks written "name:password" or "name:level" and joined by ",".
QList<WifiInfo> networks(const QString &text, bool saved)
{
    // Empty parts are skipped, so an empty text gives an empty list and a trailing comma adds no
    // network.
    QList<WifiInfo> list;
    for (const QString &part : text.split(',', Qt::SkipEmptyParts)) {
        WifiInfo info;
        // section(':', 0, 0) takes what comes before the first colon; a part with no colon is all
        // name.
        info.ssid = part.section(':', 0, 0);
        // Only one of password and level is set; the other keeps WifiInfo's default. section(':',
        // 1) keeps everything after the first colon, so "Open:" gives an empty password and
        // "a:b:c" gives the password "b:c".
        if (saved)
            info.password = part.section(':', 1);
        else
            info.level = part.section(':', 1).toInt();
        list << info;
    }
    return list;
}

// One report of the manager, or the dialog's reset, written as a word and
// its arguments: "opened", "connected Home 10.0.0.5", "ssid default",
// "hb 3", "near Lab:2", "saved Home:pw", "reset", ...
void apply(WifiRig &rig, const QString &event)
{
    // Each argument is one space-separated word, so names with spaces cannot be scripted. A
    // missing argument comes out empty, which is how "ssid" on its own reports an empty network
    // name.
    const QString word = event.section(' ', 0, 0);
    const QString first = event.section(' ', 1, 1);
    const QString second = event.section(' ', 2, 2);
    WifiManager *m = rig.manager;
    // Every word except "reset" emits a manager signal directly, as if the module had answered;
    // "reset" calls the controller instead. For "hb" only the state is scripted, and the other
    // three heartbeat values are fixed at 0.
    if (word == "opened")
        emit m->wifiOpened();
    else if (word == "closed")
        emit m->wifiClosed();
    else if (word == "connected")
        emit m->wifiConnected(first, second);
    else if (word == "disconnected")
        emit m->wifiDisconnected();
    else if (word == "ssid")
        emit m->wifiCurrentSsidReceived(first);
    else if (word == "hb")
        emit m->heartbeatReceived(first.toInt(), 0, 0, 0);
    else if (word == "near")
        emit m->wifiNearListReceived(networks(first, false));
    else if (word == "saved")
        emit m->wifiSavedListReceived(networks(first, true));
    else if (word == "reset")
        rig.controller.resetState();
    else
        QFAIL(qPrintable("unknown event " + event));
}

} // namespace

// Each slot is one Qt Test function; each *_data slot fills the table that the slot of the same
// name reads with QFETCH.
class TestWifiController : public QObject
{
    Q_OBJECT

private slots:
    void requestsReachTheModule_data();
    void requestsReachTheModule();
    void followUps_data();
    void followUps();
    void secondOpenedReportChangesNothing();
    void closingThePortEndsEverything();
    void heartbeatWhileConnected();
    void followUpAskedAgainIsSentOnce();
    void stateFollowsReports_data();
    void stateFollowsReports();
    void savedPassword_data();
    void savedPassword();
    void reportsAreReEmitted();
};

// A "connect" row passes two word arguments; the refused rows use ";" inside the SSID, or 200 plus
// 60 characters (260 bytes) for SSID and password together.
void TestWifiController::requestsReachTheModule_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("open") << "open" << true << QStringList{"on"};
    QTest::newRow("close") << "close" << true << QStringList{"off"};
    QTest::newRow("scan") << "scan" << true << QStringList{"scan"};
    QTest::newRow("saved list") << "saved" << true << QStringList{"saved list"};
    QTest::newRow("connect") << "connect Home pw1" << true << QStringList{"station Home;pw1;4"};
    QTest::newRow("connect refused: separator") << "connect Ho;me pw1" << false << QStringList();
    QTest::newRow("connect refused: too long")
        << "connect " + QString(200, 'x') + " " + QString(60, 'y') << false << QStringList();
    QTest::newRow("disconnect") << "disconnect" << true << QStringList{"station default;default;4"};
    QTest::newRow("heartbeat on") << "heartbeat 1" << true << QStringList{"heartbeat on"};
    QTest::newRow("heartbeat off") << "heartbeat 0" << true << QStringList{"heartbeat off"};
}

void TestWifiController::requestsReachTheModule()
{
    QFETCH(QString, call);
    QFETCH(bool, result);
    QFETCH(QStringList, sent);
    // QVERIFY ends the row at once if the rig reports that its port did not open.
    WifiRig rig;
    QVERIFY(rig.opened);
    WifiController &c = rig.controller;
    const QString word = call.section(' ', 0, 0);
    // Calls that return nothing leave this true, so only connect rows can expect false.
    bool returned = true;
    if (word == "open")
        c.openWifi();
    else if (word == "close")
        c.closeWifi();
    else if (word == "scan")
        c.scanNearby();
    else if (word == "saved")
        c.requestSavedList();
    else if (word == "connect")
        returned = c.connectToWifi(call.section(' ', 1, 1), call.section(' ', 2, 2));
    else if (word == "disconnect")
        c.disconnectWifi();
    else if (word == "heartbeat")
        c.setHeartbeatEnabled(call.section(' ', 1, 1) == "1");
    QCOMPARE(returned, result);
    QCOMPARE(rig.sent(), sent);
    // None of these plain requests arms a follow-up, so everything they need is written at once.
    QVERIFY(rig.armed().isEmpty());
}

// What each report or request asks at once, which follow-ups it arms, and
// what those send when they fire.
void TestWifiController::followUps_data()
{
    // Entries in armed read "timerName=interval in ms"; later lists what fireAll() writes, in the
    // order given.
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("atOnce");
    QTest::addColumn<QStringList>("armed");
    QTest::addColumn<QStringList>("later");

    // Worked from the rows below: a state-3 heartbeat spaces its five reads 500 ms apart, from 500
    // to 2500. Refresh writes the SSID read at once and moves the other four 500 ms sooner, from
    // 500 to 2000.
    const QStringList lists{"savedListTimer=2000", "scanTimer=2500"};
    const QStringList listReads{"saved list", "scan"};

    QTest::newRow("WiFi opened") << "opened" << QStringList() << lists << listReads;
    QTest::newRow("connected") << "connected Home 10.0.0.5" << QStringList()
                               << QStringList{"signalTimer=500"} << QStringList{"signal"};
    // A real network name arms the IP and signal reads together at 300 ms, while the placeholder
    // "default" and an empty name arm nothing.
    QTest::newRow("network reported")
        << "ssid Home" << QStringList() << QStringList{"ipTimer=300", "signalTimer=300"}
        << QStringList{"ip", "signal"};
    QTest::newRow("placeholder network reported")
        << "ssid default" << QStringList() << QStringList() << QStringList();
    QTest::newRow("empty network reported") << "ssid" << QStringList() << QStringList() << QStringList();
    // In these rows, heartbeat state 1 arms nothing, 2 arms the two list reads as WiFi opened
    // does, 3 arms every read, and 4 arms nothing.
    QTest::newRow("heartbeat off") << "hb 1" << QStringList() << QStringList() << QStringList();
    QTest::newRow("heartbeat on") << "hb 2" << QStringList() << lists << listReads;
    QTest::newRow("heartbeat connected")
        << "hb 3" << QStringList()
        << QStringList{"ssidTimer=500", "ipTimer=1000", "signalTimer=1500", "savedListTimer=2000",
                       "scanTimer=2500"}
        << QStringList{"ssid", "ip", "signal", "saved list", "scan"};
    QTest::newRow("heartbeat of unknown state")
        << "hb 4" << QStringList() << QStringList() << QStringList();
    QTest::newRow("refresh")
        << "refresh" << QStringList{"ssid"}
        << QStringList{"ipTimer=500", "signalTimer=1000", "savedListTimer=1500", "scanTimer=2000"}
        << QStringList{"ip", "signal", "saved list", "scan"};
    // The manager reads the list to find the network's slot; the controller
    // reads it again once the module has deleted it.
    QTest::newRow("delete") << "delete Home" << QStringList{"saved list"}
                            << QStringList{"deleteRefreshTimer=3000"} << QStringList{"saved list"};
}

void TestWifiController::followUps()
{
    QFETCH(QString, event);
    QFETCH(QStringList, atOnce);
    QFETCH(QStringList, armed);
    QFETCH(QStringList, later);
    WifiRig rig;
    QVERIFY(rig.opened);
    // Refresh and delete are controller calls, not manager reports, so they do not go through
    // apply().
    if (event == "refresh")
        rig.controller.refreshStatus();
    else if (event.startsWith("delete "))
        rig.controller.deleteSavedWifi(event.section(' ', 1));
    else
        apply(rig, event);
    // Only refresh and delete write anything before a timer fires; reports only arm timers.
    QCOMPARE(rig.sent(), atOnce);
    QCOMPARE(rig.armed(), armed);
    QCOMPARE(rig.fireAll(), later);
}

void TestWifiController::secondOpenedReportChangesNothing()
{
    WifiRig rig;
    QVERIFY(rig.opened);
    // Spying on the controller rather than the manager counts how many opened reports the
    // controller passes on.
    QSignalSpy opened(&rig.controller, &WifiController::wifiOpened);
    apply(rig, "opened");
    // Firing empties the armed set, so the final check shows that the second report armed nothing
    // new.
    QCOMPARE(rig.fireAll(), (QStringList{"saved list", "scan"}));
    apply(rig, "opened");
    // The repeated report is not forwarded a second time.
    QCOMPARE(opened.count(), 1);
    QVERIFY(rig.armed().isEmpty());
}

// The port closed, nothing of the module's workflows stays armed to write
// into it later.
void TestWifiController::closingThePortEndsEverything()
{
    WifiRig rig;
    QVERIFY(rig.opened);
    // Opened and a connect arm follow-ups first, so there is something running for the close to
    // end.
    apply(rig, "opened");
    QVERIFY(rig.controller.connectToWifi("Office", "pw"));
    QVERIFY(!rig.armed().isEmpty());
    // The port is closed through the serial object, not the controller, and every timer must still
    // stop.
    rig.serial.closePort();
    QCOMPARE(rig.armed(), QStringList());
    // Besides the rig's armed list, every QTimer child of the service's manager must be idle; the
    // failure message names any timer still running by its objectName.
    for (QTimer *timer : rig.service.wifiManager()->findChildren<QTimer *>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
}

// Status queries come once per connection; list reads only while the
// nearby list is empty.
void TestWifiController::heartbeatWhileConnected()
{
    WifiRig rig;
    QVERIFY(rig.opened);
    // The first state-3 heartbeat starts a connection and arms all five reads; stopAll() drops
    // them, so the next check sees only what the second heartbeat arms.
    apply(rig, "hb 3");
    rig.stopAll();
    apply(rig, "hb 3");
    // On the same connection the SSID, IP and signal reads are not asked again. Only the list
    // reads return, because the nearby list is still empty.
    QCOMPARE(rig.armed(), (QStringList{"savedListTimer=2000", "scanTimer=2500"}));
    rig.stopAll();
    // One nearby network makes the list non-empty, and after that neither state 3 nor state 2 arms
    // any read.
    apply(rig, "near Lab:2");
    apply(rig, "hb 3");
    QVERIFY(rig.armed().isEmpty());
    apply(rig, "hb 2");
    QVERIFY(rig.armed().isEmpty());
}

// A follow-up asked for again while it waits goes once, at the sooner time:
// heartbeats that keep coming must not put a read off for ever.
void TestWifiController::followUpAskedAgainIsSentOnce()
{
    WifiRig rig;
    QVERIFY(rig.opened);
    // State 2 arms the saved list at 2000 ms and the scan at 2500 ms.
    apply(rig, "hb 2");
    // Refresh also asks for IP at 500, signal at 1000, saved list at 1500 and scan at 2000. The
    // two waiting list reads move to these sooner times.
    rig.controller.refreshStatus();
    QCOMPARE(rig.sent(), QStringList{"ssid"});
    apply(rig, "hb 2");
    // The second state-2 heartbeat asks for the lists at 2000 and 2500 again, and state 3 asks for
    // SSID 500, IP 1000, signal 1500 and so on. Each read already waiting keeps its earlier time;
    // only the SSID read is new, which gives the table below.
    apply(rig, "hb 3");
    QCOMPARE(rig.armed(), (QStringList{"ssidTimer=500", "ipTimer=500", "signalTimer=1000",
                                       "savedListTimer=1500", "scanTimer=2000"}));
    // Each read is written once, though up to three calls asked for it.
    QCOMPARE(rig.fireAll(), (QStringList{"ssid", "ip", "signal", "saved list", "scan"}));
}

// The connection the controller believes in shows in what deleting a
// network sends: the disconnect first only for the network it is on.
void TestWifiController::stateFollowsReports_data()
{
    // Each row's events are applied in order to a fresh rig, and wifiOn is checked before the
    // deletion that reveals the connection the controller believes in.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<bool>("disconnectFirst");

    QTest::newRow("nothing reported") << QStringList() << "Home" << false << false;
    QTest::newRow("WiFi opened") << QStringList{"opened"} << "Home" << true << false;
    QTest::newRow("connected") << QStringList{"connected Home 10.0.0.5"} << "Home" << true << true;
    QTest::newRow("connected, other network deleted")
        << QStringList{"connected Home 10.0.0.5"} << "Lab" << true << false;
    QTest::newRow("names compare exactly")
        << QStringList{"connected Home 10.0.0.5"} << "home" << true << false;
    QTest::newRow("network reported") << QStringList{"ssid Home"} << "Home" << true << true;
    // On its own, the placeholder neither turns WiFi on nor counts as a connection, so deleting
    // "default" writes only the list read.
    QTest::newRow("placeholder reported") << QStringList{"ssid default"} << "default" << false << false;
    // "default" is kept as the name but does not end the connection.
    QTest::newRow("placeholder reported while connected")
        << QStringList{"connected Home 10.0.0.5", "ssid default"} << "default" << true << true;
    QTest::newRow("heartbeat connected, then the name")
        << QStringList{"hb 3", "ssid Home"} << "Home" << true << true;
    // A state-3 heartbeat after the placeholder makes "default" the current connection, so
    // deleting it then disconnects first.
    QTest::newRow("heartbeat connected after the placeholder")
        << QStringList{"ssid default", "hb 3"} << "default" << true << true;
    QTest::newRow("disconnected")
        << QStringList{"connected Home 10.0.0.5", "disconnected"} << "Home" << true << false;
    // State 2 keeps WiFi on but ends the connection. State 1, WiFi closed and reset end both,
    // while the unknown state 0 changes neither.
    QTest::newRow("heartbeat on, not connected")
        << QStringList{"connected Home 10.0.0.5", "hb 2"} << "Home" << true << false;
    QTest::newRow("heartbeat off") << QStringList{"connected Home 10.0.0.5", "hb 1"} << "Home" << false
                                   << false;
    QTest::newRow("heartbeat of unknown state")
        << QStringList{"connected Home 10.0.0.5", "hb 0"} << "Home" << true << true;
    QTest::newRow("WiFi closed") << QStringList{"connected Home 10.0.0.5", "closed"} << "Home" << false
                                 << false;
    QTest::newRow("reset") << QStringList{"connected Home 10.0.0.5", "reset"} << "Home" << false
                           << false;
}

void TestWifiController::stateFollowsReports()
{
    QFETCH(QStringList, events);
    QFETCH(QString, deleted);
    QFETCH(bool, wifiOn);
    QFETCH(bool, disconnectFirst);
    WifiRig rig;
    QVERIFY(rig.opened);
    for (const QString &event : events)
        apply(rig, event);
    QCOMPARE(rig.controller.isWifiOn(), wifiOn);
    // Takes what the reports wrote so far, so the comparison below holds only the deletion's
    // writes.
    rig.sent();
    rig.controller.deleteSavedWifi(deleted);
    // Every deletion reads the saved list, and the disconnect station, when written, comes before
    // that read.
    const QStringList expected = disconnectFirst
        ? QStringList{"station default;default;4", "saved list"}
        : QStringList{"saved list"};
    QCOMPARE(rig.sent(), expected);
}

void TestWifiController::savedPassword_data()
{
    // then is one more report applied after the saved list; an empty then applies nothing.
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");

    // Per these rows: the first entry for a name wins, and the module's "[password]" placeholder
    // reads as empty even when a later entry has a real password. Names match case-sensitively,
    // and closing WiFi, heartbeat state 1, reset, or a newer list without the name all forget
    // Home's password.
    QTest::newRow("stored password") << "" << "Home" << "pw1";
    QTest::newRow("first of two entries") << "" << "Twice" << "first";
    QTest::newRow("placeholder") << "" << "Guest" << "";
    QTest::newRow("placeholder, first of two") << "" << "Hidden" << "";
    QTest::newRow("no password") << "" << "Open" << "";
    QTest::newRow("names compare exactly") << "" << "home" << "";
    QTest::newRow("not saved") << "" << "Lab" << "";
    QTest::newRow("after WiFi closed") << "closed" << "Home" << "";
    QTest::newRow("after heartbeat off") << "hb 1" << "Home" << "";
    QTest::newRow("after reset") << "reset" << "Home" << "";
    QTest::newRow("after a new list") << "saved Lab:x" << "Home" << "";
}

void TestWifiController::savedPassword()
{
    QFETCH(QString, then);
    QFETCH(QString, ssid);
    QFETCH(QString, password);
    WifiRig rig;
    QVERIFY(rig.opened);
    // Home has pw1, Twice appears twice, Guest and Hidden carry the placeholder (Hidden then also
    // a real password), and Open has an empty password after its colon.
    apply(rig, "saved Home:pw1,Twice:first,Twice:second,Guest:[password],Hidden:[password],"
               "Hidden:real,Open:");
    if (!then.isEmpty())
        apply(rig, then);
    // An unknown or forgotten name gives an empty string, the same as a stored empty password.
    QCOMPARE(rig.controller.savedPassword(ssid), password);
}

// Every report goes on to the dialog with its values, heartbeats of any
// state included.
void TestWifiController::reportsAreReEmitted()
{
    WifiRig rig;
    QVERIFY(rig.opened);
    WifiController *c = &rig.controller;
    WifiManager *m = rig.manager;
    QStringList seen;
    // Each connection lambda copies see, which holds seen by reference, so every lambda appends to
    // the same list.
    const auto see = [&seen](const QString &line) { seen << line; };
    QObject::connect(c, &WifiController::wifiOpened, [=] { see("opened"); });
    QObject::connect(c, &WifiController::wifiClosed, [=] { see("closed"); });
    QObject::connect(c, &WifiController::wifiConnected,
                     [=](QString ssid, QString ip) { see("connected " + ssid + " " + ip); });
    QObject::connect(c, &WifiController::wifiDisconnected, [=] { see("disconnected"); });
    QObject::connect(c, &WifiController::wifiIpReceived, [=](QString ip) { see("ip " + ip); });
    QObject::connect(c, &WifiController::wifiCurrentSsidReceived,
                     [=](QString ssid) { see("ssid " + ssid); });
    QObject::connect(c, &WifiController::wifiSignalStrengthReceived,
                     [=](int dbm) { see("signal " + QString::number(dbm)); });
    QObject::connect(c, &WifiController::wifiSavedListReceived, [=](QList<WifiInfo> list) {
        // Only the size and the first password are recorded, which is enough to show that the list
        // arrived with its values.
        see(QStringLiteral("saved %1 %2").arg(list.size()).arg(list.value(0).password));
    });
    QObject::connect(c, &WifiController::wifiNearListReceived, [=](QList<WifiInfo> list) {
        // value(1) is the second network, Lab with level 1, which gives "near 2 1"; value()
        // returns a default WifiInfo for an index out of range.
        see(QStringLiteral("near %1 %2").arg(list.size()).arg(list.value(1).level));
    });
    QObject::connect(c, &WifiController::wifiConnectFailed, [=] { see("failed"); });
    QObject::connect(c, &WifiController::wifiStatusUpdate, [=](QString status) { see("status " + status); });
    QObject::connect(c, &WifiController::heartbeatReceived, [=](int s, int p, int b, int t) {
        see(QStringLiteral("hb %1 %2 %3 %4").arg(s).arg(p).arg(b).arg(t));
    });

    // The expected list below also fixes the order of forwarding, which must match the order of
    // these emits.
    emit m->wifiOpened();
    // An empty IP is forwarded as it is, hence the trailing space in "connected Home ".
    emit m->wifiConnected("Home", "");
    emit m->wifiIpReceived("10.0.0.5");
    // The placeholder name is forwarded too, although in the state tests above it does not change
    // the connection on its own.
    emit m->wifiCurrentSsidReceived("default");
    emit m->wifiSignalStrengthReceived(-61);
    emit m->wifiSavedListReceived(networks("Home:pw1", true));
    emit m->wifiNearListReceived(networks("Home:3,Lab:1", false));
    emit m->wifiStatusUpdate("Scanning WiFi...");
    emit m->wifiConnectFailed();
    emit m->wifiDisconnected();
    // State 9 is outside the states the other tests use, yet it is forwarded with all four values.
    for (int state : {1, 2, 3, 9})
        emit m->heartbeatReceived(state, 2, 1, 0);
    emit m->wifiClosed();

    QCOMPARE(seen, (QStringList{"opened", "connected Home ", "ip 10.0.0.5", "ssid default",
                                "signal -61", "saved 1 pw1", "near 2 1", "status Scanning WiFi...",
                                "failed", "disconnected", "hb 1 2 1 0", "hb 2 2 1 0", "hb 3 2 1 0",
                                "hb 9 2 1 0", "closed"}));
}

// QTEST_MAIN provides main() and the application object; the .moc include supplies the meta-object
// code for the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(TestWifiController)
#include "tst_wificontroller.moc"
