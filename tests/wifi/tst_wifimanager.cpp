/*
 * Tests WifiManager on a SerialManager whose port is a pty. Each request the manager writes is
 * checked byte for byte against a frame built with the esp32 and wificodec helpers, and replies
 * are handed straight to handleFrame, with every signal logged as one line of text. The module
 * side is played entirely by the test, so a reply arrives only when the test hands one in. Timers
 * owned by the manager are looked up by object name and fired at once, so waits of many seconds
 * cost nothing. Each test builds its own ManagerRig, so no state carries from one row to the next.
 */
#include "firetimer.h"
#include "ptysink.h"

#include "core/crypto/checksum.h"
#include "core/esp32/esp32frames.h"
#include "core/esp32/wificodec.h"
#include "core/esp32/wifimanager.h"
#include "core/serial/serialmanager.h"

#include <QHash>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace wificodec;

namespace {

// A reply frame as the module sends it (without its prefix): the command
// answered, a marker, then the data.
QByteArray reply(quint8 command, const QByteArray &data, quint8 marker = MarkerA)
{
    // The marker fills the high byte of the 16-bit command word and the command fills the low
    // byte, so a marker of 0x00 leaves the bare command. The "marker 00" row relies on this to
    // show that a live read with no marker is ignored, while the heartbeat rows pass 0x00 and are
    // still accepted.
    return esp32::commandFrame(quint16(command | marker << 8), data);
}

// Replies concatenate several entries to report several keys in one frame.
QByteArray entry(quint8 key, const QByteArray &value)
{
    return writeEntry(key, value);
}

// A scan result: n, SSID, six unused bytes, level, mode, one unused byte.
QByteArray scanValue(const QByteArray &ssid, int level, int mode)
{
    // The level and mode are single chars, and the small values used here pass through unchanged.
    // "Office", 3, 4 gives 1 + 6 + 6 + 1 + 1 + 1 = 16 bytes. The "Lab" row keeps left(5), which is
    // the length byte, the name and one unused byte, so the level and mode are cut off.
    return char(ssid.size()) + ssid + QByteArray(6, '\0') + char(level) + char(mode) + '\0';
}

QByteArray ipReply(const QByteArray &status)
{
    // The manager reads the Station key of a live read as the module's address report: either a
    // dotted address or a word such as "ip_lost".
    return reply(ReadLive, entry(Station, status));
}

QByteArray ack(quint8 status = 0)
{
    // Status 0 is the default acknowledgement the flows below answer with. The "refused write" row
    // shows that status 1 becomes a failure status and wifiRequestFailed.
    return reply(Write, QByteArray(1, char(status)));
}

QString describe(const QList<WifiInfo> &list)
{
    QStringList parts;
    for (const WifiInfo &info : list) {
        // Each network becomes ssid/password/authMode/level/slot, with the slot in hex. So
        // "Office//4/3/60" means an empty password, mode 4, level 3 and slot 0x60. A missing field
        // shows as an empty segment and does not vanish.
        parts << QStringLiteral("%1/%2/%3/%4/%5")
                     .arg(info.ssid, info.password)
                     .arg(info.authMode)
                     .arg(info.level)
                     .arg(info.slot, 0, 16);
    }
    return parts.join(QLatin1Char(' '));
}

// A WiFi manager on a serial manager whose port is a pty the test reads:
// what it writes, and every signal it gives, as text.
struct ManagerRig
{
    // openPort runs before any signal is connected. Its result is kept in opened for each test to
    // check, so a rig still builds when the pty cannot be opened.
    ManagerRig()
    {
        opened = serial.openPort(sink.path(), SerialManager::DeviceBaudRate);
        // Every signal becomes one log line: a word, then its arguments separated by spaces. A
        // test can then compare a whole sequence of signals, in the order they were emitted, with
        // one QStringList.
        const auto log = [this](const QString &line) { signalLog << line; };
        QObject::connect(&manager, &WifiManager::wifiOpened, [log] { log("opened"); });
        QObject::connect(&manager, &WifiManager::wifiClosed, [log] { log("closed"); });
        QObject::connect(&manager, &WifiManager::wifiConnected, [log](QString ssid, QString ip) {
            log("connected " + ssid + " " + ip);
        });
        QObject::connect(&manager, &WifiManager::wifiDisconnected, [log] { log("disconnected"); });
        QObject::connect(&manager, &WifiManager::wifiIpReceived, [log](QString ip) { log("ip " + ip); });
        QObject::connect(&manager, &WifiManager::wifiCurrentSsidReceived,
                         [log](QString ssid) { log("ssid " + ssid); });
        QObject::connect(&manager, &WifiManager::wifiSignalStrengthReceived,
                         [log](int dbm) { log("signal " + QString::number(dbm)); });
        QObject::connect(&manager, &WifiManager::wifiSavedListReceived,
                         [log](QList<WifiInfo> list) { log("saved " + describe(list)); });
        QObject::connect(&manager, &WifiManager::wifiNearListReceived,
                         [log](QList<WifiInfo> list) { log("near " + describe(list)); });
        QObject::connect(&manager, &WifiManager::wifiConnectFailed, [log] { log("failed"); });
        QObject::connect(&manager, &WifiManager::wifiStatusUpdate,
                         [log](QString status) { log("status " + status); });
        QObject::connect(&manager, &WifiManager::wifiRequestFailed, [log] { log("request failed"); });
        // The four heartbeat values are logged in the order received, so fromHex("03020100") shows
        // as "heartbeat 3 2 1 0".
        QObject::connect(&manager, &WifiManager::heartbeatReceived, [log](int s, int p, int b, int t) {
            log(QStringLiteral("heartbeat %1 %2 %3 %4").arg(s).arg(p).arg(b).arg(t));
        });
    }

