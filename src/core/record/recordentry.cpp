/*
 * Names the operations, compares entries, tests them against a listing filter, fills a new entry's
 * missing id, time, station and account, and writes entries as CSV. One table serves both name
 * lookups, so a word stored through operationName reads back through operationFromName.
 */
#include "recordentry.h"

#include <QStringList>
#include <QUuid>

#include <tuple>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace record {

namespace {

struct OperationWord
{
    Operation operation;
    const char *name;
};

// Both lookups walk this table: an operation absent from it is named with an empty string, and a
// word absent from it reads as no operation.
constexpr OperationWord kOperations[] = {
    {Operation::Upgrade, "upgrade"},
    {Operation::CameraWrite, "camera-write"},
    {Operation::WifiStation, "wifi-station"},
};

QString csvField(QString field)
{
    // A spreadsheet runs a cell that begins with one of these.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // The apostrophe comes before any quoting, so "=1,2" first becomes "'=1,2" and then, for its
    // comma, "\"'=1,2\"".
    if (!field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(QLatin1Char('\''));
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))) {
        // Quotes inside are doubled before the field is wrapped: a"b becomes "a""b".
        field.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field;
}

} // namespace

QString operationName(Operation operation)
{
    for (const OperationWord &word : kOperations) {
        if (word.operation == operation)
            return QString::fromLatin1(word.name);
    }
    return QString();
}

std::optional<Operation> operationFromName(const QString &name)
{
    for (const OperationWord &word : kOperations) {
        if (name == QLatin1String(word.name))
            return word.operation;
    }
    return std::nullopt;
}

bool Entry::operator==(const Entry &other) const
{
    // The tuple holds references to all fourteen fields, so one tuple comparison checks each of
    // them in the same order for both entries.
    const auto fields = [](const Entry &e) {
        return std::tie(e.id, e.time, e.station, e.account, e.usbSerial, e.cpuId, e.operation,
                        e.versionBefore, e.versionAfter, e.cameraSerial, e.bindModel, e.ssid,
                        e.verdict, e.reason);
    };
    return fields(*this) == fields(other);
}

bool Filter::keeps(const Entry &entry) const
{
    // The day is taken in UTC: an entry at 23:30 UTC on 3 March is kept for `since` = 3 March,
    // whatever the machine's zone.
    if (since.isValid() && entry.time.toUTC().date() < since)
        return false;
    if (serial.isEmpty())
        return true;
    // A USB serial matches whole or by any part that follows an underscore: "ABC_1234" is kept for
    // "1234" and for "ABC_1234", but not for "234".
    return entry.usbSerial == serial || entry.usbSerial.endsWith(QLatin1Char('_') + serial)
        || entry.cameraSerial == serial;
}

QString accountName()
{
    // Tried in this order; the first that is set and not empty wins.
    for (const char *variable : {"USER", "USERNAME", "LOGNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
#ifdef Q_OS_UNIX
    // A service or a script may run with none of them set.
    if (const passwd *account = getpwuid(geteuid()))
        return QString::fromLocal8Bit(account->pw_name);
#endif
    return QStringLiteral("unknown");
}

void stamp(Entry &entry, const QString &station)
{
    // Each field is filled only when unset, so an entry that comes with its own id and time keeps
    // them, and stamping it again changes nothing.
    if (entry.id.isEmpty())
        entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!entry.time.isValid())
        entry.time = QDateTime::currentDateTimeUtc();
    // A time given in another zone is converted too, so every stamped entry carries UTC.
    entry.time = entry.time.toUTC();
    if (entry.station.isEmpty())
        entry.station = station;
    if (entry.account.isEmpty())
        entry.account = accountName();
}

QString toCsv(const QList<Entry> &entries)
{
    // The header names the fields in the same order as each row below, and every line ends in CR
    // LF.
    QString csv = QStringLiteral("id,time,station,account,usb_serial,cpu_id,operation,"
                                 "version_before,version_after,camera_serial,bind_model,ssid,"
                                 "verdict,reason\r\n");
    for (const Entry &entry : entries) {
        const QStringList fields{entry.id,
                                 entry.time.toUTC().toString(Qt::ISODateWithMs),
                                 entry.station,
                                 entry.account,
                                 entry.usbSerial,
                                 entry.cpuId,
                                 operationName(entry.operation),
                                 entry.versionBefore,
                                 entry.versionAfter,
                                 entry.cameraSerial,
                                 entry.bindModel,
                                 entry.ssid,
                                 entry.verdict,
                                 entry.reason};
        QStringList quoted;
        for (const QString &field : fields)
            quoted << csvField(field);
        csv += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return csv;
}

} // namespace record
