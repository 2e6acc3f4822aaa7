#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>

// CRC-8/SMBUS (poly 0x07, init 0x00, no reflection, no final XOR).
// Closes every binary frame exchanged with the ESP32 module.
quint8 crc8(const quint8 *data, std::size_t length);
quint8 crc8(const QByteArray &data);

// CRC-16/MODBUS (reflected poly 0xA001, init 0xFFFF, no final XOR).
// A length below 1 gives the initial value 0xFFFF.
quint16 crc16Modbus(const quint8 *data, qsizetype length);

// Entry x of the CRC-16/MODBUS lookup table; the scrambler reads its low bytes.
quint16 crc16ModbusTableEntry(quint8 index);
