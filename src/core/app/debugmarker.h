#pragma once

#include <QString>

// A marker file beside the executable switches on the hidden diagnostics for
// one run: its presence turns on the diagnostic log lines, and a content that
// deciphers to the running version also turns on the debug-mode functions.

// Hides the ".temp" folder, probes the marker and sets the debug flags.
void initDebugMode();
// Destroys the marker and clears both flags.
void cleanupDebugMode();

QString tempDirPath();
QString debugMarkerPath();
