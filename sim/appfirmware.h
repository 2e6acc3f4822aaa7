#pragma once

#include "commandparser.h"
#include "deviceprofile.h"

#include <QByteArray>

// The device's application firmware: what it answers to each command. Pure,
// so the answers can be checked without a port.
class ApplicationFirmware
{
public:
    explicit ApplicationFirmware(DeviceProfile profile = {});

    const DeviceProfile &profile() const { return m_profile; }
    void setProfile(const DeviceProfile &profile) { m_profile = profile; }

    // The bytes to send back; empty when the firmware stays silent.
    QByteArray respond(const DeviceCommand &command) const;

    // JSON commands it knows.
    enum JsonCommand { DeviceInfo = 1001, GoOnline = 1002, GoOffline = 1003, Account = 1004 };

private:
    QByteArray respondToJson(int cmd, const QJsonObject &data) const;

    DeviceProfile m_profile;
};
