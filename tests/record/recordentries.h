#pragma once

#include "core/record/recordentry.h"

// A camera write as the recorder would keep it, on the bench's one device.
inline record::Entry cameraWrite(const QString &serial, const QString &cpuId,
                                 const char *verdict = record::verdict::kDone)
{
    record::Entry entry;
    entry.operation = record::Operation::CameraWrite;
    entry.usbSerial = "NORV_K715_A1";
    entry.cpuId = cpuId;
    entry.cameraSerial = serial;
    entry.bindModel = "K715";
    entry.verdict = verdict;
    return entry;
}
