#pragma once

#include <QString>

class DeviceSimulator;
class MainWindow;
struct CameraProfile;

namespace walk {
class BoxResponder;
class Screenshots;

// A camera module as an operator finds one on the bench: a genuine flex
// cable, one of it, and nothing written into the module yet.
void fitBenchCamera(CameraProfile &camera);

// The camera tool as an operator uses it, on a connected device: open it,
// link the module, test it, write a serial number and a bind model, save the
// test data and open it again, close the tool. The saved test data goes into
// dataDirectory.
bool walkCamera(MainWindow *window, DeviceSimulator *device, Screenshots *screenshots,
                BoxResponder *boxes, const QString &dataDirectory);

} // namespace walk
