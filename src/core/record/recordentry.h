#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One line of the operations record: something done to a device, by whom,
// where, and how it ended. The same entry, with the same id, is kept in the
// station's own file and in the line's shared record.
namespace record {

enum class Operation { Upgrade, CameraWrite, WifiStation };

// "upgrade", "camera-write", "wifi-station": the words stored and printed.
QString operationName(Operation operation);
std::optional<Operation> operationFromName(const QString &name);

// How an operation ended, as stored.
namespace verdict {
inline constexpr char kDone[] = "done";         // written, or upgraded and confirmed
inline constexpr char kFailed[] = "failed";     // tried, and it did not take
inline constexpr char kDeclined[] = "declined"; // the operator said no before anything was sent
} // namespace verdict

struct Entry
{
    QString id;      // unique, made where the entry is made
    QDateTime time;  // UTC
    QString station; // the machine's name on the line
    QString account; // who was signed in
    QString usbSerial;
    QString cpuId;
    Operation operation = Operation::Upgrade;
    QString versionBefore; // upgrade
    QString versionAfter;  // upgrade
    QString cameraSerial;  // camera write
    QString bindModel;     // camera write
    QString ssid;          // WiFi station
    QString verdict;
    QString reason;

    bool operator==(const Entry &other) const;
    bool operator!=(const Entry &other) const { return !(*this == other); }
};

// What a listing keeps: entries from a day on (UTC), and of one serial
// number (a device's USB serial number, whole or its last part, or a camera
// serial number written). Empty parts keep everything.
struct Filter
{
    QDate since;
    QString serial;

    bool keeps(const Entry &entry) const;
};

// A new entry's id, the time now and the station and account, where unset.
void stamp(Entry &entry, const QString &station);

// The account signed in here.
QString accountName();

// The record as comma-separated values with a header row; fields with a
// comma, a quote or a line end are quoted, quotes doubled. A field that
// begins like a formula is prefixed with an apostrophe, so that a
// spreadsheet shows it instead of running it.
QString toCsv(const QList<Entry> &entries);

} // namespace record
