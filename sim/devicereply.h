#pragma once

#include "commandparser.h"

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
