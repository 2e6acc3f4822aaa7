#include "flashrecord.h"

#include "flashoptions.h"
#include "flashreport.h"

#include <QJsonObject>
#include <QTextStream>

namespace flash {

namespace {

QString details(const record::Entry &entry)
{
    switch (entry.operation) {
    case record::Operation::Upgrade:
        return QStringLiteral("%1 -> %2").arg(entry.versionBefore.isEmpty() ? QStringLiteral("?")
                                                                              : entry.versionBefore,
                                              entry.versionAfter.isEmpty() ? QStringLiteral("-")
                                                                           : entry.versionAfter);
    case record::Operation::CameraWrite:
        return QStringLiteral("%1 (%2)").arg(entry.cameraSerial, entry.bindModel);
    case record::Operation::WifiStation:
        return entry.ssid;
    }
    return QString();
}

QJsonObject entryObject(const record::Entry &entry)
{
    return {{QStringLiteral("id"), entry.id},
            {QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
            {QStringLiteral("station"), entry.station},
            {QStringLiteral("account"), entry.account},
            {QStringLiteral("serial"), entry.usbSerial},
            {QStringLiteral("cpuId"), entry.cpuId},
            {QStringLiteral("operation"), record::operationName(entry.operation)},
            {QStringLiteral("versionBefore"), entry.versionBefore},
            {QStringLiteral("versionAfter"), entry.versionAfter},
            {QStringLiteral("cameraSerial"), entry.cameraSerial},
            {QStringLiteral("bindModel"), entry.bindModel},
            {QStringLiteral("ssid"), entry.ssid},
            {QStringLiteral("verdict"), entry.verdict},
            {QStringLiteral("reason"), entry.reason}};
}

} // namespace

OperationRecord::Place recordPlace(const Options &options)
{
    OperationRecord::Place place = OperationRecord::savedPlace();
    if (!options.record.isEmpty())
        place.sharedUrl = options.record;
    return place;
}

void reportRecordError(const OperationRecord &record, QTextStream &err)
{
    if (!record.error().isEmpty())
        err << "k715-flash: the record keeps nothing: " << record.error() << '\n';
}

void settleRecord(OperationRecord &record, QTextStream &err)
{
    if (!record.hasShared() || record.flush())
        return;
    err << "k715-flash: " << record.owedCount()
        << " record entries wait for the shared record; they are sent at the next run\n";
}

int listRecord(const Options &options, QTextStream &out, QTextStream &err)
{
    OperationRecord record(recordPlace(options));
    if (!record.error().isEmpty()) {
        err << "k715-flash: " << record.error() << '\n';
        return ExitNoDevice;
    }
    QString note;
    const QList<record::Entry> entries = record.entries({options.since, options.serial}, &note);
    if (!note.isEmpty())
        err << "k715-flash: " << note << '\n';
    if (options.csv) {
        out << record::toCsv(entries);
        return ExitSuccess;
    }
    QList<QStringList> rows;
    for (const record::Entry &entry : entries) {
        if (options.json) {
            out << flashreport::jsonLine(entryObject(entry));
            continue;
        }
        rows << QStringList{entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            entry.station,
                            entry.usbSerial,
                            entry.cpuId,
                            record::operationName(entry.operation),
                            details(entry),
                            entry.verdict,
                            QString(entry.reason).replace(QLatin1Char('\n'), QLatin1Char(' '))};
    }
    if (!options.json) {
        out << flashreport::table({QStringLiteral("TIME (UTC)"), QStringLiteral("STATION"),
                                   QStringLiteral("DEVICE"), QStringLiteral("CPU ID"),
                                   QStringLiteral("OPERATION"), QStringLiteral("DETAILS"),
                                   QStringLiteral("VERDICT"), QStringLiteral("REASON")},
                                  rows);
    }
    return ExitSuccess;
}

} // namespace flash
