#pragma once

#include "core/serial/portlister.h"

#include <QList>
#include <QPointer>

class DeviceSimulator;

// The port list a machine with the given simulators would show: each plugged
// simulator as ("pts/N", "NORV_K715_<serial>"), between fixed extra ports
// that stand for whatever else is attached. The plugged state is read at
// every listing, so a lister taken once follows plugs and unplugs.
class SimulatedPorts
{
public:
    SimulatedPorts() = default;
    SimulatedPorts(std::initializer_list<DeviceSimulator *> devices);

    SimulatedPorts &addDevice(DeviceSimulator *device);
    // Extra ports listed ahead of, or after, the simulated devices.
    SimulatedPorts &addPortBefore(const PortEntry &port);
    SimulatedPorts &addPortAfter(const PortEntry &port);

    QList<PortEntry> ports() const;
    // For SerialManager::setPortLister; holds a copy of this set-up.
    PortLister lister() const;

private:
    QList<QPointer<DeviceSimulator>> m_devices;
    QList<PortEntry> m_before;
    QList<PortEntry> m_after;
};
