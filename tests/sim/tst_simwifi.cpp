/*
 * Tests the simulated ESP32 WiFi module at three levels. The first calls WifiModule::respond
 * directly with request frames built here. The second sends ApplicationFirmware text commands. The
 * third goes over a real serial port, from an AppPort to a DeviceSimulator or to a separately
 * started simulator process. Expected replies are assembled byte by byte in reply() and status(),
 * not taken from the code under test, so any change in framing shows up as a mismatch. Most rows
 * start from lab() and change one field through labWith(). Direct tests pass the time in
 * milliseconds to respond and heartbeat, so reboots and beats are checked at exact instants; the
 * wire tests instead poll for up to Timeout.
 */
#include "appfirmware.h"
#include "core/crypto/checksum.h"
#include "core/device/linkreader.h"
#include "core/esp32/esp32frames.h"
#include "devicesimulator.h"
#include "simtesthelpers.h"
#include "wifimodule.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

// Registering these types lets QTest data columns and QFETCH carry them by value.
Q_DECLARE_METATYPE(WifiProfile)
Q_DECLARE_METATYPE(WifiProfile::Fault)
Q_DECLARE_METATYPE(WifiNetwork)

namespace {

// Milliseconds allowed for every wait: port replies, the tool's start and its first output line.
constexpr int Timeout = 5000;
// The firmware puts this before each module frame it passes up, so expected wire output is always
// Prefix followed by a frame.
const QByteArray Prefix = QByteArrayLiteral("VK_from_esp32:");
const QByteArray IpLost = QByteArrayLiteral("ip_lost");
// Twelve bytes long, which is why readLive_data writes the length byte \x0c before it; IpLost is
// seven bytes, hence \x07.
const QByteArray Address = QByteArrayLiteral("192.168.4.23");

// A reply frame as the host reads it, put together byte by byte: command,
// marker, length (LE, whole frame), 00 00 01, data, crc8 of all before.
QByteArray reply(quint8 command, const QByteArray &data, quint8 marker = 0xAA)
{
    // Worked example: status(0) has one data byte, so length is 1 + 8 = 9 and the frame is 04 AA
    // 09 00 00 00 01 00 followed by the check byte, nine bytes in all; faults_data's "04aa0900" is
    // its first four bytes.
    QByteArray frame;
    const int length = int(data.size()) + 8;
    frame.append(char(command)).append(char(marker));
    // Low byte first: a length of 300 would go out as 2C 01.
    frame.append(char(length & 0xFF)).append(char(length >> 8));
    frame.append(QByteArray("\x00\x00\x01", 3)).append(data);
    // The check byte covers every byte appended so far, so it has to be appended last.
    frame.append(char(crc8(frame)));
    return frame;
}

QByteArray status(quint8 value, quint8 marker = 0xAA)
{
    // A write's answer: command 4 carrying one result byte; write_data's result column is passed
    // through here.
    return reply(4, QByteArray(1, char(value)), marker);
}

// Key, length, value.
QByteArray entry(quint8 key, const QByteArray &value)
{
    // An empty value gives the key and a zero length byte, which is how free slots show up in
    // stored reads.
    return QByteArray(1, char(key)) + char(value.size()) + value;
}

QByteArray request(quint8 command, const QByteArray &body)
{
    // Requests use the application's own framing, so these tests also fail if that framing and the
    // module stop agreeing.
    return esp32::commandFrame(command, body);
}

QByteArray writeOf(quint8 key, const QByteArray &value)
{
    // A write carries exactly one entry; write_data shows that two entries, or one cut short, are
    // refused with result 1.
    return request(4, entry(key, value));
}

QByteArray slotKeys()
{
    QByteArray keys;
    // Sixteen keys, 0x60 to 0x6F inclusive, the saved-slot keys asked for in scans and stored
    // reads.
    for (int key = 0x60; key <= 0x6F; ++key)
        keys.append(char(key));
    return keys;
}

QList<QByteArray> emptySlots()
{
    // Slots default-constructed, so all empty.
    return QList<QByteArray>(WifiProfile::Slots);
}

// "Lab" and an open "AB" in reach; "Lab" saved in 0x60 and stored as the
// station, so the module is joined from the start; "Old" saved in 0x65.
WifiProfile lab()
{
    WifiProfile p;
    p.nearby = QList<WifiNetwork>(WifiProfile::Slots);
    // With no list after the mode, the network takes its shown mode 4, so the station "Lab;pw;4"
    // below is joined at boot.
    p.nearby[0] = {"Lab", "pw", 3, 4, {}};
    // Index 2 puts AB's scan entry under key 0x62 in readLive_data, leaving 0x61 empty between the
    // two.
    p.nearby[2] = {"AB", "", 1, 0, {}};
    p.saved = emptySlots();
    p.saved[0] = "Lab;pw;4";
    p.saved[5] = "Old;x;2";
    p.station = "Lab;pw;4";
    return p;
}

WifiProfile labWith(const std::function<void(WifiProfile &)> &change)
{
    // Each call starts from a fresh lab(), so one row's change never leaks into another.
    WifiProfile p = lab();
    change(p);
    return p;
}

// The saved slots of lab() as a stored read gives them, free ones empty.
QByteArray labSavedEntries(quint8 from = 0x60, quint8 to = 0x6F)
{
    QByteArray out;
    for (int key = from; key <= to; ++key)
        out += entry(quint8(key), key == 0x60 ? "Lab;pw;4" : key == 0x65 ? "Old;x;2" : "");
    return out;
}

// The ESP32 frames among what the application read, as its link reader
// cuts them; other pieces are left out.
QList<QByteArray> framesIn(const QByteArray &bytes)
{
    // A new reader on every call parses the buffer from its first byte, so heartbeatsOverTheWire
    // can call this again and again on the growing app.in.
    LinkReader reader;
    QList<QByteArray> frames;
    for (const LinkReader::Piece &piece : reader.feed(bytes)) {
        if (piece.kind == LinkReader::Piece::Esp32Frame)
            frames << piece.bytes;
    }
    return frames;
}

// Sends a request with "VK_identity" behind it; returns what came before
// the identity word, which is the request's whole answer.
QByteArray answer(AppPort &app, const QByteArray &bytes)
{
    const QByteArray word = "VK_User\r\n";
    // Clearing first drops beats or leftovers from earlier exchanges, so only this request's
    // output is cut.
    app.in.clear();
    app.port.write(bytes + "VK_identity");
    // A heartbeat may follow the word before it is seen: what comes after
    // it is no part of the answer.
    if (!QTest::qWaitFor([&] { return app.in.contains(word); }, Timeout))
        return "(no reply to VK_identity)";
    // Empty when the request drew no answer at all, as happens while the module reboots.
    return app.in.left(app.in.indexOf(word));
}

QByteArray wrapped(const QByteArray &frame)
{
    // The text command that asks the firmware to forward a frame to the module; the firmware
    // answers with Prefix plus the module's frames.
    return "VK_to_esp32:" + frame + "\r\n";
}

} // namespace

