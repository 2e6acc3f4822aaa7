#pragma once

#include "devicesimulator.h"
#include "simulatedports.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

// A tray of simulated K715s, each plugged on its own pty as
// "NORV_K715_<stem><i>", and listed as the serial manager's ports for as long
// as the rack stands. Also a place to drop image files for them.
class SimulatedRack
{
public:
    // `extra` holds ports listed around the devices, if any.
    SimulatedRack(int count, const QString &serialStem, SimulatedPorts extra = {});
    ~SimulatedRack();
    SimulatedRack(const SimulatedRack &) = delete;
    SimulatedRack &operator=(const SimulatedRack &) = delete;

    // False when a pseudo-terminal could not be had.
    bool isPlugged() const { return m_plugged; }
    int count() const { return int(m_devices.size()); }
    DeviceSimulator &device(int i) const { return *m_devices.at(std::size_t(i)); }

    // Writes bytes to a file in the rack's folder, under the given name or a
    // new one; returns its path, or empty when that fails.
    QString writeImage(const QByteArray &bytes, const QString &name = {});

private:
    std::vector<std::unique_ptr<DeviceSimulator>> m_devices;
    QTemporaryDir m_dir;
    int m_images = 0;
    bool m_plugged = true;
};
