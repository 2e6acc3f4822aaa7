/*
 * Parses three small texts: the port name between an entry's outer parentheses, the version after
 * the word "version", and the model and serial in a "NORV_" USB serial.
 */
#include "ui/textrules.h"

QString extractPortName(const QString &entry)
{
    const qsizetype open = entry.indexOf(QLatin1Char('('));
    const qsizetype close = entry.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || open >= close)
        return entry;
    return entry.mid(open + 1, close - open - 1);
}

QString stripVersion(const QString &version)
{
    const QLatin1String word("version");
    const qsizetype at = version.indexOf(word);
    return at < 0 ? version : version.mid(at + word.size());
}

PortIdentity portIdentityFromSerialNumber(const QString &serialNumber)
{
    const QString none = QStringLiteral("-");
    if (serialNumber.isEmpty())
        return {none, none};

    const QLatin1String prefix("NORV_");
    if (serialNumber.startsWith(prefix)) {
        // The search starts after the prefix, so "NORV_A1_42" splits at the second "_" into "A1"
        // and "42". With no further "_", the fallback below applies.
        const qsizetype split = serialNumber.indexOf(QLatin1Char('_'), prefix.size());
        if (split >= 0)
            return {serialNumber.mid(prefix.size(), split - prefix.size()), serialNumber.mid(split + 1)};
    }
    return {QStringLiteral("K715"), none};
}