// Each slot with a _data partner runs once per row. The last three need a pseudo-terminal, and
// standaloneTool also needs the simulator executable.
class TestSimWifi : public QObject
{
    Q_OBJECT

private slots:
    void readLive_data();
    void readLive();
    void readStored_data();
    void readStored();
    void write_data();
    void write();
    void unreadableRequests_data();
    void unreadableRequests();
    void joinAfterReboot_data();
    void joinAfterReboot();
    void linkFollowsBoots();
    void heartbeat_data();
    void heartbeat();
    void faults_data();
    void faults();
    void networkParse_data();
    void networkParse();

    void fallBackOverTheWire();
    void heartbeatsOverTheWire();
    void standaloneTool_data();
    void standaloneTool();
};

void TestSimWifi::readLive_data()
{
    QTest::addColumn<WifiProfile>("profile");
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QList<QByteArray>>("frames");

    // Raw scan entries: key, then an entry length, then the network's fields; 0x0d is 13 = 4 + 6 +
    // 3 bytes after it, and abScan's 0x0c is 12 = 3 + 6 + 3.
    const QByteArray labScan = QByteArray::fromHex("60 0d 03 4c6162 024b37313500 03 04 06");
    const QByteArray abScan = QByteArray::fromHex("62 0c 02 4142 024b37313502 01 00 06");
    // off keeps the saved slots but cuts power; unjoined stays powered but stores a station whose
    // SSID is not nearby, so booting finds nothing to join.
    const auto off = labWith([](WifiProfile &p) { p.powerOn = false; });
    const auto unjoined = labWith([](WifiProfile &p) { p.station = "Far;pw;4"; });

    // All sixteen keys give one frame holding only the occupied slots, 0x60 and 0x62; the empty
    // 0x61 is left out.
    QTest::newRow("scan: the occupied slots") << lab() << slotKeys()
                                              << QList<QByteArray>{reply(1, labScan + abScan)};
    // A lone empty slot still gets a frame with no data, unlike the unknown keys at the end, which
    // get no frame at all.
    QTest::newRow("scan of an empty slot") << lab() << QByteArray("\x61")
                                           << QList<QByteArray>{reply(1, {})};
    QTest::newRow("scan with the WiFi off") << off << slotKeys() << QList<QByteArray>{reply(1, {})};
    QTest::newRow("address while joined")
        << lab() << QByteArray("T") << QList<QByteArray>{reply(1, "T\x0c" + Address)};
    QTest::newRow("no address: the station is not in reach")
        << unjoined << QByteArray("T") << QList<QByteArray>{reply(1, "T\x07" + IpLost)};
    QTest::newRow("no address with the WiFi off")
        << off << QByteArray("T") << QList<QByteArray>{reply(1, "T\x07" + IpLost)};
    QTest::newRow("signal while joined") << lab() << QByteArray("U")
                                         << QList<QByteArray>{reply(1, "U\x03-52")};
    // The literal is split so the hex escape \x01 cannot swallow the following digit 0; the same
    // split appears where digits or a-f letters follow an escape.
    QTest::newRow("signal without a link") << unjoined << QByteArray("U")
                                           << QList<QByteArray>{reply(1, "U\x01" "0")};
    QTest::newRow("address and signal in one read")
        << lab() << QByteArray("TU") << QList<QByteArray>{reply(1, "T\x0c" + Address + "U\x03-52")};
    QTest::newRow("marker BB") << labWith([](WifiProfile &p) { p.marker = 0xBB; })
                               << QByteArray("T")
                               << QList<QByteArray>{reply(1, "T\x0c" + Address, 0xBB)};
    QTest::newRow("configured address and signal")
        << labWith([](WifiProfile &p) {
               p.ipAddress = "10.0.0.7";
               p.signalDbm = -71;
           })
        << QByteArray("TU") << QList<QByteArray>{reply(1, "T\x08" "10.0.0.7U\x03-71")};
    // P, R and 0x70 are not live-read keys: no frame at all, not an empty one.
    QTest::newRow("no key it knows: no answer") << lab() << QByteArray("PR\x70")
                                                << QList<QByteArray>{};
    QTest::newRow("no key at all: no answer") << lab() << QByteArray() << QList<QByteArray>{};
}

void TestSimWifi::readLive()
{
    QFETCH(WifiProfile, profile);
    QFETCH(QByteArray, keys);
    QFETCH(QList<QByteArray>, frames);

    WifiModule module(profile);
    QCOMPARE(module.respond(request(1, keys), 0), frames);
}

