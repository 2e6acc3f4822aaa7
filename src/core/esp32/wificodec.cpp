/*
 * Encodes and decodes the module's WiFi traffic without state. writeEntry and stationText build
 * request values. parseReply accepts a reply frame only when its length field and crc8 hold.
 * entries splits reply data into key-length-value entries, and scanResult and savedNetwork read
 * one slot's value into a WifiInfo. byteAt reads past the end as 0, so the readers accept short
 * input. putBySlot and isAddress serve the manager's bookkeeping.
 */
#include "core/esp32/wificodec.h"

#include "core/crypto/checksum.h"

namespace wificodec {

namespace {

quint8 byteAt(const QByteArray &bytes, qsizetype index)
{
    // An out-of-range index reads 0 instead of failing, which lets callers index past short data.
    return index < bytes.size() ? quint8(bytes.at(index)) : 0;
}

} // namespace

bool isSlotKey(quint8 key)
{
    return key >= FirstSlot && key <= LastSlot;
}

QByteArray slotKeys()
{
    QByteArray keys;
    for (int key = FirstSlot; key <= LastSlot; ++key)
        keys.append(char(key));
    return keys;
}

QByteArray writeEntry(quint8 key, const QByteArray &value)
{
    // A value of 256 bytes or more would wrap its length byte (256 reads as 0), so it yields an
    // empty entry instead.
    if (value.size() > MaxValueLength)
        return {};
    QByteArray entry;
    entry.append(char(key));
    entry.append(char(value.size()));
    entry.append(value);
    return entry;
}

QByteArray stationText(const QString &ssid, const QString &password, int authMode)
{
    return (ssid + QLatin1Char(';') + password + QLatin1Char(';') + QString::number(authMode))
        .toUtf8();
}

StationCheck checkStation(const QString &ssid, const QString &password)
{
    if (ssid.contains(QLatin1Char(';')) || password.contains(QLatin1Char(';')))
        return StationCheck::Separator;
    // Bytes are counted, not characters. Example: an 8-byte SSID with a 250-byte password totals
    // 258, which is over the 252 allowed, so the result is TooLong.
    if (ssid.toUtf8().size() + password.toUtf8().size() > MaxNetworkBytes)
        return StationCheck::TooLong;
    return StationCheck::Ok;
}

std::optional<Reply> parseReply(const QByteArray &frame)
{
    if (frame.size() < HeaderLength + 1)
        return std::nullopt;
    // Bytes 2 and 3 hold the length, little-endian, counting the whole frame through its check
    // byte; bytes after that length are ignored.
    const qsizetype length = byteAt(frame, 2) | byteAt(frame, 3) << 8;
    if (length > frame.size() || length < HeaderLength + 1)
        return std::nullopt;
    // Example: length 10 computes crc8 over bytes 0 to 8, compares it with byte 9, and the data is
    // bytes 7 and 8.
    const quint8 check =
        crc8(reinterpret_cast<const quint8 *>(frame.constData()), std::size_t(length - 1));
    if (byteAt(frame, length - 1) != check)
        return std::nullopt;
    Reply reply;
    reply.command = byteAt(frame, 0);
    reply.marker = byteAt(frame, 1);
    reply.data = frame.mid(HeaderLength, length - HeaderLength - 1);
    return reply;
}

QList<Entry> entries(const QByteArray &data)
{
    QList<Entry> list;
    // The walk stops at a lone trailing byte or at an entry whose length runs past the end; the
    // entries already read are kept.
    for (qsizetype pos = 0; pos + 2 <= data.size();) {
        const quint8 key = byteAt(data, pos);
        const qsizetype length = byteAt(data, pos + 1);
        if (pos + 2 + length > data.size())
            break;
        list.append({key, data.mid(pos + 2, length)});
        pos += 2 + length;
    }
    return list;
}

std::optional<WifiInfo> scanResult(quint8 slot, const QByteArray &value)
{
    // Layout read here: a length byte, the SSID, then the level at n+7 and the mode at n+8,
    // skipping the six bytes in between.
    const qsizetype n = byteAt(value, 0);
    // Example: n = 4 needs at least 5 bytes. A 5-byte value passes, and its level and mode read 0
    // through byteAt.
    if (n == 0 || 1 + n > value.size())
        return std::nullopt;
    WifiInfo info;
    info.ssid = QString::fromUtf8(value.mid(1, n));
    info.level = byteAt(value, n + 7);
    info.authMode = byteAt(value, n + 8);
    info.slot = slot;
    return info;
}

std::optional<WifiInfo> savedNetwork(quint8 slot, const QByteArray &value)
{
    // split always yields at least one part, so parts.at(0) exists even for an empty value. A
    // missing password or mode keeps its default.
    const QStringList parts = QString::fromUtf8(value).split(QLatin1Char(';'));
    if (parts.at(0).isEmpty())
        return std::nullopt;
    WifiInfo info;
    info.ssid = parts.at(0);
    if (parts.size() > 1)
        info.password = parts.at(1);
    if (parts.size() > 2)
        info.authMode = parts.at(2).toInt();
    info.slot = slot;
    return info;
}

void putBySlot(QList<WifiInfo> &list, const WifiInfo &info)
{
    // A linear search: the list keeps the order in which slots first appeared.
    for (WifiInfo &listed : list) {
        if (listed.slot == info.slot) {
            listed = info;
            return;
        }
    }
    list.append(info);
}

bool isAddress(const QString &status)
{
    return status.count(QLatin1Char('.')) >= 3;
}

} // namespace wificodec
