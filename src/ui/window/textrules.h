#pragma once

#include <QString>

// Small text rules of the main window, kept apart so tables can test them.

// What the device labels show for a USB serial number "NORV_<model>_<serial>".
struct PortIdentity
{
    QString name;
    QString serial;
};
PortIdentity portIdentityFromSerialNumber(const QString &serialNumber);