void TestSimWifi::readStored_data()
{
    QTest::addColumn<WifiProfile>("profile");
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QList<QByteArray>>("frames");

    // Builds a lab() that splits stored reads into frames of count slots each.
    const auto perFrame = [](int count) {
        return labWith([count](WifiProfile &p) { p.savedSlotsPerFrame = count; });
    };
    // Passwords become "[password]" in stored reads; Guest's empty password stays empty.
    const auto hidden = labWith([](WifiProfile &p) {
        p.hidePasswords = true;
        p.saved[1] = "Guest;;0";
    });

    QTest::newRow("station") << lab() << QByteArray("T")
                             << QList<QByteArray>{reply(2, QByteArray("T\x08Lab;pw;4"))};
    QTest::newRow("no station: the placeholder")
        << labWith([](WifiProfile &p) { p.station = "default;default;4"; }) << QByteArray("T")
        << QList<QByteArray>{reply(2, "T\x11" "default;default;4")};
    QTest::newRow("every slot, free ones empty")
        << lab() << slotKeys() << QList<QByteArray>{reply(2, labSavedEntries())};
    // Sixteen slots at eight a frame give two frames.
    QTest::newRow("eight slots a frame")
        << perFrame(8) << slotKeys()
        << QList<QByteArray>{reply(2, labSavedEntries(0x60, 0x67)),
                             reply(2, labSavedEntries(0x68, 0x6F))};
    // At five a frame: 5 + 5 + 5 + 1 = 16, so four frames and 0x6F alone in the last.
    QTest::newRow("five a frame: 6F comes alone")
        << perFrame(5) << slotKeys()
        << QList<QByteArray>{reply(2, labSavedEntries(0x60, 0x64)),
                             reply(2, labSavedEntries(0x65, 0x69)),
                             reply(2, labSavedEntries(0x6A, 0x6E)),
                             reply(2, labSavedEntries(0x6F, 0x6F))};
    // The explicit size 20 runs through the key \x61; its zero length byte is appended separately
    // because a char literal ends at its first NUL.
    QTest::newRow("slots in the order asked")
        << lab() << QByteArray("\x65\x60\x61")
        << QList<QByteArray>{reply(2, QByteArray("\x65\x07Old;x;2\x60\x08Lab;pw;4\x61", 20)
                                          + QByteArray(1, '\0'))};
    // \x10 is the 16 bytes of "Lab;[password];4"; the T entry hides the station's password too.
    QTest::newRow("passwords hidden, none to hide on an open network")
        << hidden << QByteArray("\x60\x61\x65T")
        << QList<QByteArray>{reply(2, QByteArray("\x60\x10Lab;[password];4\x61\x08Guest;;0"
                                                 "\x65\x10Old;[password];2T\x10Lab;[password];4"))};
    // Stored reads answer even with the WiFi off.
    QTest::newRow("flash answers with the WiFi off")
        << labWith([](WifiProfile &p) { p.powerOn = false; }) << QByteArray("\x60T")
        << QList<QByteArray>{reply(2, QByteArray("\x60\x08Lab;pw;4T\x08Lab;pw;4"))};
    // U and P are not stored keys, so no frame comes back.
    QTest::newRow("no key it keeps: no answer") << lab() << QByteArray("UP")
                                                << QList<QByteArray>{};
}

void TestSimWifi::readStored()
{
    QFETCH(WifiProfile, profile);
    QFETCH(QByteArray, keys);
    QFETCH(QList<QByteArray>, frames);

    WifiModule module(profile);
    QCOMPARE(module.respond(request(2, keys), 0), frames);
}

void TestSimWifi::write_data()
{
    QTest::addColumn<WifiProfile>("profile");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("result");
    // What the module holds afterwards.
    QTest::addColumn<QList<QByteArray>>("saved");
    QTest::addColumn<QByteArray>("station");
    QTest::addColumn<bool>("powerOn");
    QTest::addColumn<bool>("joined");
    QTest::addColumn<int>("reboots");

    // lab()'s slots are the baseline; savedWith changes a single slot in a copy.
    const QList<QByteArray> saved = lab().saved;
    const auto savedWith = [&saved](int slot, const QByteArray &text) {
        QList<QByteArray> out = saved;
        out[slot] = text;
        return out;
    };
    const auto off = labWith([](WifiProfile &p) { p.powerOn = false; });
    // Every slot taken, "Lab" among them.
    const auto full = labWith([](WifiProfile &p) {
        for (int i = 1; i < WifiProfile::Slots; ++i)
            p.saved[i] = "Net" + QByteArray::number(i) + ";pw;4";
    });
    const QByteArray ssid32(32, 's');
    const QByteArray station = "Lab;pw;4";

    // P=1 switches power off and drops the link; P=2 switches it on and joins at once, because the
    // stored station is in reach.
    QTest::newRow("WiFi off") << lab() << entry('P', "1") << 0 << saved << station << false
                              << false << 0;
    QTest::newRow("WiFi on: joins at once") << off << entry('P', "2") << 0 << saved << station
                                            << true << true << 0;
    // Power takes only 1 or 2; anything else answers 1 and changes nothing.
    QTest::newRow("power takes 1 or 2 only") << lab() << entry('P', "0") << 1 << saved << station
                                             << true << true << 0;
    // Slot 0 is taken, so Home lands in slot 1 (key 0x61); the link stays on Lab until a reboot,
    // so joined is still true.
    QTest::newRow("new station: the first free slot, the link waits for a reboot")
        << lab() << entry('T', "Home;secret;7") << 0 << savedWith(1, "Home;secret;7")
        << QByteArray("Home;secret;7") << true << true << 0;
    // Old already sits in slot 5 and is overwritten there rather than given a new slot.
    QTest::newRow("known SSID: its own slot")
        << lab() << entry('T', "Old;y;4") << 0 << savedWith(5, "Old;y;4") << QByteArray("Old;y;4")
        << true << true << 0;
    QTest::newRow("placeholder: stored, not saved")
        << lab() << entry('T', "default;default;4") << 0 << saved
        << QByteArray("default;default;4") << true << true << 0;
    // 32 bytes is the longest SSID taken; 33 is refused below, as is a 65-byte password.
    QTest::newRow("station of 32-byte SSID") << lab() << entry('T', ssid32 + ";pw;4") << 0
                                             << savedWith(1, ssid32 + ";pw;4") << ssid32 + ";pw;4"
                                             << true << true << 0;
    QTest::newRow("open station") << lab() << entry('T', "AB;;0") << 0 << savedWith(1, "AB;;0")
                                  << QByteArray("AB;;0") << true << true << 0;
    // Every malformed station in these rows answers 1 and leaves slots, station and link as they
    // were.
    QTest::newRow("station of two fields") << lab() << entry('T', "Lab;pw") << 1 << saved
                                           << station << true << true << 0;
    QTest::newRow("station of four fields") << lab() << entry('T', "Lab;pw;4;x") << 1 << saved
                                            << station << true << true << 0;
    QTest::newRow("mode out of range") << lab() << entry('T', "Lab;pw;9") << 1 << saved << station
                                       << true << true << 0;
    QTest::newRow("mode not a number") << lab() << entry('T', "Lab;pw;WPA") << 1 << saved
                                       << station << true << true << 0;
    QTest::newRow("mode with a sign") << lab() << entry('T', "Lab;pw;+4") << 1 << saved << station
                                      << true << true << 0;
    QTest::newRow("empty SSID") << lab() << entry('T', ";pw;4") << 1 << saved << station << true
                                << true << 0;
    QTest::newRow("33-byte SSID") << lab() << entry('T', ssid32 + "s;pw;4") << 1 << saved << station
                                  << true << true << 0;
    QTest::newRow("65-byte password") << lab() << entry('T', "Lab;" + QByteArray(65, 'p') + ";4")
                                      << 1 << saved << station << true << true << 0;
    // With no free slot and a new SSID the answer is 4 and nothing changes, not even the station.
    QTest::newRow("no free slot: nothing stored")
        << full << entry('T', "Home;secret;7") << 4 << full.saved << station << true << true << 0;
    // Net3 already has slot 3, so the update succeeds even when every slot is taken.
    QTest::newRow("no free slot, known SSID updated")
        << full << entry('T', "Net3;new;2") << 0
        << [&full] {
               QList<QByteArray> out = full.saved;
               out[3] = "Net3;new;2";
               return out;
           }()
        << QByteArray("Net3;new;2") << true << true << 0;
    // A slot key takes only ";;4", which empties the slot; clearing an already free slot also
    // answers 0.
    QTest::newRow("clear a saved slot") << lab() << entry(0x65, ";;4") << 0 << savedWith(5, "")
                                        << station << true << true << 0;
    QTest::newRow("clear a free slot") << lab() << entry(0x6F, ";;4") << 0 << saved << station
                                       << true << true << 0;
    QTest::newRow("a slot takes ;;4 only") << lab() << entry(0x65, "Old;z;4") << 1 << saved
                                           << station << true << true << 0;
    // R=3 starts a reboot: the link drops at once and the reboot count goes to 1.
    QTest::newRow("reboot") << lab() << entry('R', "3") << 0 << saved << station << true << false
                            << 1;
    QTest::newRow("reboot takes 3 only") << lab() << entry('R', "1") << 1 << saved << station
                                         << true << true << 0;
    // U can be read but not written; writing it answers 3.
    QTest::newRow("nothing to write under U") << lab() << entry('U', "1") << 3 << saved << station
                                              << true << true << 0;
    // The length byte claims two bytes but only one follows, so the write is refused.
    QTest::newRow("length byte says more than comes")
        << lab() << QByteArray("P\x02" "1") << 1 << saved << station << true << true << 0;
    // Two entries in one write are refused, and neither is applied: power stays on.
    QTest::newRow("two entries") << lab() << entry('P', "1") + entry('P', "2") << 1 << saved
                                 << station << true << true << 0;
    QTest::newRow("key without a length") << lab() << QByteArray("P") << 1 << saved << station
                                          << true << true << 0;
}

