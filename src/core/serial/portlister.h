#pragma once

#include <QList>
#include <QString>

#include <functional>

// One serial port as the system lists it: its system name (COM5, ttyUSB0)
// and the USB serial number of the bridge behind it (empty when none).
struct PortEntry
{
    QString portName;
    QString serialNumber;

    bool operator==(const PortEntry &other) const
    {
        return portName == other.portName && serialNumber == other.serialNumber;
    }
};

// Where the application learns which serial ports exist. Everything that lists
// ports asks the serial manager, which asks this; the default reads the
// system's ports, and tests and the demo put a simulated device in its place.
using PortLister = std::function<QList<PortEntry>()>;

// The lister that reads QSerialPortInfo::availablePorts().
QList<PortEntry> systemPorts();
