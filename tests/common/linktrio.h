#pragma once

#include "device/deviceservice.h"
#include "firmware/firmwarecontroller.h"
#include "serial/serialmanager.h"

// The serial manager, device service and firmware controller, made and
// connected as the main window makes them.
struct LinkTrio
{
    SerialManager serial;
    DeviceService service{&serial};
    FirmwareController controller{&service};
};