    // findChild returns null when no child timer has the name. The tests therefore depend on the
    // manager's object names settleTimer, pollTimer, rebootTimer, savedListTimer, answerTimer and
    // followUpTimer.
    QTimer *timer(const char *name) const
    {
        return manager.findChild<QTimer *>(QLatin1String(name));
    }
    // Fires a timer at once after checking the interval it was armed with.
    bool fire(const char *name, int intervalMs) { return fireTimer(timer(name), intervalMs); }
    // Returns the log and empties it, so each comparison sees only the signals since the previous
    // take. Tests also call it just to discard what earlier steps emitted.
    QStringList take()
    {
        const QStringList out = signalLog;
        signalLog.clear();
        return out;
    }

    // Declaration order is construction order. The pty exists before the constructor opens its
    // path, and the manager is built on the serial manager declared above it.
    PtySink sink;
    SerialManager serial;
    WifiManager manager{&serial};
    QStringList signalLog;
    bool opened = false;
};

// Builds the complete frame the manager writes for a request, prefix included, for comparison with
// the pty's bytes. Replies fed to handleFrame use reply() instead, which leaves the prefix off.
QByteArray request(quint8 command, const QByteArray &body)
{
    return esp32::wrappedCommandFrame(command, body);
}

} // namespace

class TestWifiManager : public QObject
{
    Q_OBJECT

private slots:
    void requestFrames_data();
    void requestFrames();
    void replies_data();
    void replies();
    void savedListEndsAtTheLastSlotOrAfterAQuietWhile();
    void connectTriesEachAuthenticationMode();
    void offEndsAConnect_data();
    void offEndsAConnect();
    void silenceEndsWhatWasUnderWay_data();
    void silenceEndsWhatWasUnderWay();
    void connectSucceedsOnTheModuleThatAnswers();
    void deleteAndDisconnect();
    void refusesAStationThatCannotTravel_data();
    void refusesAStationThatCannotTravel();
};

void TestWifiManager::requestFrames_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("expected");

    // Sixteen key bytes, sent in one read by both the scan and the saved-list request. The two
    // requests differ only in the read command.
    const QByteArray allSlots = QByteArray::fromHex("606162636465666768696a6b6c6d6e6f");
    // The open request is spelled out by hand instead of built with request(): nine fixed bytes,
    // one character, a crc8 check byte over the body, and the line ending.
    QTest::newRow("openWifi")
        << "open" << QByteArray("VK_to_esp32:") + QByteArray::fromHex("04000b000000015001") + "2"
               + char(crc8(QByteArray::fromHex("04000b00000001500132"))) + "\r\n";
    QTest::newRow("closeWifi") << "close" << request(Write, QByteArray::fromHex("500131"));
    QTest::newRow("scanNearby") << "scan" << request(ReadLive, allSlots);
    QTest::newRow("requestSavedList") << "saved" << request(ReadStored, allSlots);
    QTest::newRow("queryIpStatus") << "ip" << request(ReadLive, "T");
    QTest::newRow("queryCurrentSsid") << "ssid" << request(ReadStored, "T");
    QTest::newRow("querySignal") << "signal" << request(ReadLive, "U");
    QTest::newRow("connectToWifi")
        << "connect" << request(Write, QByteArray("T\x0f" "Office;s3cr3t;4"));
    QTest::newRow("disconnectWifi")
        << "disconnect" << request(Write, QByteArray("T\x11" "default;default;4"));
    QTest::newRow("rebootModule") << "reboot" << request(Write, QByteArray::fromHex("520133"));
    // The heartbeat switch goes out as plain text, with no frame or check byte around it.
    QTest::newRow("heartbeat on") << "hb on" << QByteArray("VK_wifi_hb:on");
    QTest::newRow("heartbeat off") << "hb off" << QByteArray("VK_wifi_hb:off");
}

