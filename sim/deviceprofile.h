#pragma once

#include <QByteArray>
#include <QString>

// What one simulated K715 says about itself.
struct DeviceProfile
{
    QString identityType = QStringLiteral("VK"); // "VK" or "RQ"
    QString serial = QStringLiteral("000123");
    // The 96-bit CPU identifier, sent as is; the default holds bytes that a
    // line-editing tty would mangle (NUL, CR, LF, 0xFF).
    QByteArray cpuId = QByteArray::fromHex("0d0a00ff3a1b2c3d4e5f6071");
    QString deviceName = QStringLiteral("K715");
    QString softVersion = QStringLiteral("1.0.3");
    QString hardVersion = QStringLiteral("1.0");
    // Empty: "<type>_M_K715_version<softVersion>".
    QString versionLine;
    // Empty: the serial.
    QString serialNumber;

    QString usbSerialNumber() const { return QStringLiteral("NORV_K715_") + serial; }
    QString identityWord() const { return identityType + QStringLiteral("_User"); }
    QString effectiveVersionLine() const
    {
        return versionLine.isEmpty()
            ? identityType + QStringLiteral("_M_K715_version") + softVersion
            : versionLine;
    }
    QString effectiveSerialNumber() const { return serialNumber.isEmpty() ? serial : serialNumber; }
};
