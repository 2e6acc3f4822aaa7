#pragma once

#include <QString>

// The device reports its firmware as "VK_M_K715_version1.2.3"; people see
// "1.2.3": everything after the first "version", or the whole text when
// there is none.
QString stripVersion(const QString &version);

// A firmware version read by its parts: the device type in front ("VK",
// "RQ"; empty when the text names none) and the dotted number at the end,
// whatever word introduces it ("V1.2.0", "v1.2.0", "version1.2.0",
// "Version1.2.0", "_1.2.0" all give 1.2.0). The number is empty when the
// text ends in none.
struct FirmwareVersion
{
    QString type;
    QString number;
};
FirmwareVersion parseFirmwareVersion(const QString &text);

// Whether the device's version reply names the same firmware as an image's
// header: the same number (compared as numbers, "1.2" = "1.2.0" = "01.2.0"),
// and no conflicting type.
bool sameFirmwareVersion(const QString &reported, const QString &imageVersion);

// The type of an image that does not fit the device, or empty when it fits:
// the type recorded when the image was downloaded, then the one its header
// names, each against the device's. An unknown type contradicts nothing.
QString firmwareTypeConflict(const QString &deviceType, const QString &recordedType,
                             const QString &imageVersion);
