#pragma once

#include "commandparser.h"
#include "deviceprofile.h"

#include <QByteArray>
#include <QList>

// What the device does about one command.
struct DeviceReply
{
    enum class After {
        Nothing,
        Restart, // the device restarts: the port vanishes and comes back
        Vanish,  // the port vanishes for good
    };

    QByteArray bytes; // empty: nothing is said
    int delayMs = 0;  // counted from when the command had fully arrived
    After after = After::Nothing; // once the bytes have gone out

    bool operator==(const DeviceReply &other) const
    {
        return bytes == other.bytes && delayMs == other.delayMs && after == other.after;
    }
};

struct Exchange
{
    DeviceCommand command;
    DeviceReply reply;
};

// The reply to a command at the given step as the profile's fault knob lets
// it out: silenced, refused ("fail_vkxx", and the command not acted on),
// garbled, delayed, replaced by the port vanishing, or withheld together
// with the restart it would have brought.
DeviceReply presentReply(const DeviceProfile &profile, DeviceFault::Step step,
                         const QByteArray &bytes, DeviceReply::After after, int sector = -1);

// The bootloader's word for a refused step.
inline const QByteArray &refusalWord()
{
    static const QByteArray word = QByteArrayLiteral("fail_vkxx");
    return word;
}
