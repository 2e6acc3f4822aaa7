#pragma once

class MainWindow;
class ReleaseServer;

namespace walk {
class BoxResponder;
class Screenshots;

// The release repository as the demo starts with it: the running version is
// the latest, so that the check a few seconds after start asks nothing.
void publishRunningVersion(ReleaseServer *server);

// The application's own update as an operator meets it: a newer release
// appears, Check Update asks with its notes, Yes brings the package down
// (checked against its published digest) and writes the updater script;
// then the title bar's "Update log" shows the changelog.
bool walkUpdate(MainWindow *window, ReleaseServer *server, Screenshots *screenshots,
                BoxResponder *boxes);

} // namespace walk
