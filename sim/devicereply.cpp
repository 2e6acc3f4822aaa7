/*
 * Returns the reply a firmware step would give, reshaped by the profile's fault. When the fault
 * hits this step and sector, it silences, replaces, delays or withholds the reply by kind.
 */
#include "devicereply.h"

DeviceReply presentReply(const DeviceProfile &profile, DeviceFault::Step step,
                         const QByteArray &bytes, DeviceReply::After after, int sector)
{
    DeviceReply reply;
    reply.bytes = bytes;
    reply.after = after;
    const DeviceFault &fault = profile.fault;
    // A fault aimed at another step or sector leaves the reply untouched.
    if (!fault.hits(step, sector))
        return reply;
    switch (fault.kind) {
    case DeviceFault::Kind::None:
        break;
    case DeviceFault::Kind::Silent:
        reply.bytes.clear();
        break;
    case DeviceFault::Kind::Fail:
        reply.bytes = framed(refusalWord(), profile.framing);
        // The refusal also cancels any restart the step would have brought.
        reply.after = DeviceReply::After::Nothing;
        break;
    case DeviceFault::Kind::Garbage:
        reply.bytes = fault.garbage;
        break;
    case DeviceFault::Kind::Late:
        // The bytes and after-action stay as they are; only their departure moves later.
        reply.delayMs = fault.delayMs;
        break;
    case DeviceFault::Kind::Stay:
        reply.bytes.clear();
        reply.after = DeviceReply::After::Nothing;
        break;
    case DeviceFault::Kind::Vanish:
        reply.bytes.clear();
        reply.after = DeviceReply::After::Vanish;
        break;
    }
    return reply;
}