void TestSimWifi::write()
{
    QFETCH(WifiProfile, profile);
    QFETCH(QByteArray, data);
    QFETCH(int, result);
    QFETCH(QList<QByteArray>, saved);
    QFETCH(QByteArray, station);
    QFETCH(bool, powerOn);
    QFETCH(bool, joined);
    QFETCH(int, reboots);

    WifiModule module(profile);
    // Every accepted write frame gets exactly one status frame, whatever its result.
    QCOMPARE(module.respond(request(4, data), 0), QList<QByteArray>{status(quint8(result))});
    QCOMPARE(module.saved(), saved);
    QCOMPARE(module.station(), station);
    QCOMPARE(module.isPowerOn(), powerOn);
    QCOMPARE(module.isConnected(), joined);
    QCOMPARE(module.rebootCount(), reboots);
    // What it stores is in its profile, so a profile read back keeps it.
    QCOMPARE(module.profile().saved, saved);
    QCOMPARE(module.profile().station, station);
}

void TestSimWifi::unreadableRequests_data()
{
    QTest::addColumn<QByteArray>("frame");

    // Each would switch the WiFi off, were it read.
    const QByteArray good = writeOf('P', "1");
    QByteArray badCheck = good;
    // Flips the low bit of the check byte only.
    badCheck[badCheck.size() - 1] = char(badCheck.at(badCheck.size() - 1) ^ 0x01);
    QByteArray badHeader = good;
    badHeader[6] = 0x02;
    QByteArray longer = good;
    // The length field claims one byte more than the frame holds.
    longer[2] = char(good.size() + 1);
    QByteArray highCode = request(4, entry('P', "1"));
    // Setting the second byte makes the row's command 0x0104; the check byte is then recomputed,
    // so only the command is wrong.
    highCode[1] = 0x01;
    highCode[highCode.size() - 1] = char(crc8(highCode.chopped(1)));

    QTest::newRow("check byte wrong") << badCheck;
    QTest::newRow("header not 00 00 01") << badHeader;
    QTest::newRow("length field past the frame") << longer;
    QTest::newRow("frame shorter than a header") << good.left(7);
    QTest::newRow("command 3") << request(3, entry('P', "1"));
    QTest::newRow("command 0x0104") << highCode;
    // 0x20 is the command of heartbeat replies; sent as a request, it is ignored.
    QTest::newRow("a heartbeat sent to the module") << request(0x20, entry('P', "1"));
}

void TestSimWifi::unreadableRequests()
{
    QFETCH(QByteArray, frame);

    WifiModule module(lab());
    QCOMPARE(module.respond(frame, 0), QList<QByteArray>{});
    QVERIFY(module.isPowerOn());
}

