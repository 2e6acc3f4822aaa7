#pragma once

class MainWindow;

namespace walk {
class Screenshots;

// The record view as the operator opens it after the walk: the status
// bar's Record lists what was done to the device (the upgrade, the camera
// write, the WiFi station), newest first; then it is closed again.
bool walkRecord(MainWindow *window, Screenshots *screenshots);

} // namespace walk
