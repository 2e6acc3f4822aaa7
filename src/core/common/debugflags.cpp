#include "core/common/debugflags.h"

bool debugLogEnabled = false;
bool debugModeEnabled = false;
