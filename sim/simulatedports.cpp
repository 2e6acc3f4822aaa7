#include "simulatedports.h"

#include "devicesimulator.h"

// Keeps the listed order: fixed ports before, the plugged simulators, then fixed ports after.
SimulatedPorts::SimulatedPorts(std::initializer_list<DeviceSimulator *> devices)
{
    for (DeviceSimulator *device : devices)
        addDevice(device);
}

SimulatedPorts &SimulatedPorts::addDevice(DeviceSimulator *device)
{
    m_devices.append(device);
    return *this;
}

SimulatedPorts &SimulatedPorts::addPortBefore(const PortEntry &port)
{
    m_before.append(port);
    return *this;
}

SimulatedPorts &SimulatedPorts::addPortAfter(const PortEntry &port)
{
    m_after.append(port);
    return *this;
}

QList<PortEntry> SimulatedPorts::ports() const
{
    QList<PortEntry> ports = m_before;
    for (const QPointer<DeviceSimulator> &device : m_devices) {
        // A destroyed simulator is a device that was pulled out for good.
        if (device && device->isPlugged())
            ports.append(PortEntry{device->portName(), device->usbSerialNumber()});
    }
    ports.append(m_after);
    return ports;
}

PortLister SimulatedPorts::lister() const
{
    // The copy holds the same simulator pointers, so plugs are followed, but devices or ports
    // added here later are not.
    const SimulatedPorts copy = *this;
    return [copy] { return copy.ports(); };
}