void TestWifiManager::requestFrames()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, expected);
    ManagerRig rig;
    QVERIFY(rig.opened);
    WifiManager &m = rig.manager;
    // For a name missing from the table, QHash::value gives an empty std::function, and calling it
    // throws std::bad_function_call. A data row that names no known call therefore cannot pass
    // silently.
    const QHash<QString, std::function<void()>> calls{
        {"open", [&] { m.openWifi(); }},
        {"close", [&] { m.closeWifi(); }},
        {"scan", [&] { m.scanNearby(); }},
        {"saved", [&] { m.requestSavedList(); }},
        {"ip", [&] { m.queryIpStatus(); }},
        {"ssid", [&] { m.queryCurrentSsid(); }},
        {"signal", [&] { m.querySignal(); }},
        {"connect", [&] { QVERIFY(m.connectToWifi("Office", "s3cr3t")); }},
        {"disconnect", [&] { m.disconnectWifi(); }},
        {"reboot", [&] { m.rebootModule(); }},
        {"hb on", [&] { m.setHeartbeatEnabled(true); }},
        {"hb off", [&] { m.setHeartbeatEnabled(false); }},
    };
    calls.value(call)();
    // The pty's bytes are compared in full. Anything else written before or after the expected
    // frame fails the row.
    QCOMPARE(rig.sink.take(), expected);
    // "VK_to_esp32:" is 12 bytes; the nine header bytes plus the character and the check byte make
    // 11; "\r\n" adds 2; the total is 25.
    if (call == "open")
        QCOMPARE(expected.size(), 12 + 11 + 2);
}

