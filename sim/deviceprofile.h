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

    CameraProfile camera;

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
