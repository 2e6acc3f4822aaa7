#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// How the bootloader (and the reboot reply) ends its text replies.
enum class ReplyFraming { CrLf, Lf, None };

QByteArray framed(const QByteArray &text, ReplyFraming framing);
// "crlf", "lf" or "none"; false for anything else.
bool parseFraming(const QString &text, ReplyFraming &framing);

// One way for the device to misbehave at one step of the reboot and upgrade
// conversation. The steps are the bootloader's, plus the application's reply
// to "VK_reboot".
struct DeviceFault
{
    enum class Step { Any, DeviceId, Identity, Version, Reboot, Start, Sector, End };
    enum class Kind {
        None,
        Silent,  // acts as usual but says nothing
        Fail,    // refuses the step: answers "fail_vkxx" and does not act
        Garbage, // acts as usual but sends garbage instead of its answer
        Late,    // acts as usual, answers delayMs later
        Vanish,  // the port disappears for good instead of an answer
        Stay,    // says nothing and does not act: no verdict on an image, no
                 // restart; the firmware keeps running on the same port
    };

    Kind kind = Kind::None;
    Step step = Step::Any;
    int sector = -1; // Step::Sector: the sector it hits, -1 for every sector
    int delayMs = 2000;
    QByteArray garbage = QByteArray("\x00\xfe#?x\x7f\x13garble", 14);

    bool hits(Step at, int sectorIndex = -1) const;

    // "<kind>:<step>[:<sector>]", e.g. "silent:end", "fail:sector:1", "late:any".
    // Kinds: silent fail garbage late vanish stay; steps: any devid identity
    // version reboot start sector end.
    static bool parse(const QString &text, DeviceFault &fault, QString *error = nullptr);
};

// What the camera module reports about itself in a test, as the ESP32 sends
// it (enciphered). Field names are those of the module's record.
struct CameraTestData
{
    int boardId = 1;
    int detId = 1;  // 0: no cable, 255: more than one cable
    int camType = 3;
    int make = 1;   // 1: genuine flex cable, 2: not genuine
    QString ver = QStringLiteral("V1.0.2");
    QString name = QStringLiteral("K715-CAM");
    int haveBcms = 0;
    QList<int> fpcId = {7, 1, 5, 0, 2, 0, 9, 3, 1, 4, 0, 0, 6, 2, 8, 1, 0, 3, 5};
    int currentSta = 1; // 2: current too large
    int isUpdate = 0;
    QString camSn;      // as written by the last camera write
    QString bindEcid;
    QString bindName;   // the bind model written last
    int times = 0;
    int iicSta = 0;     // 0: the module answers on its bus
    int dataSta = 0;    // 1: serial and bind model stored, 2: incomplete, else none

    QJsonObject toJson() const;

    // "KEY=VALUE[,KEY=VALUE...]" by the record's names: make, detID,
    // Current_sta, DataSta and iicSta take a decimal integer; camSN,
    // bind_name and name take the text after the first '=' (no commas).
    // All or nothing: on an error nothing changes and *error says why.
    bool set(const QString &assignments, QString *error = nullptr);
};

// The camera module behind the ESP32 and the texts the ESP32 answers with.
struct CameraProfile
{
    bool attached = true; // false: connect fails, tests and writes go unanswered
    // The ESP32 says nothing to camera link requests (in and out) and the
    // link stays as it was.
    bool silentOnConnect = false;
    // Nothing comes back for a test frame.
    bool silentOnTest = false;
    // Nothing comes back for a write frame and the module stores nothing;
    // the write is still recorded, as not accepted, so a test can tell that
    // it reached the module.
    bool silentOnWrite = false;
    bool failWrites = false;
    QByteArray connectReply = QByteArrayLiteral("Camera connect:ok");
    QByteArray connectFailReply = QByteArrayLiteral("Camera connect:fail");
    QByteArray disconnectReply = QByteArrayLiteral("Camera disconnect:ok");
    QString testMessage = QStringLiteral("Test ok");
    QString writeOkMessage = QStringLiteral("11");
    QString writeFailMessage = QStringLiteral("10");
    CameraTestData testData;
    // Not empty: enciphered as the test data instead of testData's JSON.
    QByteArray testPlaintext;

    // A comma-separated subset of "connect", "test" and "write" (empty: none)
    // sets the three silence knobs, clearing those not named. All or nothing.
    bool setSilence(const QString &requests, QString *error = nullptr);
};

// A station text as the WiFi module stores it: "SSID;password;mode".
struct WifiStation
{
    QString ssid;
    QString password;
    int authMode = 0;

    // What the host writes to drop its station; it names no network.
    static const QByteArray &placeholder();

    QByteArray text() const;
    // Exactly three fields; an SSID of 1 to 32 bytes, a password of at most
    // 64 bytes (UTF-8) and a mode of 0 to 8 in decimal digits. Anything else
    // is refused, as the module's firmware refuses it.
    static bool parse(const QByteArray &text, WifiStation &station);
};

// A network in reach of the WiFi module.
struct WifiNetwork
{
    QString ssid; // empty: nothing in this slot
    QString password;
    int level = 0;    // as the scan reports it, one byte
    int authMode = 0; // as the scan reports it
    // The modes a station may name to join; empty: authMode alone. A network
    // that advertises 4 but takes only 2 makes the host fall back.
    QList<int> accepts;

    bool joinsWith(const WifiStation &station) const;

