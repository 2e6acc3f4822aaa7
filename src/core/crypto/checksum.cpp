#include "core/crypto/checksum.h"

#include <array>

namespace {

constexpr std::array<quint8, 256> makeCrc8Table()
{
    std::array<quint8, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80u) ? ((crc << 1) ^ 0x07u) : (crc << 1);
        table[i] = static_cast<quint8>(crc);
    }
    return table;
}

constexpr std::array<quint16, 256> makeCrc16ModbusTable()
{
    std::array<quint16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? ((crc >> 1) ^ 0xA001u) : (crc >> 1);
        table[i] = static_cast<quint16>(crc);
    }
    return table;
}

// Built at compile time so the tables are read-only and shared by every caller.
constexpr std::array<quint8, 256> kCrc8Table = makeCrc8Table();
constexpr std::array<quint16, 256> kCrc16ModbusTable = makeCrc16ModbusTable();

static_assert(kCrc8Table[1] == 0x07 && kCrc8Table[2] == 0x0E, "CRC-8 table layout");
static_assert(kCrc16ModbusTable[1] == 0xC0C1, "CRC-16/MODBUS table layout");

} // namespace

quint8 crc8(const quint8 *data, std::size_t length)
{
    quint8 crc = 0x00;
    if (!data)
        return crc;
    for (std::size_t i = 0; i < length; ++i)
        crc = kCrc8Table[crc ^ data[i]];
    return crc;
}

quint8 crc8(const QByteArray &data)
{
    return crc8(reinterpret_cast<const quint8 *>(data.constData()),
                static_cast<std::size_t>(data.size()));
}

quint16 crc16Modbus(const quint8 *data, qsizetype length)
{
    quint16 crc = 0xFFFF;
    if (!data || length < 1)
        return crc;
    for (qsizetype i = 0; i < length; ++i)
        crc = static_cast<quint16>((crc >> 8) ^ kCrc16ModbusTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

quint16 crc16ModbusTableEntry(quint8 index)
{
    return kCrc16ModbusTable[index];
}
