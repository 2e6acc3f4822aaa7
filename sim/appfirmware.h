#pragma once

#include "cameramodule.h"
#include "commandparser.h"
#include "devicereply.h"
#include "deviceprofile.h"

#include <QByteArray>
#include <QList>

// The device's application firmware: what it answers to each command, the
// camera module behind its ESP32 included. Pure, so the answers can be
// checked without a port.
class ApplicationFirmware
{
public:
    explicit ApplicationFirmware(DeviceProfile profile = {});

    const DeviceProfile &profile() const { return m_profile; }
    void setProfile(const DeviceProfile &profile);

    // Cuts the chunk into commands and answers each, in stream order.
    QList<Exchange> feed(const QByteArray &chunk);

    DeviceReply respond(const DeviceCommand &command);

    // Power-up: half-received commands are gone, the camera link is down.
    void reset();

    // Runs the image a bootloader accepted: from now on the device reports
    // the version from its header.
    void install(const QString &imageVersion);

    const CameraModule &camera() const { return m_camera; }

    // JSON commands it knows.
    enum JsonCommand { DeviceInfo = 1001, GoOnline = 1002, GoOffline = 1003, Account = 1004 };

private:
    QByteArray respondToJson(int cmd, const QJsonObject &data) const;
    DeviceReply reboot() const;

    DeviceProfile m_profile;
    CameraModule m_camera;
    CommandParser m_parser;
};