void TestWifiManager::replies_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QStringList>("signalList");

    // Five slots give three networks. 0x60 is complete. 0x61 is empty and skipped. 0x62 is cut
    // after the name, so its level and mode read as 0. 0x63 claims nine name bytes but holds
    // three, so it is dropped. 0x64 is complete. Hence "Found 3".
    const QByteArray scan = entry(0x60, scanValue("Office", 3, 4))
        + entry(0x61, QByteArray(1, '\0'))                         // empty slot
        + entry(0x62, scanValue("Lab", 7, 0).left(5))              // level and mode cut off
        + entry(0x63, QByteArray("\x09" "abc", 4))                 // SSID longer than the entry
        + entry(0x64, scanValue("Café", 1, 7));
    // Only the lowest bit of the final byte is flipped. The length and layout still parse, so the
    // check byte alone must reject the frame.
    const QByteArray badCheck = [] {
        QByteArray f = ipReply("1.2.3.4");
        f[f.size() - 1] = char(f.at(f.size() - 1) ^ 0x01);
        return f;
    }();

    QTest::newRow("marker AA") << ipReply("0.0.0.0") << QStringList{"ip 0.0.0.0"};
    QTest::newRow("marker BB") << reply(ReadLive, entry(Station, "10.0.0.7"), MarkerB)
                               << QStringList{"ip 10.0.0.7"};
    // With no marker in the high byte, a live read is ignored altogether. The heartbeat row below
    // passes the same 0x00 and is accepted.
    QTest::newRow("marker 00") << reply(ReadLive, entry(Station, "10.0.0.7"), 0x00) << QStringList();
    QTest::newRow("bad check byte") << badCheck << QStringList();
    // Twelve bytes keep the header but not the value its length announces, so the frame is dropped
    // instead of being read short.
    QTest::newRow("length beyond the frame") << ipReply("1.2.3.4").left(12) << QStringList();
    QTest::newRow("shorter than a header") << QByteArray::fromHex("01aa0700") << QStringList();
    // Three parts are not taken as an address. The reply emits nothing at all, not even a
    // disconnect.
    QTest::newRow("two dots are no address") << ipReply("1.2.3") << QStringList();
    // With no connect under way, "ip_lost" is reported as a disconnect. During a connect, the same
    // word only counts toward trying the next mode, and no disconnect is logged.
    QTest::newRow("ip_lost, not waiting") << ipReply("ip_lost") << QStringList{"disconnected"};
    // The entry announces nine bytes of value after its key and length byte, but only seven
    // follow, so nothing is emitted.
    QTest::newRow("value cut short") << reply(ReadLive, QByteArray("T\x09" "1.2.3.4", 9))
                                     << QStringList();
    QTest::newRow("signal") << reply(ReadLive, entry(Signal, "-47")) << QStringList{"signal -47"};
    // A value that does not parse as a number is reported as 0 dBm; the reply is not dropped.
    QTest::newRow("signal not a number") << reply(ReadLive, entry(Signal, "n/a"))
                                         << QStringList{"signal 0"};
    QTest::newRow("stored station") << reply(ReadStored, entry(Station, "Office;pw;4"))
                                    << QStringList{"ssid Office"};
    // The placeholder station written by a disconnect names no network, so it produces no ssid
    // signal.
    QTest::newRow("stored placeholder") << reply(ReadStored, entry(Station, "default;default;4"))
                                        << QStringList();
    QTest::newRow("scan") << reply(ReadLive, scan)
                          << QStringList{"near Office//4/3/60 Lab//0/0/62 Café//7/1/64",
                                         "status Found 3 WiFi networks"};
    // A slot named twice is one network, the later report; keys that are no
    // slot are not networks.
    QTest::newRow("scan names a slot twice")
        << reply(ReadLive, entry(0x60, scanValue("Old", 2, 4))
                               + entry(Station, scanValue("T", 1, 1))
                               + entry(0x60, scanValue("New", 5, 3)))
        << QStringList{"near New//3/5/60", "status Found 1 WiFi networks"};
    // A scan with only empty slots emits neither a list nor a count.
    QTest::newRow("scan, nothing found") << reply(ReadLive, entry(0x60, QByteArray(1, '\0')))
                                         << QStringList();
    QTest::newRow("heartbeat") << reply(Heartbeat, QByteArray::fromHex("03020100"), 0x00)
                               << QStringList{"heartbeat 3 2 1 0"};
    // A heartbeat needs four data bytes; with three, nothing is emitted.
    QTest::newRow("heartbeat of three bytes") << reply(Heartbeat, QByteArray::fromHex("030201"))
                                              << QStringList();
    // The status byte is quoted in the text, and a non-zero status on an acknowledgement with
    // nothing under way also emits wifiRequestFailed.
    QTest::newRow("refused write") << ack(1) << (QStringList{"status Operation failed (status: 1)", "request failed"});
    // Key 0x41 matches none of the handled keys and is skipped without a signal.
    QTest::newRow("unknown key") << reply(ReadLive, entry(0x41, "x")) << QStringList();
}

void TestWifiManager::replies()
{
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, signalList);
    ManagerRig rig;
    // No request comes before the frame, so each row shows how a reply is handled with nothing
    // under way. The port is not checked here because nothing is written.
    rig.manager.handleFrame(frame);
    QCOMPARE(rig.take(), signalList);
}

