#pragma once

#include "commandparser.h"
#include "deviceprofile.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One camera write as the module received it.
struct CameraWrite
{
    QString serial;
    QString bindModel;
    bool accepted = false;

    bool operator==(const CameraWrite &other) const
    {
        return serial == other.serial && bindModel == other.bindModel
            && accepted == other.accepted;
    }
};

// The camera module behind the ESP32, with the ESP32's side of its link:
// link requests, tests and writes. Pure: hand it a command, get the reply.
class CameraModule
{
public:
    explicit CameraModule(CameraProfile profile = {});

    const CameraProfile &profile() const { return m_profile; }
    void setProfile(const CameraProfile &profile) { m_profile = profile; }

    // Camera link requests and camera frames; empty when nothing is answered.
    QByteArray respond(const DeviceCommand &command);

    bool isLinked() const { return m_linked; }
    // The device lost power: the link is down, the module keeps its data.
    void powerCycle() { m_linked = false; }

    QList<CameraWrite> writes() const { return m_writes; }

    // The write record a type-2 frame carries: Base64 of a record scrambled
    // with table 1, whose payload is two random bytes, the JSON text with
    // "camSN" and "bind_name", a 00 and one more random byte. False for
    // anything else.
    static bool decodeWrite(const QByteArray &base64, QString &serial, QString &bindModel);

    // The reply to a test request: "msg" and the enciphered test data.
    QByteArray testReply() const;

private:
    QByteArray writeReply(const QByteArray &payload);

    CameraProfile m_profile;
    bool m_linked = false;
    QList<CameraWrite> m_writes;
};
