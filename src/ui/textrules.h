#pragma once

#include <QString>

// Small text rules of the main window, kept apart so tables can test them.

// "VK_M_K715_version1.2.3" -> "1.2.3": everything after the first "version",
// or the whole text when there is none.
QString stripVersion(const QString &version);

// What the device labels show for a USB serial number "NORV_<model>_<serial>".
struct PortIdentity
{
    QString name;
    QString serial;
};
PortIdentity portIdentityFromSerialNumber(const QString &serialNumber);