void TestWifiManager::savedListEndsAtTheLastSlotOrAfterAQuietWhile()
{
    ManagerRig rig;
    QVERIFY(rig.opened);
    // All sixteen slots in one reply: the list is out at once. A nameless
    // entry and the module's temporary network are not listed.
    QByteArray all;
    // Slot 0x63's mode "x" does not parse, so Lab is listed with mode 0. The text "[password]" in
    // slot 0x60 is passed through unchanged. Slots 0x64 to 0x6F are empty, and slot 0x6F still
    // closes the list.
    for (int slot = 0x60; slot <= 0x6F; ++slot) {
        const QByteArray value = slot == 0x60 ? "Office;[password];4"
            : slot == 0x61                    ? "tempWifiName;x;4"
            : slot == 0x62                    ? ";orphan;4"
            : slot == 0x63                    ? "Lab;pw;x"
                                              : "";
        all += entry(quint8(slot), value);
    }
    rig.manager.requestSavedList();
    rig.manager.handleFrame(reply(ReadStored, all));
    QCOMPARE(rig.take(), QStringList{"saved Office/[password]/4/0/60 Lab/pw/0/0/63"});
    // Slot 0x6F has arrived, so the quiet-time timer is stopped and not left to fire.
    QVERIFY(!rig.timer("savedListTimer")->isActive());

    // A list in two replies that stops short of the last slot: collected
    // across both, out after 1500 ms of quiet.
    rig.manager.requestSavedList();
    rig.manager.handleFrame(reply(ReadStored, entry(0x60, "A;1;3") + entry(0x61, "B;2;3")));
    // Slot 0x62 is empty and skipped. Nothing is emitted yet because slot 0x6F has not been seen.
    rig.manager.handleFrame(reply(ReadStored, entry(0x62, "") + entry(0x63, "C;3;0")));
    QCOMPARE(rig.take(), QStringList());
    // The quiet timer is armed with SavedListQuietMs. Firing it emits what was gathered from both
    // replies, in slot order.
    QVERIFY(rig.fire("savedListTimer", WifiManager::SavedListQuietMs));
    QCOMPARE(rig.take(), QStringList{"saved A/1/3/0/60 B/2/3/0/61 C/3/0/0/63"});

    // A reply that names a slot again replaces it, and an entry under a key
    // that is no slot is no network: a delete would write to that key.
    rig.manager.requestSavedList();
    rig.manager.handleFrame(reply(ReadStored, entry(0x60, "A;1;3") + entry(Station, "T;t;4")));
    rig.manager.handleFrame(reply(ReadStored, entry(0x60, "A2;1;3") + entry(0x61, "B;2;3")));
    QVERIFY(rig.fire("savedListTimer", WifiManager::SavedListQuietMs));
    QCOMPARE(rig.take(), QStringList{"saved A2/1/3/0/60 B/2/3/0/61"});

    // Nothing collected: no list at all.
    rig.manager.requestSavedList();
    rig.manager.handleFrame(reply(ReadStored, entry(0x60, "")));
    QVERIFY(rig.fire("savedListTimer", WifiManager::SavedListQuietMs));
    QCOMPARE(rig.take(), QStringList());
}

// The module is told the station, rebooted, and polled; each mode gets
// twenty "ip_lost" reports before the next is tried, 4 then 7, 2 and 6.
void TestWifiManager::connectTriesEachAuthenticationMode()
{
    ManagerRig rig;
    QVERIFY(rig.opened);
    // The first attempt writes the station with mode 4. The reboot waits until the module
    // acknowledges that write.
    QVERIFY(rig.manager.connectToWifi("Office", "pw"));
    QCOMPARE(rig.sink.take(), request(Write, entry(Station, "Office;pw;4")));
    // The reboot frame is written only after this acknowledgement; it is the same bytes that
    // rebootModule sends.
    rig.manager.handleFrame(ack());
    QCOMPARE(rig.sink.take(), request(Write, QByteArray::fromHex("520133")));
    // Firing the settle wait ends the reboot period and starts polling; that is when "Waiting for
    // connection..." appears.
    QVERIFY(rig.fire("settleTimer", WifiManager::RebootSettleMs));
    QCOMPARE(rig.take(), QStringList({"status Connecting to Office...",
                                      "status WiFi config saved, rebooting...",
                                      "status Waiting for connection..."}));
    const QTimer *poll = rig.timer("pollTimer");
    // Polling runs every 1000 ms. During a connect, each poll asks for both the live address and
    // the stored station.
    QVERIFY(rig.fire("pollTimer", 1000));
    QCOMPARE(rig.sink.take(), request(ReadLive, "T") + request(ReadStored, "T"));

    // Mode 4 is already in use, so the loop walks the three fallbacks. After LostReportsPerMode -
    // 1 losses nothing is written. The next loss writes the station with the next mode and arms
    // rebootTimer. Firing that timer writes the reboot while polling carries on.
    for (const QByteArray mode : {"7", "2", "6"}) {
        for (int i = 0; i < WifiManager::LostReportsPerMode - 1; ++i)
            rig.manager.handleFrame(ipReply("ip_lost"));
        QCOMPARE(rig.sink.take(), QByteArray());
        rig.manager.handleFrame(ipReply("ip_lost"));
        QCOMPARE(rig.sink.take(), request(Write, entry(Station, "Office;pw;" + mode)));
        QVERIFY(rig.fire("rebootTimer", WifiManager::RetryRebootDelayMs));
        QCOMPARE(rig.sink.take(), request(Write, QByteArray::fromHex("520133")));
        QVERIFY(poll->isActive());
        rig.manager.handleFrame(ack()); // the retry's write: confirms nothing
    }
    // The numbers count attempts, not modes: the second attempt uses mode 7, the third mode 2 and
    // the fourth mode 6.
    QCOMPARE(rig.take(), QStringList({"status Retrying with auth type 2...",
                                      "status Retrying with auth type 3...",
                                      "status Retrying with auth type 4..."}));
    // Mode 6 is the last one. Its losses end the connect with one failure signal and a status,
    // stop polling, and write nothing more.
    for (int i = 0; i < WifiManager::LostReportsPerMode; ++i)
        rig.manager.handleFrame(ipReply("ip_lost"));
    QCOMPARE(rig.take(), QStringList({"failed", "status Connect failed"}));
    QVERIFY(!poll->isActive());
    QCOMPARE(rig.sink.take(), QByteArray());
}

