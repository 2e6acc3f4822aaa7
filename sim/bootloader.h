#pragma once

#include "commandparser.h"
#include "deviceprofile.h"
#include "devicereply.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The device's bootloader: identifies itself, takes an image in sectors,
// checks it and restarts into it. Pure, like the application firmware.
//
// Between "update_vkxx" and the last sector it reads by count: every byte is
// sector data, whatever it looks like.
class BootloaderFirmware
{
public:
    static constexpr int HeaderSize = 256;
    static constexpr int SectorSize = 2048;

    explicit BootloaderFirmware(DeviceProfile profile = {});

    const DeviceProfile &profile() const { return m_profile; }
    void setProfile(const DeviceProfile &profile) { m_profile = profile; }

    // Cuts the chunk into commands and sectors and answers each, in order.
    QList<Exchange> feed(const QByteArray &chunk);

    DeviceReply respond(const DeviceCommand &command);

    // Power-up: an unfinished transfer is gone (the received bytes stay
    // readable through image()).
    void reset();

    bool isReceiving() const { return m_receiving; }
    // Index of the sector being received, or to come.
    int sector() const { return m_sector; }
    // The bytes received since the last start command.
    QByteArray image() const { return m_image; }
    // The header version of the image accepted last, handed over once to
    // the restart that runs it.
    QString takeAcceptedVersion();

    // Length of sector index for an image of imageSize bytes, header
    // included: the header rides with the first 2048 body bytes. 0 past
    // the end.
    static int sectorLength(qint64 imageSize, int index);
    // The body's CRC-16/MODBUS against the header's crc field (big-endian,
    // offset 100).
    static bool checkImage(const QByteArray &image);
    // The header's version text (offset 64, 32 bytes, up to the first NUL).
    static QString imageVersion(const QByteArray &image);

private:
    DeviceReply onStart(const DeviceCommand &command);
    DeviceReply onSector(const DeviceCommand &command);
    DeviceReply onEnd();
    bool refuses(DeviceFault::Step step, int sector = -1) const;
    DeviceReply present(DeviceFault::Step step, const QByteArray &bytes,
                        DeviceReply::After after = DeviceReply::After::Nothing,
                        int sector = -1) const;

    DeviceProfile m_profile;
    CommandParser m_parser;

    bool m_receiving = false;
    qint64 m_imageSize = 0; // announced, header included
    int m_sector = 0;
    QByteArray m_sectorData;
    QByteArray m_image;
    QString m_acceptedVersion;
};