void TestSimWifi::joinAfterReboot_data()
{
    QTest::addColumn<QString>("network");   // as --wifi-network takes it
    QTest::addColumn<QByteArray>("password"); // what the host writes
    QTest::addColumn<bool>("powerOn");
    // The first of the host's modes that joins; -1: none does.
    QTest::addColumn<int>("joinsWith");

    // Network text is SSID:password:level:mode, with an optional "/" list of the modes it accepts
    // in place of the shown one.
    QTest::newRow("takes 4: the first try") << "Lab:pw:3:4" << QByteArray("pw") << true << 4;
    QTest::newRow("takes 7 only: the second try") << "Lab:pw:3:7" << QByteArray("pw") << true
                                                  << 7;
    // Shown as 4 but taking only 2, so 4 and 7 fail and the third try joins.
    QTest::newRow("shows 4, takes 2 only: the third try") << "Lab:pw:3:4/2" << QByteArray("pw")
                                                          << true << 2;
    QTest::newRow("takes 6 only: the last try") << "Lab:pw:3:6" << QByteArray("pw") << true << 6;
    QTest::newRow("takes 2 and 6: the first of them") << "Lab:pw:3:4/6,2" << QByteArray("pw")
                                                      << true << 2;
    QTest::newRow("takes none the host tries") << "Lab:pw:3:3" << QByteArray("pw") << true << -1;
    // Only the last two colons split off fields, so the password keeps its colon.
    QTest::newRow("password with a colon") << "Lab:p:w:3:4" << QByteArray("p:w") << true << 4;
    QTest::newRow("wrong password") << "Lab:pw:3:4" << QByteArray("PW") << true << -1;
    QTest::newRow("not in reach") << "Other:pw:3:4" << QByteArray("pw") << true << -1;
    QTest::newRow("WiFi off") << "Lab:pw:3:4" << QByteArray("pw") << false << -1;
}

// The host's connect: store the station, reboot, read the address once the
// module is back; next mode on failure, in its order 4, 7, 2, 6.
void TestSimWifi::joinAfterReboot()
{
    QFETCH(QString, network);
    QFETCH(QByteArray, password);
    QFETCH(bool, powerOn);
    QFETCH(int, joinsWith);

    WifiNetwork parsed;
    QVERIFY(WifiNetwork::parse(network, parsed));
    WifiProfile profile;
    QVERIFY(profile.setNearby({parsed}));
    // No saved slots to begin with, so the first station written takes the first free slot.
    QVERIFY(profile.setSaved({}));
    profile.powerOn = powerOn;
    WifiModule module(profile);
    const int rebootMs = profile.rebootMs;
    // Must exceed 1 so that now + rebootMs - 1 lies strictly inside the reboot, not at its start.
    QVERIFY(rebootMs > 1);
    const QByteArray readAddress = request(1, "T");

    qint64 now = 0;
    int tries = 0;
    for (const int mode : {4, 7, 2, 6}) {
        ++tries;
        // Each try starts 60 s after the last, well after the previous reboot has ended.
        now += 60000;
        const QByteArray station = "Lab;" + password + ";" + QByteArray::number(mode);
        QCOMPARE(module.respond(writeOf('T', station), now), QList<QByteArray>{status(0)});
        QCOMPARE(module.respond(writeOf('R', "3"), now), QList<QByteArray>{status(0)});
        QVERIFY(module.isRebooting());
        // Silent at the start and in the last millisecond of the reboot; the read only answers at
        // exactly now + rebootMs.
        QCOMPARE(module.respond(readAddress, now), QList<QByteArray>{});
        QCOMPARE(module.respond(readAddress, now + rebootMs - 1), QList<QByteArray>{});
        const bool joins = mode == joinsWith;
        QCOMPARE(module.respond(readAddress, now + rebootMs),
                 QList<QByteArray>{reply(1, entry('T', joins ? Address : IpLost))});
        QVERIFY(!module.isRebooting());
        // The written station sticks even when the join fails.
        QCOMPARE(module.station(), station);
        if (joins)
            break;
    }
    QCOMPARE(module.rebootCount(), tries);
    QCOMPARE(module.isConnected(), joinsWith > 0);
    // For example, joinsWith 2 sits at index 2 of 4, 7, 2, 6, so 3 tries; -1 means all 4 were
    // used.
    QCOMPARE(tries, joinsWith < 0 ? 4 : int(QList<int>{4, 7, 2, 6}.indexOf(joinsWith)) + 1);
}

// The link is decided when the module boots, and only then.
void TestSimWifi::linkFollowsBoots()
{
    WifiModule module(lab());
    QVERIFY(module.isConnected());
    // Storing the placeholder station disconnects nothing yet.
    QCOMPARE(module.respond(writeOf('T', "default;default;4"), 0), QList<QByteArray>{status(0)});
    // Still joined until it reboots; the host's disconnect polls for this.
    QCOMPARE(module.respond(request(1, "T"), 0), QList<QByteArray>{reply(1, entry('T', Address))});

    // Turning the heartbeat on returns the first beat at once, showing the joined state.
    QCOMPARE(module.setHeartbeat(true, 0), reply(0x20, QByteArray::fromHex("03020100")));
    QCOMPARE(module.respond(writeOf('R', "3"), 100), QList<QByteArray>{status(0)});
    // While rebooting there is no beat.
    QCOMPARE(module.heartbeat(101), QByteArray());
    // 3000 ms after the reboot began it has ended; with the placeholder station there is no
    // address.
    QCOMPARE(module.respond(request(1, "T"), 100 + 3000),
             QList<QByteArray>{reply(1, entry('T', IpLost))});
    // The beat now shows powered but not joined.
    QCOMPARE(module.heartbeat(3101), reply(0x20, QByteArray::fromHex("02020100")));

    // A power cycle of the device boots it too, and ends its heartbeats.
    QCOMPARE(module.respond(writeOf('T', "Lab;pw;4"), 4000), QList<QByteArray>{status(0)});
    QVERIFY(!module.isConnected());
    // A power cycle boots, so the module joins Lab, and it also turns the heartbeat off.
    module.powerCycle();
    QVERIFY(module.isConnected());
    QVERIFY(!module.isHeartbeatOn());
    QCOMPARE(module.heartbeat(5000), QByteArray());

    // So does switching its WiFi on; off drops the link at once.
    QCOMPARE(module.respond(writeOf('P', "1"), 6000), QList<QByteArray>{status(0)});
    QCOMPARE(module.respond(request(1, "TU"), 6000),
             QList<QByteArray>{reply(1, entry('T', IpLost) + entry('U', "0"))});
    // Switching on boots and joins immediately, with no reboot delay.
    QCOMPARE(module.respond(writeOf('P', "2"), 7000), QList<QByteArray>{status(0)});
    QCOMPARE(module.respond(request(1, "T"), 7000),
             QList<QByteArray>{reply(1, entry('T', Address))});
    // A reboot cut short by a power cycle is over.
    QCOMPARE(module.respond(writeOf('R', "3"), 8000), QList<QByteArray>{status(0)});
    module.powerCycle();
    QVERIFY(!module.isRebooting());
    QCOMPARE(module.respond(request(1, "T"), 8001),
             QList<QByteArray>{reply(1, entry('T', Address))});
    // The count expected after two R writes and two power cycles.
    QCOMPARE(module.rebootCount(), 2);
}

