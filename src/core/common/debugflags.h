#pragma once

// Process-wide switches set from the debug marker at start-up and cleared on
// the way out; read freely in between.
extern bool debugLogEnabled;  // diagnostic lines in the operator's log
extern bool debugModeEnabled; // local firmware image files may be chosen