    // "SSID:PASSWORD:LEVEL:MODE[/ACCEPTED,...]": the SSID runs to the first
    // ':', LEVEL and MODE are the last two fields, the password is all in
    // between (it may hold ':'). All or nothing.
    static bool parse(const QString &text, WifiNetwork &network, QString *error = nullptr);

    bool operator==(const WifiNetwork &other) const
    {
        return ssid == other.ssid && password == other.password && level == other.level
            && authMode == other.authMode && accepts == other.accepts;
    }
};

// The ESP32 WiFi module behind "VK_to_esp32:": what is in reach, what it
// keeps in flash, and how its frames come back.
struct WifiProfile
{
    static constexpr int Slots = 16;

    // How every frame the module sends is spoiled. The module still acts on
    // each request: only what it says is lost or damaged.
    enum class Fault {
        None,
        BadCrc,   // the check byte is wrong
        Truncate, // only the first half of the frame goes out
        Silent,   // nothing goes out
        Marker,   // byte 1 is 00 instead of the marker
    };

    // Slot 0x60 + i holds nearby[i]; Slots entries, an empty SSID for none.
    QList<WifiNetwork> nearby = defaultNearby();
    // Saved networks as station texts, Slots entries, empty for a free slot.
    QList<QByteArray> saved = defaultSaved();
    // The stored station; the placeholder names none.
    QByteArray station = WifiStation::placeholder();
    bool powerOn = true;
    // Saved networks and the stored station come back with "[password]".
    bool hidePasswords = false;
    quint8 marker = 0xAA;
    QString ipAddress = QStringLiteral("192.168.4.23");
    int signalDbm = -52; // "U" while connected
    int bleState = 1;     // third heartbeat byte
    int transferState = 0; // fourth heartbeat byte
    // How long a reboot keeps the module from answering.
    int rebootMs = 3000;
    int heartbeatMs = 1000;
    // Saved slots per reply frame to a stored read (1 to Slots).
    int savedSlotsPerFrame = Slots;
    Fault fault = Fault::None;

    static QList<WifiNetwork> defaultNearby();
    static QList<QByteArray> defaultSaved();

    // Puts the networks into the slots from 0x60 on and empties the rest.
    // Refuses more than Slots.
    bool setNearby(const QList<WifiNetwork> &networks, QString *error = nullptr);
    // The same for saved networks; each must be a station text.
    bool setSaved(const QList<QByteArray> &stations, QString *error = nullptr);

    // "none", "badcrc", "truncate", "silent" or "marker".
    static bool parseFault(const QString &text, Fault &fault, QString *error = nullptr);
    // "aa" or "bb", either case.
    static bool parseMarker(const QString &text, quint8 &marker, QString *error = nullptr);
};

// What one simulated K715 says about itself, and how it misbehaves.
struct DeviceProfile
{
    QString identityType = QStringLiteral("VK"); // "VK" or "RQ"
    QString serial = QStringLiteral("000123");
    // The 96-bit CPU identifier, sent as is; the default holds bytes that a
    // line-editing tty would mangle (NUL, CR, LF, 0xFF).
    QByteArray cpuId = QByteArray::fromHex("0d0a00ff3a1b2c3d4e5f6071");
    QString deviceName = QStringLiteral("K715");
    QString softVersion = QStringLiteral("1.0.3");
    QString hardVersion = QStringLiteral("1.0");
    // Empty: "<type>_M_K715_version<softVersion>".
    QString versionLine;
    // Empty: the serial.
    QString serialNumber;

    // The bootloader's identity type; empty: identityType. Set apart from it
    // to make the bootloader claim the wrong type.
    QString bootType;
    // Empty: "<type>_S_K715_version0.99", the bootloader's own version.
    QString bootVersionLine;
    // The largest image (header included) the bootloader takes.
    int maxImageSize = 1024 * 1024;

    ReplyFraming framing = ReplyFraming::CrLf;
    DeviceFault fault;

    // A restart (after "VK_reset" or "end_vkxx") drops the port this long
    // after the reply went out, and brings it back this long after that.
    int restartVanishMs = 100;
    int restartReturnMs = 600;
    // False: the port goes at a restart and never comes back by itself.
    bool returnsAfterRestart = true;
    // False: an accepted image is acknowledged and restarted into, but the
    // application keeps reporting the version it had.
    bool installsImages = true;
    // Empty: after an install the application reports the image header's
    // version text. Otherwise its own spelling of that version, "%1"
    // standing for the header's dotted number ("VK_M_K715_V%1").
    QString versionForm;
    // False: "VK_reboot" is acknowledged, but the device restarts into its
    // application again rather than its bootloader.
    bool entersBootloader = true;

    CameraProfile camera;
    WifiProfile wifi;

    QString usbSerialNumber() const { return QStringLiteral("NORV_K715_") + serial; }
    QString identityWord() const { return identityType + QStringLiteral("_User"); }
    QString effectiveVersionLine() const
    {
        return versionLine.isEmpty()
            ? identityType + QStringLiteral("_M_K715_version") + softVersion
            : versionLine;
    }
    QString effectiveSerialNumber() const { return serialNumber.isEmpty() ? serial : serialNumber; }
    QString bootIdentityWord() const
    {
        return (bootType.isEmpty() ? identityType : bootType) + QStringLiteral("_boot");
    }
    QString effectiveBootVersionLine() const
    {
        return bootVersionLine.isEmpty() ? identityType + QStringLiteral("_S_K715_version0.99")
                                         : bootVersionLine;
    }
};
