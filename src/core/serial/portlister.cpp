/*
 * Lists the system's serial ports as pairs of port name and USB serial number, through
 * QSerialPortInfo.
 */
#include "core/serial/portlister.h"

#include <QSerialPortInfo>

QList<PortEntry> systemPorts()
{
    QList<PortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        ports.append({info.portName(), info.serialNumber()});
    return ports;
}