void TestWifiManager::offEndsAConnect_data()
{
    QTest::addColumn<QString>("stage");
    QTest::newRow("module rebooting") << "settle";
    QTest::newRow("polling") << "poll";
    QTest::newRow("before the next mode's reboot") << "retry";
    QTest::newRow("before the station is acknowledged") << "ack";
}

// Off ends a connect at any stage: nothing armed, nothing more written for
// it, no verdict afterwards.
void TestWifiManager::offEndsAConnect()
{
    QFETCH(QString, stage);
    ManagerRig rig;
    QVERIFY(rig.opened);
    QVERIFY(rig.manager.connectToWifi("Office", "pw"));
    // In the "ack" stage the station's acknowledgement never arrives before the close; every other
    // stage has received it.
    if (stage != "ack")
        rig.manager.handleFrame(ack());
    // The "settle" and "ack" stages stop before the reboot wait has passed. "poll" fires the
    // settle wait, and "retry" also spends one mode's losses so that the next reboot is pending.
    if (stage != "settle" && stage != "ack") {
        QVERIFY(rig.fire("settleTimer", WifiManager::RebootSettleMs));
        if (stage == "retry") {
            for (int i = 0; i < WifiManager::LostReportsPerMode; ++i)
                rig.manager.handleFrame(ipReply("ip_lost"));
            QVERIFY(rig.timer("rebootTimer")->isActive());
        }
    }
    // The close's own frame and signals are discarded; only what follows is checked.
    rig.manager.closeWifi();
    rig.sink.take();
    rig.take();
    for (const char *name : {"pollTimer", "rebootTimer", "settleTimer"})
        QVERIFY2(!rig.timer(name)->isActive(), name);
    // The acknowledgements still due (the station's, if it was not in, and
    // the power's) confirm nothing more.
    rig.manager.handleFrame(ack());
    rig.manager.handleFrame(ack());
    for (const char *name : {"pollTimer", "rebootTimer", "settleTimer"})
        QVERIFY2(!rig.timer(name)->isActive(), name);
    // These are four modes' worth of losses, enough to run every fallback to its end if the
    // connect were still alive.
    for (int i = 0; i < 4 * WifiManager::LostReportsPerMode; ++i)
        rig.manager.handleFrame(ipReply("ip_lost"));
    QCOMPARE(rig.sink.take(), QByteArray());
    // QStringList::contains matches whole lines, so this looks only for the wifiConnectFailed
    // line, not for "status Connect failed".
    QVERIFY(!rig.take().contains("failed"));
}

void TestWifiManager::silenceEndsWhatWasUnderWay_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("partial");
    QTest::newRow("off") << "off" << QByteArray();
    // Only slot 0x60 comes back, empty. The saved list is started but not finished, and the scan
    // gets no answer.
    QTest::newRow("scan, while the saved list is answered") << "scan+saved" << reply(ReadStored, entry(0x60, ""));
    // The literal converts to a QByteArray through strlen and stops at its leading zero, so this
    // acknowledgement carries no data byte.
    QTest::newRow("connect, with a garbled acknowledgement") << "connect" << reply(Write, "\x00\x01");
    // One poll is fired before the check, so a poll request is waiting for its answer.
    QTest::newRow("polls into a silent module") << "poll" << QByteArray();
}

