#pragma once

#include "core/camera/cameracontroller.h"
#include "core/device/deviceservice.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "simulatedports.h"

#include <QTest>
#include <QTimer>

// A camera controller on the application's real objects, made and connected
// as the main window makes them, against a simulated device over a pty.
struct CameraRig
{
    explicit CameraRig(const CameraProfile &camera = CameraProfile())
    {
        DeviceProfile profile;
        profile.camera = camera;
        device.setProfile(profile);
        device.plug();
        SerialManager::setPortLister(SimulatedPorts{&device}.lister());
        // Another test program may just be letting go of a pty under the
        // same number; Qt's lock file can outlive its port for a moment.
        for (int attempt = 0; attempt < 40 && !opened; ++attempt) {
            opened = serial.openPort(device.portName(), SerialManager::DeviceBaudRate);
            if (!opened)
                QTest::qWait(25);
        }
    }
    ~CameraRig() { SerialManager::setPortLister({}); }

    void setCamera(const CameraProfile &camera)
    {
        DeviceProfile profile = device.profile();
        profile.camera = camera;
        device.setProfile(profile);
    }

    // Brings the camera link up as the operator would, and waits for it.
    bool linkCamera()
    {
        controller.connectCamera();
        return QTest::qWaitFor([this] { return controller.isOnline(); }, 2000);
    }

    QTimer *timer(const char *name) const
    {
        return controller.findChild<QTimer *>(QLatin1String(name));
    }

    DeviceSimulator device;
    SerialManager serial;
    DeviceService service{&serial};
    CameraController controller{&service};
    bool opened = false;
};
