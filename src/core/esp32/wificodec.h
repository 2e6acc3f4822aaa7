#pragma once

#include "core/esp32/wifiinfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The WiFi module's side of the ESP32 command frames: request bodies, reply
// frames, and the values inside them. Pure.
namespace wificodec {

enum Command : quint8 { ReadLive = 1, ReadStored = 2, Write = 4, Heartbeat = 0x20 };

enum Key : quint8 {
    Power = 0x50,   // "P": "2" on, "1" off
    Reboot = 0x52,  // "R": "3" reboots
    Station = 0x54, // "T": live, the IP or "ip_lost"; stored, a station text
    Signal = 0x55,  // "U": live, dBm in decimal
    FirstSlot = 0x60,
    LastSlot = 0x6F,
};

inline constexpr quint8 MarkerA = 0xAA;
inline constexpr quint8 MarkerB = 0xBB;
// A value's length travels in one byte.
inline constexpr int MaxValueLength = 255;
// What a station text leaves for its SSID and password together, beside the
// two separators and the one-digit mode.
inline constexpr int MaxNetworkBytes = MaxValueLength - 3;
inline constexpr int HeaderLength = 7;
// The WiFi state a heartbeat reports first.
enum WifiState : int { StateOff = 1, StateOn = 2, StateConnected = 3 };
// The network name of the placeholder station, which names no network.
inline constexpr char PlaceholderSsid[] = "default";

bool isSlotKey(quint8 key);
// The sixteen slot keys, in order.
QByteArray slotKeys();

// One written entry: key, length, value. Empty when the value is too long
// for its length byte.
QByteArray writeEntry(quint8 key, const QByteArray &value);

// "SSID;password;mode", UTF-8.
QByteArray stationText(const QString &ssid, const QString &password, int authMode);

// What keeps a network from travelling as a station text: the module splits
// the text at ";", and the whole text must fit one value.
enum class StationCheck { Ok, Separator, TooLong };
StationCheck checkStation(const QString &ssid, const QString &password);

// A reply frame (without its "VK_from_esp32:" prefix), once its length and
// check byte hold.
struct Reply
{
    quint8 command = 0;
    quint8 marker = 0;
    QByteArray data; // between the header and the check byte
};
std::optional<Reply> parseReply(const QByteArray &frame);

// The entries of a reply's data: key, length, value, ... up to the first
// that does not fit.
struct Entry
{
    quint8 key = 0;
    QByteArray value;
};
QList<Entry> entries(const QByteArray &data);

// A slot's scan result; nothing for an empty slot or an SSID that does not
// fit its entry. Fields cut off at the end read 0.
std::optional<WifiInfo> scanResult(quint8 slot, const QByteArray &value);

// A slot's saved network; nothing when its name is empty.
std::optional<WifiInfo> savedNetwork(quint8 slot, const QByteArray &value);

// Puts a network into a list of one network per slot: one from a slot already
// listed takes its place. A reply may name a slot twice, and the replies of a
// read add up, but a list never holds more than the sixteen slots.
void putBySlot(QList<WifiInfo> &list, const WifiInfo &info);

// An IP status that reports an address: at least three dots.
bool isAddress(const QString &status);

} // namespace wificodec