// A request the module leaves unanswered ends what was under way within
// the answer time, however much else is asked or answered meanwhile.
void TestWifiManager::silenceEndsWhatWasUnderWay()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, partial);
    ManagerRig rig;
    QVERIFY(rig.opened);
    WifiManager &m = rig.manager;
    if (request == "off") {
        m.closeWifi();
    } else if (request == "scan+saved") {
        m.scanNearby();
        m.requestSavedList();
    } else {
        QVERIFY(m.connectToWifi("Office", "pw"));
        if (request == "poll") {
            m.handleFrame(ack());
            QVERIFY(rig.fire("settleTimer", WifiManager::RebootSettleMs));
            // This poll is the request the answer timer waits on.
            QVERIFY(rig.fire("pollTimer", WifiManager::PollIntervalMs));
        }
    }
    if (!partial.isEmpty())
        m.handleFrame(partial);
    // Asking again does not put the end off.
    QTimer *answer = rig.timer("answerTimer");
    // The remaining time is taken before the second poll; a restarted answer timer would show more
    // time left afterwards.
    const int left = answer->remainingTime();
    if (request == "poll")
        QVERIFY(rig.fire("pollTimer", WifiManager::PollIntervalMs));
    QVERIFY(answer->remainingTime() <= left);
    rig.take();
    // In every row, whatever was pending ends with the same status and one wifiRequestFailed.
    // After that, none of the manager's timers stays armed.
    QVERIFY(rig.fire("answerTimer", WifiManager::AnswerTimeoutMs));
    QCOMPARE(rig.take(), (QStringList{"status The WiFi module did not answer", "request failed"}));
    for (QTimer *timer : m.findChildren<QTimer *>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
}

void TestWifiManager::connectSucceedsOnTheModuleThatAnswers()
{
    ManagerRig rig;
    QVERIFY(rig.opened);
    QVERIFY(rig.manager.connectToWifi("Office", "pw"));
    // Status 2 does not stop the connect: the settle timer is armed after it. Compare the status 1
    // row above, which ends in failure when nothing is under way.
    rig.manager.handleFrame(ack(2));
    QVERIFY(rig.fire("settleTimer", WifiManager::RebootSettleMs));
    rig.take();
    rig.sink.take();
    // An address before the module names the network is not the target's.
    rig.manager.handleFrame(ipReply("192.168.4.23"));
    rig.manager.handleFrame(reply(ReadStored, entry(Station, "Office;pw;4")));
    rig.manager.handleFrame(ipReply("192.168.4.23"));
    // The first address shows only as "ip". After "ssid Office", the same address completes the
    // connect.
    QCOMPARE(rig.take(), QStringList({"ip 192.168.4.23", "ssid Office", "ip 192.168.4.23",
                                      "connected Office 192.168.4.23",
                                      "status Connected: Office"}));
    // Polling stops once connected. The signal strength is asked for at once, and the saved list
    // and station are read 2000 ms later.
    QVERIFY(!rig.timer("pollTimer")->isActive());
    QCOMPARE(rig.sink.take(), request(ReadLive, "U"));
    QVERIFY(rig.fire("followUpTimer", 2000));
    QCOMPARE(rig.sink.take(),
             request(ReadStored, slotKeys()) + request(ReadStored, "T"));
}

