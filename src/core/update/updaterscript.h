#pragma once

#include <QString>

#include <optional>

// The batch script that replaces the installation once the application has
// quit: it waits for the program to end, unpacks the package over its
// folder, starts it again and removes the package and itself.
namespace updaterscript {

struct Paths
{
    QString executable; // the program to wait for and start again
    QString package;    // the downloaded archive
    QString appDir;     // where it is unpacked
};

// The script text, lines ended by CR LF. Each path goes into its context
// quoted soundly: "%" doubled for cmd, "'" (and its typographic forms)
// doubled inside PowerShell's single quotes, and a literal path for
// Expand-Archive when the name holds wildcard brackets. An ordinary path is
// written as it stands. Forward slashes become backslashes.
//
// Nothing when a path cannot be quoted at all: a double quote or a control
// character (a line break would start a command of its own).
std::optional<QString> compose(const Paths &paths);

} // namespace updaterscript
