#pragma once

#include <QString>

// The device reports its firmware as "VK_M_K715_version1.2.3"; people see
// "1.2.3": everything after the first "version", or the whole text when
// there is none.
QString stripVersion(const QString &version);
