#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One network as the WiFi module reports it: a scan result or a saved
// network.
struct WifiInfo
{
    QString ssid;
    QString password; // saved networks only; the module may send a placeholder
    int authMode = 0;
    int level = 0; // scan results only
    int slot = 0;  // the slot key (0x60 to 0x6F) it came from

    bool operator==(const WifiInfo &other) const
    {
        return ssid == other.ssid && password == other.password && authMode == other.authMode
            && level == other.level && slot == other.slot;
    }
};

Q_DECLARE_METATYPE(WifiInfo)
Q_DECLARE_METATYPE(QList<WifiInfo>)
