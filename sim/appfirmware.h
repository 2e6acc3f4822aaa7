#pragma once

#include "cameramodule.h"
#include "commandparser.h"
#include "deviceprofile.h"
#include "devicereply.h"
#include "wifimodule.h"

#include <QByteArray>
#include <QList>

// The device's application firmware: what it answers to each command, the
// camera module and the WiFi module behind its ESP32 included. Pure, so the
// answers can be checked without a port. The time given with a chunk is the
// WiFi module's clock (see WifiModule).
class ApplicationFirmware
{
public:
    explicit ApplicationFirmware(DeviceProfile profile = {});

    const DeviceProfile &profile() const { return m_profile; }
    void setProfile(const DeviceProfile &profile);

    // Cuts the chunk into commands and answers each, in stream order.
    QList<Exchange> feed(const QByteArray &chunk, qint64 nowMs = 0);

    DeviceReply respond(const DeviceCommand &command, qint64 nowMs = 0);

    // A WiFi heartbeat tick: the frame on the link, empty when none is due.
    QByteArray wifiHeartbeat(qint64 nowMs);

    // Power-up: half-received commands are gone, the camera link is down,
    // the WiFi module boots afresh and sends no heartbeats.
    void reset();

    // Runs the image a bootloader accepted: from now on the device reports
    // the version from its header.
    void install(const QString &imageVersion);

    const CameraModule &camera() const { return m_camera; }
    const WifiModule &wifi() const { return m_wifi; }

    // JSON commands it knows.
    enum JsonCommand { DeviceInfo = 1001, GoOnline = 1002, GoOffline = 1003, Account = 1004 };

private:
    QByteArray respondToJson(int cmd, const QJsonObject &data) const;
    DeviceReply reboot() const;

    DeviceProfile m_profile;
    CameraModule m_camera;
    WifiModule m_wifi;
    CommandParser m_parser;
};
