/*
 * Turns a USB serial number into the labels' name and serial. "NORV_AB12_XYZ" gives "AB12" and
 * "XYZ", an empty number gives dashes, and anything else gives the fixed fallback name.
 */
#include "ui/window/textrules.h"

PortIdentity portIdentityFromSerialNumber(const QString &serialNumber)
{
    const QString none = QStringLiteral("-");
    if (serialNumber.isEmpty())
        return {none, none};

    const QLatin1String prefix("NORV_");
    if (serialNumber.startsWith(prefix)) {
        const qsizetype split = serialNumber.indexOf(QLatin1Char('_'), prefix.size());
        if (split >= 0)
            return {serialNumber.mid(prefix.size(), split - prefix.size()), serialNumber.mid(split + 1)};
    }
    return {QStringLiteral("K715"), none};
}
