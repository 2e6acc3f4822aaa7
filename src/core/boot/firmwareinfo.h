#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// What an image's header says, and how large the image was when it was taken
// in. Travels in signals between the boot protocol and the firmware workflow.
struct FirmwareInfo
{
    QString logo;
    QString type;
    QString version;
    quint32 binSize = 0;
    qint32 fileSize = 0; // the whole image, header included
    quint16 crc = 0;
};

Q_DECLARE_METATYPE(FirmwareInfo)
