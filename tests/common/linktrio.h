#pragma once

#include "core/device/deviceservice.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/serial/serialmanager.h"

// The serial manager, device service and firmware controller, made and
// connected as the main window makes them.
struct LinkTrio
{
    SerialManager serial;
    DeviceService service{&serial};
    FirmwareController controller{&service};
};
