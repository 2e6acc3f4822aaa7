#pragma once

#include "core/firmware/deviceprobe.h"
#include "core/firmware/firmwarecontroller.h"

#include <QString>

// The firmware upgrade's states as a table: how long each may last, what
// running out of time means there, and whether the device's port may vanish
// in it (a restart) or its loss ends the upgrade. Pure: no timers, no I/O.
namespace upgradestates {

using State = FirmwareController::State;

// Why an upgrade failed, where the reason has words of its own.
enum class Reason {
    None,
    NoIdentity,       // the identity question before anything else
    NoDeviceId,
    NoIdentityAnswer, // the probe's identity question
    NoVersion,
    NoReset,
    StaysInApplication,
    BootPortNotFound,
    BootloaderSilent,
    AppPortNotFound,
    NotStarted,
    SilentAfter,
    LostDuring,
    LostBeforeConfirm,
    Cancelled,
};

struct Rule
{
    int deadlineMs = 0;            // 0: at rest, no deadline
    Reason onDeadline = Reason::None;
    Reason onPortLoss = Reason::None; // None: the port may vanish here
};

Rule rule(State state);
// The bootloader's own exchange runs: the handshake, the sectors, the end.
bool inBootExchange(State state);
QString stateName(State state);
FirmwareController::Status statusOf(Reason reason);
// In the interface language, in the controller's translation context.
QString textOf(Reason reason);
Reason reasonOf(DeviceProbe::Failure failure);
// The coarser phase of a state, with the probe's step where it asks.
FirmwareController::Phase phaseOf(State state, DeviceProbe::Step probeStep);

} // namespace upgradestates
