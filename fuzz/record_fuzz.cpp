// The record's text rules on arbitrary input. The bytes, split at NULs,
// fill an entry's fields; its CSV, read back by a plain RFC 4180 reader,
// must give a header and one row of the same fields (a field that a
// spreadsheet would run carries its leading apostrophe). The whole input
// is also read as a shared record's address: one that is accepted names a
// database and a port in range, and shows without its password.
#include "core/record/recordaddress.h"
#include "core/record/recordentry.h"

#include <QList>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

QList<QStringList> readCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            row << field;
            field.clear();
            rows << row;
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !row.isEmpty())
        std::abort(); // every row ends with CR LF, outside quotes
    return rows;
}

QString asWritten(const QString &field)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    return !field.isEmpty() && formulaStarts.contains(field.front()) ? QLatin1Char('\'') + field
                                                                     : field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QStringList parts = text.split(QChar(0));
    record::Entry entry;
    QString *fields[] = {&entry.id,        &entry.station,       &entry.account,
                         &entry.usbSerial, &entry.cpuId,         &entry.versionBefore,
                         &entry.versionAfter, &entry.cameraSerial, &entry.bindModel,
                         &entry.ssid,      &entry.verdict,       &entry.reason};
    for (qsizetype i = 0; i < parts.size() && i < qsizetype(std::size(fields)); ++i)
        *fields[i] = parts.at(i);
    entry.time = QDateTime::fromMSecsSinceEpoch(qint64(size) * 1000003, Qt::UTC);
    const QList<QStringList> rows = readCsv(record::toCsv({entry}));
    if (rows.size() != 2 || rows.at(0).size() != 14 || rows.at(1).size() != 14)
        std::abort();
    const QStringList &row = rows.at(1);
    const QStringList expected{entry.id,           row.at(1),         entry.station,
                               entry.account,      entry.usbSerial,   entry.cpuId,
                               row.at(6),          entry.versionBefore, entry.versionAfter,
                               entry.cameraSerial, entry.bindModel,   entry.ssid,
                               entry.verdict,      entry.reason};
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (row.at(i) != asWritten(expected.at(i)))
            std::abort();
    }

    QString error;
    const record::SharedAddress address = record::parseSharedAddress(text, &error);
    if (error.isEmpty()) {
        if (address.database.isEmpty() || address.port <= 0 || address.port > 65535)
            std::abort();
        // The password shows nowhere, unless another part holds its text.
        const QString &secret = address.password;
        const bool elsewhere = address.host.contains(secret) || address.user.contains(secret)
            || address.database.contains(secret) || QString::number(address.port).contains(secret)
            || QStringLiteral("postgresql://:/?host=").contains(secret);
        if (!secret.isEmpty() && !elsewhere && address.shown().contains(secret))
            std::abort();
    }
    return 0;
}
