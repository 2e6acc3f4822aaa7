#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// What the camera tool makes of what the operator types and of what the
// module reports. Pure: the dialog turns the verdicts into texts.
namespace camerarules {

// The drone models a module can be bound to, in the order the operator
// sees them.
const QStringList &bindModels();

// A camera serial number: 14 characters, digits and upper-case letters
// except I and O (they read as 1 and 0). Judged on the trimmed text.
enum class SerialCheck { Ok, Empty, WrongLength, Lowercase, InvalidChars };
SerialCheck checkSerialNumber(const QString &text);

// The index of the last item equal to bind (case-sensitive), or -1: how a
// saved file names its model.
int findBindModel(const QStringList &items, const QString &bind);
// The index of the last item that occurs in bind, ignoring case, or -1: the
// module may report a longer or differently written name. Searching from the
// end makes "Air3S" find "Air3S" rather than "Air3".
int findBindModelWithin(const QStringList &items, const QString &bind);

// The module's test record, field by field as the module names them. Texts
// are UTF-8 cut to their field size less one, as the module stores them.
struct TestRecord
{
    quint8 boardID = 0;
    qint32 detID = 0;
    qint32 camType = 0;
    qint32 make = 0;
    QByteArray Ver;  // 32-byte field
    QByteArray name; // 32-byte field
    quint8 have_BCMS = 0;
    std::array<quint8, 19> fpcID{};
    qint32 Current_sta = 0;
    quint8 is_update = 0;
    QByteArray camSN;     // 20-byte field
    QByteArray bind_ecid; // 25-byte field
    QByteArray bind_name; // 28-byte field
    quint8 Times = 0;
    qint32 iicSta = 0;
    qint32 DataSta = 0;
};

enum class CableCheck { Fine, NotGenuine, NoCable, SeveralCables };
enum class DataState { Stored, Incomplete, Missing };

// One test result, read.
struct TestReading
{
    TestRecord record;
    CableCheck cable = CableCheck::Fine; // first match of: make 2, detID 0, detID 255
    bool largeCurrent = false;           // Current_sta 2
    DataState dataState = DataState::Missing;
    bool communicationOk = false; // iicSta 0
};

// Reads the "decrypted" object of a test result; nothing when there is none
// (the result then leaves the last record as it was).
std::optional<TestReading> readTestResult(const QJsonObject &result);

// Whether the module behind a record may be written: it needs exactly one
// cable, and an official genuine one.
enum class WriteCheck { Allowed, CableMissing, NotGenuine, NotOfficial };
WriteCheck checkWrite(const TestRecord &record);

} // namespace camerarules
