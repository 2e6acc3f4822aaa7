#pragma once

class DeviceSimulator;
class MainWindow;
struct WifiProfile;

namespace walk {
class BoxResponder;
class Screenshots;

// A WiFi module as an operator finds one on the bench: switched on, joined
// to nothing, with the workshop's network in reach and an old network still
// saved from elsewhere. It reboots quickly, so that the walk waits mostly on
// the host's own settle time.
// False when the simulator refuses the profile.
bool fitBenchWifi(WifiProfile &wifi);

// The WiFi tool as an operator uses it, on a connected device: open it, see
// the saved and nearby networks, join the workshop's network with its
// password, delete the old saved network, close the tool.
bool walkWifi(MainWindow *window, DeviceSimulator *device, Screenshots *screenshots,
              BoxResponder *boxes);

} // namespace walk