void TestSimWifi::heartbeat_data()
{
    QTest::addColumn<WifiProfile>("profile");
    QTest::addColumn<QByteArray>("frame");

    // Rows differ only in the profile; each expected beat is given as whole bytes.
    QTest::newRow("WiFi off") << labWith([](WifiProfile &p) { p.powerOn = false; })
                              << reply(0x20, QByteArray::fromHex("01010100"));
    QTest::newRow("on, not joined")
        << labWith([](WifiProfile &p) { p.station = "default;default;4"; })
        << reply(0x20, QByteArray::fromHex("02020100"));
    QTest::newRow("joined") << lab() << reply(0x20, QByteArray::fromHex("03020100"));
    QTest::newRow("BLE and transfer as configured, marker BB")
        << labWith([](WifiProfile &p) {
               p.bleState = 2;
               p.transferState = 1;
               p.marker = 0xBB;
           })
        << reply(0x20, QByteArray::fromHex("03020201"), 0xBB);
}

// Through the application firmware, as the text commands reach it.
void TestSimWifi::heartbeat()
{
    QFETCH(WifiProfile, profile);
    QFETCH(QByteArray, frame);

    DeviceProfile device;
    device.wifi = profile;
    ApplicationFirmware firmware(device);
    // No beat comes before one is asked for.
    QCOMPARE(firmware.wifiHeartbeat(0), QByteArray());

    // Turning the heartbeat on gives one exchange, whose reply is a beat right away.
    const QList<Exchange> on = firmware.feed("VK_wifi_hb:on", 0);
    QCOMPARE(on.size(), 1);
    QCOMPARE(on.at(0).reply.bytes, Prefix + frame);
    QVERIFY(firmware.wifi().isHeartbeatOn());
    // A later call with the heartbeat on produces another prefixed beat.
    QCOMPARE(firmware.wifiHeartbeat(1000), Prefix + frame);

    const QList<Exchange> off = firmware.feed("VK_wifi_hb:off", 2000);
    QCOMPARE(off.size(), 1);
    // Turning it off answers nothing.
    QCOMPARE(off.at(0).reply.bytes, QByteArray());
    QCOMPARE(firmware.wifiHeartbeat(3000), QByteArray());

    firmware.feed("VK_wifi_hb:on", 4000);
    // reset() ends the heartbeat, as a power cycle does.
    firmware.reset();
    QCOMPARE(firmware.wifiHeartbeat(5000), QByteArray());
}

void TestSimWifi::faults_data()
{
    QTest::addColumn<WifiProfile::Fault>("fault");
    // The answer to a write that switches the WiFi off, then the heartbeat.
    QTest::addColumn<QByteArray>("writeReply");
    QTest::addColumn<QByteArray>("heartbeat");

    // The expected beat shows the WiFi off, because the write before it switches the power off.
    const QByteArray ok = status(0);
    const QByteArray beat = reply(0x20, QByteArray::fromHex("01010100"));
    const auto badCheck = [](QByteArray frame) {
        // Inverting every bit of the check byte always makes it differ from the right one.
        frame[frame.size() - 1] = char(~quint8(frame.at(frame.size() - 1)));
        return frame;
    };

    using Fault = WifiProfile::Fault;
    QTest::newRow("none") << Fault::None << ok << beat;
    QTest::newRow("bad check byte") << Fault::BadCrc << badCheck(ok) << badCheck(beat);
    // The write reply keeps 4 of the status frame's 9 bytes and the beat keeps 6, while their
    // length fields still give the full sizes.
    QTest::newRow("truncated: the length still claims all")
        << Fault::Truncate << QByteArray::fromHex("04aa0900") << beat.left(6);
    QTest::newRow("silent") << Fault::Silent << QByteArray() << QByteArray();
    QTest::newRow("wrong marker, right check byte")
        << Fault::Marker << status(0, 0x00) << reply(0x20, QByteArray::fromHex("01010100"), 0x00);
}

void TestSimWifi::faults()
{
    QFETCH(WifiProfile::Fault, fault);
    QFETCH(QByteArray, writeReply);
    QFETCH(QByteArray, heartbeat);

    DeviceProfile device;
    device.wifi = lab();
    device.wifi.fault = fault;
    ApplicationFirmware firmware(device);
    const QList<Exchange> out = firmware.feed(wrapped(writeOf('P', "1")), 0);
    QCOMPARE(out.size(), 1);
    // An empty expected reply means the firmware passes nothing up, not even the prefix.
    QCOMPARE(out.at(0).reply.bytes, writeReply.isEmpty() ? QByteArray() : Prefix + writeReply);
    // Acted on, whatever became of the answer.
    QVERIFY(!firmware.wifi().isPowerOn());
    QVERIFY(!firmware.profile().wifi.powerOn);

    // The fault applies to beats as well as to answers.
    firmware.feed("VK_wifi_hb:on", 0);
    QVERIFY(firmware.wifi().isHeartbeatOn());
    QCOMPARE(firmware.wifiHeartbeat(1000), heartbeat.isEmpty() ? QByteArray() : Prefix + heartbeat);
}