void TestWifiManager::deleteAndDisconnect()
{
    ManagerRig rig;
    QVERIFY(rig.opened);
    // Slot 0x6F closes each list within this one reply, so the delete decision comes without
    // waiting for the quiet timer.
    const QByteArray list = entry(0x60, "A;1;3") + entry(0x61, "B;2;4") + entry(0x6F, "");

    // A network that is not saved: the list is read, nothing deleted.
    rig.manager.deleteSavedWifi("Z");
    // A delete first reads the saved list to find which slot holds the name.
    QCOMPARE(rig.sink.take(), request(ReadStored, slotKeys()));
    rig.manager.handleFrame(reply(ReadStored, list));
    // No slot holds "Z", so nothing is written.
    QCOMPARE(rig.sink.take(), QByteArray());

    rig.manager.deleteSavedWifi("B");
    rig.sink.take();
    rig.manager.handleFrame(reply(ReadStored, list));
    // B is in slot 0x61, which is overwritten with an empty name and an empty password.
    QCOMPARE(rig.sink.take(), request(Write, entry(0x61, ";;4")));
    rig.manager.handleFrame(ack());
    // After the acknowledgement, the list is read again 500 ms later, so a fresh list follows the
    // deletion.
    QVERIFY(rig.fire("followUpTimer", 500));
    QCOMPARE(rig.sink.take(), request(ReadStored, slotKeys()));
    QCOMPARE(rig.take().filter("status"), QStringList{"status WiFi deleted successfully"});

    // Disconnecting: the placeholder station, a reboot, then polls of the
    // address only, until the module has lost it.
    rig.manager.disconnectWifi();
    rig.manager.handleFrame(ack());
    // The disconnect writes the placeholder station and then, once that write is acknowledged, the
    // reboot, the same order as a connect.
    QCOMPARE(rig.sink.take(), request(Write, entry(Station, "default;default;4"))
                                  + request(Write, QByteArray::fromHex("520133")));
    QVERIFY(rig.fire("settleTimer", WifiManager::RebootSettleMs));
    QVERIFY(rig.fire("pollTimer", 1000));
    // While disconnecting, each poll asks only for the address, not for the stored station.
    QCOMPARE(rig.sink.take(), request(ReadLive, "T"));
    rig.take();
    for (int i = 0; i < 4; ++i)
        rig.manager.handleFrame(ipReply("192.168.4.23"));
    QCOMPARE(rig.take().filter("disconnected"), QStringList());
    // The fifth address while disconnecting counts as disconnected all the same.
    rig.manager.handleFrame(ipReply("192.168.4.23"));
    QCOMPARE(rig.take(), QStringList({"ip 192.168.4.23", "disconnected", "status Disconnected"}));
    QVERIFY(!rig.timer("pollTimer")->isActive());
    // The disconnect's follow-up is armed for 1000 ms, not the 2000 ms used after a connect.
    QVERIFY(rig.fire("followUpTimer", 1000));
}

void TestWifiManager::refusesAStationThatCannotTravel_data()
{
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<StationCheck>("check");

    QTest::newRow("ordinary") << "Office" << "s3cr3t" << StationCheck::Ok;
    QTest::newRow("open network") << "Guest" << "" << StationCheck::Ok;
    QTest::newRow("separator in the name") << "My;Net" << "pw" << StationCheck::Separator;
    QTest::newRow("separator in the password") << "Net" << "a;b" << StationCheck::Separator;
    // 253 bytes of name and password, two separators and the mode: 256.
    QTest::newRow("one byte too long") << QString(200, 'n') << QString(53, 'p') << StationCheck::TooLong;
    // 200 + 52 = 252 bytes, plus two separators and the mode, makes 255, the most that fits.
    QTest::newRow("longest") << QString(200, 'n') << QString(52, 'p') << StationCheck::Ok;
    // Each of these characters is three bytes in UTF-8, so 90 of them make 270 bytes. That is over
    // the limit even though the name is only 90 characters long.
    QTest::newRow("long in UTF-8") << QString(90, QChar(0x4e2d)) << "" << StationCheck::TooLong;
}

void TestWifiManager::refusesAStationThatCannotTravel()
{
    QFETCH(QString, ssid);
    QFETCH(QString, password);
    QFETCH(StationCheck, check);
    // checkStation is called directly and then through connectToWifi, and the two must agree.
    QCOMPARE(checkStation(ssid, password), check);

    ManagerRig rig;
    QVERIFY(rig.opened);
    // connectToWifi returns false for a refused station and writes nothing; an accepted station
    // goes out with mode 4.
    QCOMPARE(rig.manager.connectToWifi(ssid, password), check == StationCheck::Ok);
    const QByteArray written = rig.sink.take();
    QCOMPARE(written.isEmpty(), check != StationCheck::Ok);
    if (check == StationCheck::Ok)
        QCOMPARE(written, request(Write, entry(Station, stationText(ssid, password, 4))));
}

// No GUI application object is needed: only timers, signals and the serial port are involved.
QTEST_GUILESS_MAIN(TestWifiManager)
#include "tst_wifimanager.moc"
