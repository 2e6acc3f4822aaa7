/*
 * Two process-wide switches, both off until something sets them.
 */
#include "app/debugflags.h"

bool debugLogEnabled = false;
bool debugModeEnabled = false;