void TestSimWifi::networkParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<WifiNetwork>("network");
    // Empty: accepted; else a word the error must name.
    QTest::addColumn<QString>("error");

    // Fields: SSID, password, level, mode, then the accepted list.
    QTest::newRow("plain") << "Lab:pw:3:4" << WifiNetwork{"Lab", "pw", 3, 4, {}} << "";
    QTest::newRow("accepted modes") << "Lab:pw:3:4/2,6" << WifiNetwork{"Lab", "pw", 3, 4, {2, 6}}
                                    << "";
    QTest::newRow("open, no password") << "Guest::1:0" << WifiNetwork{"Guest", "", 1, 0, {}}
                                       << "";
    QTest::newRow("colons in the password") << "Lab:a:b:c:255:8"
                                            << WifiNetwork{"Lab", "a:b:c", 255, 8, {}} << "";
    QTest::newRow("unicode SSID") << "车间:pw:2:7" << WifiNetwork{"车间", "pw", 2, 7, {}} << "";
    // One field short; the error names the SSID:PASSWORD layout.
    QTest::newRow("three fields") << "Lab:3:4" << WifiNetwork{} << "SSID:PASSWORD";
    QTest::newRow("no SSID") << ":pw:3:4" << WifiNetwork{} << "SSID";
    QTest::newRow("33-byte SSID") << QString(33, 's') + ":pw:3:4" << WifiNetwork{} << "SSID";
    QTest::newRow("65-byte password") << "Lab:" + QString(65, 'p') + ":3:4" << WifiNetwork{}
                                      << "password";
    // A ';' is refused, since stored station text separates its fields with ';'.
    QTest::newRow("semicolon in the password") << "Lab:p;w:3:4" << WifiNetwork{} << "';'";
    QTest::newRow("level above a byte") << "Lab:pw:256:4" << WifiNetwork{} << "256";
    QTest::newRow("negative level") << "Lab:pw:-1:4" << WifiNetwork{} << "-1";
    // Modes above 8 are refused, as are names in place of numbers.
    QTest::newRow("mode 9") << "Lab:pw:3:9" << WifiNetwork{} << "9";
    QTest::newRow("mode a name") << "Lab:pw:3:WPA" << WifiNetwork{} << "WPA";
    QTest::newRow("accepted mode missing") << "Lab:pw:3:4/" << WifiNetwork{} << "accepted";
    QTest::newRow("accepted mode out of range") << "Lab:pw:3:4/2,12" << WifiNetwork{} << "12";
}

void TestSimWifi::networkParse()
{
    QFETCH(QString, text);
    QFETCH(WifiNetwork, network);
    QFETCH(QString, error);

    // Preset so a failed parse can be shown to leave the output untouched.
    WifiNetwork got{"unchanged", "", 0, 0, {}};
    QString why;
    QCOMPARE(WifiNetwork::parse(text, got, &why), error.isEmpty());
    if (error.isEmpty()) {
        QCOMPARE(got, network);
    } else {
        // why is printed if it lacks the expected word.
        QVERIFY2(why.contains(error), qPrintable(why));
        QCOMPARE(got.ssid, QStringLiteral("unchanged"));
    }
}

// The host's whole fall-back through a real tty, the frames read by the
// application's own link reader.
void TestSimWifi::fallBackOverTheWire()
{
    DeviceProfile profile;
    WifiNetwork legacy;
    QVERIFY(WifiNetwork::parse("Lab:pw:3:4/2", legacy));
    QVERIFY(profile.wifi.setNearby({legacy}));
    QVERIFY(profile.wifi.setSaved({}));
    // A 150 ms reboot keeps three reboots over the wire short.
    profile.wifi.rebootMs = 150;
    DeviceSimulator sim(profile);
    QVERIFY(sim.plug());
    AppPort app;
    QVERIFY2(app.open(sim.portName()), qPrintable(app.port.errorString()));
    // Wraps a frame for forwarding, sends it, and cuts the answer into module frames.
    const auto ask = [&app](const QByteArray &frame) {
        return framesIn(answer(app, wrapped(frame)));
    };
    const QByteArray readAddress = request(1, "T");

    // Lab is the only nearby network, so its scan entry is under 0x60.
    QCOMPARE(ask(request(1, slotKeys())),
             QList<QByteArray>{reply(1, entry(0x60, QByteArray::fromHex(
                                                        "03 4c6162 024b37313500 03 04 06")))});
    for (const QByteArray mode : {"4", "7", "2"}) {
        QCOMPARE(ask(writeOf('T', "Lab;pw;" + mode)), QList<QByteArray>{status(0)});
        QCOMPARE(ask(writeOf('R', "3")), QList<QByteArray>{status(0)});
        // Deaf while it reboots: only the identity word answers.
        QCOMPARE(answer(app, wrapped(readAddress)), QByteArray());
        const QByteArray expected = reply(1, entry('T', mode == "2" ? Address : IpLost));
        // Retried until the reboot has ended and the read answers.
        QTRY_COMPARE_WITH_TIMEOUT(ask(readAddress), QList<QByteArray>{expected}, Timeout);
        if (mode == "2")
            break;
    }
    // Modes 4, 7 and 2 each cost a reboot.
    QCOMPARE(sim.wifi().rebootCount(), 3);
    QCOMPARE(sim.wifi().station(), QByteArray("Lab;pw;2"));
    // Same SSID, so slot 0 is updated in place to mode 2.
    QCOMPARE(sim.wifi().saved().at(0), QByteArray("Lab;pw;2"));
    QVERIFY(sim.wifi().isConnected());
    // The simulator logs the scan first, as the command number and the sixteen keys in hex.
    QCOMPARE(sim.commandLog().first(),
             QStringLiteral("esp32 1 606162636465666768696a6b6c6d6e6f"));
}

