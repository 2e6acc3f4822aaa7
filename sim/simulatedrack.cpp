#include "simulatedrack.h"

#include "core/serial/serialmanager.h"

#include <QFile>

// plug() is called ahead of the &&, so every device is plugged even after one fails; m_plugged
// ends false if any failed. The lister is installed for the whole program until the destructor
// clears it.
SimulatedRack::SimulatedRack(int count, const QString &serialStem, SimulatedPorts extra)
{
    for (int i = 0; i < count; ++i) {
        auto device = std::make_unique<DeviceSimulator>();
        device->setSerial(serialStem + QString::number(i));
        m_plugged = device->plug() && m_plugged;
        extra.addDevice(device.get());
        m_devices.push_back(std::move(device));
    }
    SerialManager::setPortLister(extra.lister());
}

SimulatedRack::~SimulatedRack()
{
    SerialManager::setPortLister({});
}

QString SimulatedRack::writeImage(const QByteArray &bytes, const QString &name)
{
    // Counted per call, so unnamed images get distinct names. An empty path means the write
    // failed.
    ++m_images;
    const QString path =
        m_dir.filePath(name.isEmpty() ? QStringLiteral("image-%1.bin").arg(m_images) : name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return {};
    return path;
}
