#pragma once

#include <QString>

// The device reports its firmware as "VK_M_K715_version1.2.3"; people see
// "1.2.3": everything after the first "version", or the whole text when
// there is none.
QString stripVersion(const QString &version);

// Whether the device's version reply names the same firmware as an image's
// version: word for word, or by the number after "version", or, for an image
// whose header was made up from the catalogue's number ("VK_M_K715_1.0.3"),
// by the text after "_M_K715_".
bool sameFirmwareVersion(const QString &reported, const QString &imageVersion);