void TestSimWifi::heartbeatsOverTheWire()
{
    DeviceProfile profile;
    profile.wifi = lab();
    // A 40 ms interval lets several beats arrive within the test's waits.
    profile.wifi.heartbeatMs = 40;
    DeviceSimulator sim(profile);
    QVERIFY(sim.plug());
    AppPort app;
    QVERIFY2(app.open(sim.portName()), qPrintable(app.port.errorString()));
    const QByteArray beat = reply(0x20, QByteArray::fromHex("03020100"));

    // No interval runs until the heartbeat is asked for.
    QCOMPARE(sim.heartbeatIntervalMs(), 0);
    app.port.write("VK_wifi_hb:on");
    // A beat every 40 ms comes faster than a poll looks: more than one may
    // be in by the first look.
    QTRY_VERIFY_WITH_TIMEOUT(!framesIn(app.in).isEmpty(), Timeout);
    QCOMPARE(sim.heartbeatIntervalMs(), 40);
    // The beat goes on by itself, and follows the module's state.
    QTRY_VERIFY_WITH_TIMEOUT(framesIn(app.in).size() >= 3, Timeout);
    // Every beat so far is identical and shows the joined state.
    QCOMPARE(framesIn(app.in), QList<QByteArray>(framesIn(app.in).size(), beat));
    // P=1 switches the WiFi off; its status frame comes among the beats.
    QVERIFY(framesIn(answer(app, wrapped(writeOf('P', "1")))).contains(status(0)));
    // A beat already on its way may still show the state before.
    app.in.clear();
    QTRY_VERIFY_WITH_TIMEOUT(framesIn(app.in).contains(reply(0x20, QByteArray::fromHex("01010100"))),
                             Timeout);

    answer(app, "VK_wifi_hb:off");
    QCOMPARE(sim.heartbeatIntervalMs(), 0);
    QSignalSpy sent(&sim, &DeviceSimulator::dataSent);
    // Firing the timer slot by hand shows that no data is sent while the heartbeat is off.
    QVERIFY(QMetaObject::invokeMethod(&sim, "onHeartbeatTimer"));
    QCOMPARE(sent.count(), 0);

    // A device that loses power forgets it was asked.
    app.port.write("VK_wifi_hb:on");
    QTRY_COMPARE_WITH_TIMEOUT(sim.heartbeatIntervalMs(), 40, Timeout);
    app.port.close();
    sim.unplug();
    QCOMPARE(sim.heartbeatIntervalMs(), 0);
    QVERIFY(sim.plug());
    QVERIFY(app.open(sim.portName()));
    // An empty request sends just the identity word; an empty answer means no beat arrived before
    // it.
    QCOMPARE(answer(app, QByteArray()), QByteArray());
    QCOMPARE(sim.heartbeatIntervalMs(), 0);
    QVERIFY(!sim.wifi().isPowerOn());
}

void TestSimWifi::standaloneTool_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("request");
    // The frames that come back, without their prefix.
    QTest::addColumn<QList<QByteArray>>("frames");

    // The tool gets the two networks in order, so AB's entry is under 0x61 here.
    const QByteArray labScan = entry(0x60, QByteArray::fromHex("03 4c6162 024b37313500 03 04 06"));
    const QByteArray abScan = entry(0x61, QByteArray::fromHex("02 4142 024b37313501 01 00 06"));
    const QStringList two{"--wifi-network", "Lab:pw:3:4/2", "--wifi-network", "AB::1:0"};

    QTest::newRow("networks in reach") << two << request(1, slotKeys())
                                       << QList<QByteArray>{reply(1, labScan + abScan)};
    // Lab takes only mode 2, so a station in mode 2 joins at start and one in mode 4 does not.
    QTest::newRow("joined at start")
        << two + QStringList{"--wifi-station", "Lab;pw;2"} << request(1, "T")
        << QList<QByteArray>{reply(1, entry('T', Address))};
    QTest::newRow("station in a mode the network does not take")
        << two + QStringList{"--wifi-station", "Lab;pw;4"} << request(1, "T")
        << QList<QByteArray>{reply(1, entry('T', IpLost))};
    // Passwords are hidden and slots are split eight to a frame, so the sixteen keys give two
    // frames.
    QTest::newRow("saved, hidden, eight a frame")
        << QStringList{"--wifi-saved", "Lab;pw;4", "--wifi-saved", "AB;;0",
                       "--wifi-hide-passwords", "--wifi-saved-per-frame", "8"}
        << request(2, slotKeys())
        << [] {
               QByteArray first = entry(0x60, "Lab;[password];4") + entry(0x61, "AB;;0");
               for (int key = 0x62; key <= 0x67; ++key)
                   first += entry(quint8(key), {});
               QByteArray second;
               for (int key = 0x68; key <= 0x6F; ++key)
                   second += entry(quint8(key), {});
               return QList<QByteArray>{reply(2, first), reply(2, second)};
           }();
    QTest::newRow("WiFi off") << two + QStringList{"--wifi-off"} << request(1, slotKeys())
                              << QList<QByteArray>{reply(1, {})};
    // The marker is given in hex text.
    QTest::newRow("marker BB") << QStringList{"--wifi-marker", "bb"} << writeOf('P', "2")
                               << QList<QByteArray>{status(0, 0xBB)};
    QTest::newRow("fault: wrong marker") << QStringList{"--wifi-fault", "marker"}
                                         << writeOf('P', "2") << QList<QByteArray>{status(0, 0)};
    QTest::newRow("fault: silent") << QStringList{"--wifi-fault", "silent"} << writeOf('P', "2")
                                   << QList<QByteArray>{};
}

void TestSimWifi::standaloneTool()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, request);
    QFETCH(QList<QByteArray>, frames);

    QProcess tool;
    // K715_DEVSIM_PATH is a build-time macro giving the simulator executable's path.
    tool.start(QStringLiteral(K715_DEVSIM_PATH), arguments);
    QVERIFY2(tool.waitForStarted(Timeout), qPrintable(tool.errorString()));
    // The tool prints a line once it is up; the test waits for it before opening the port.
    QTRY_VERIFY_WITH_TIMEOUT(tool.canReadLine(), Timeout);
    AppPort app;
    // The first space-separated word of that line is the port name.
    const QString port = QString::fromLocal8Bit(tool.readLine()).section(QLatin1Char(' '), 0, 0);
    QVERIFY2(app.open(port), qPrintable(app.port.errorString()));

    QByteArray expected;
    for (const QByteArray &frame : frames)
        expected += Prefix + frame;
    // Expected output is Prefix plus each frame in turn; with the silent fault it is empty.
    QCOMPARE(answer(app, wrapped(request)), expected);
    // Killed and waited for, so the next row starts a fresh process.
    tool.kill();
    QVERIFY(tool.waitForFinished(Timeout));
    app.port.close();
}

// A core application without a GUI runs the slots; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSimWifi)
#include "tst_simwifi.moc"
