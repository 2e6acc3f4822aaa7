#pragma once

#include "deviceprofile.h"

#include <QByteArray>
#include <QList>

// The ESP32's WiFi side, as the host reaches it through "VK_to_esp32:"
// command frames. Pure: hand it a request frame and the time, get its reply
// frames. The time only matters to a reboot, which keeps the module deaf
// until the profile's rebootMs have passed.
//
// Replies repeat the command in byte 0 and carry the profile's marker in
// byte 1; the rest is laid out as a request: length, 00 00 01, data, crc8.
// - Read live (1): one frame. Slot keys give the scan result of each
//   occupied slot (empty slots are left out: a scan lists what it found),
//   "T" the address or "ip_lost", "U" the signal in dBm.
// - Read stored (2): "T" gives the stored station; slot keys give every
//   requested slot, a free one with length 0, so that the last frame shows
//   the list is complete. Up to savedSlotsPerFrame entries a frame.
// - Write (4): one status byte, Ok or one of the refusals below.
// Anything it cannot read (bad length, header or check byte, unknown
// command, reads of no known key) goes unanswered.
//
// Whether the station is joined is decided when the module boots: at
// construction, at a power cycle, at the end of a reboot and when its WiFi
// is switched on. It joins when its WiFi is on, a station is stored and a
// nearby network of that SSID takes its password and its mode.
class WifiModule
{
public:
    enum Command : quint8 { ReadLive = 1, ReadStored = 2, Write = 4, Heartbeat = 0x20 };
    enum Key : quint8 {
        Power = 0x50,   // "P": "2" on, "1" off
        Reboot = 0x52,  // "R": "3"
        Station = 0x54, // "T"
        Signal = 0x55,  // "U"
        FirstSlot = 0x60,
        LastSlot = 0x6F,
    };
    enum Status : quint8 {
        Ok = 0,
        Refused = 1,    // not one entry, or a value the key does not take
        UnknownKey = 3, // nothing to write under that key
        SlotsFull = 4,  // a new network and no free slot: nothing stored
    };

    // "VK_from_esp32:", in front of each frame on the link.
    static const QByteArray &replyPrefix();
    // The frames as they go out on the link.
    static QByteArray onWire(const QList<QByteArray> &frames);

    explicit WifiModule(WifiProfile profile = {});

    // Also holds what the module stored: the station, the saved networks and
    // its power.
    const WifiProfile &profile() const { return m_profile; }
    // Takes the profile as it is; whether the station is joined is decided
    // at the next boot.
    void setProfile(const WifiProfile &profile);

    // A request frame without "VK_to_esp32:" and CR LF; the reply frames
    // without "VK_from_esp32:", spoiled as the profile's fault says.
    QList<QByteArray> respond(const QByteArray &request, qint64 nowMs);

    // "VK_wifi_hb:on" / "VK_wifi_hb:off". Switching on reports the state at
    // once (the frame returned) and then every heartbeatMs.
    QByteArray setHeartbeat(bool on, qint64 nowMs);
    bool isHeartbeatOn() const { return m_heartbeat; }
    // The frame due at a heartbeat tick: none while off or rebooting.
    QByteArray heartbeat(qint64 nowMs);

    // The device lost power: heartbeats stop, a reboot under way is over and
    // the module boots with what it stored.
    void powerCycle();
    // Brings the clock forward: a reboot whose time is up ends.
    void advance(qint64 nowMs);

    bool isPowerOn() const { return m_profile.powerOn; }
    const QByteArray &station() const { return m_profile.station; }
    const QList<QByteArray> &saved() const { return m_profile.saved; }
    bool isRebooting() const { return m_rebooting; }
    int rebootCount() const { return m_rebootCount; }
    bool isConnected() const { return m_connected; }
    // What a live read of "T" answers: the address or "ip_lost".
    QByteArray ipStatus() const;

    // A reply frame as the module builds it, before any fault.
    QByteArray frame(quint8 command, const QByteArray &data) const;
    // Scan-result value: n, SSID, six unused bytes, level, mode, one unused.
    static QByteArray scanValue(const WifiNetwork &network, int slot);

private:
    struct Entry
    {
        quint8 key;
        QByteArray value;
    };

    QList<QByteArray> readLive(const QByteArray &keys) const;
    QList<QByteArray> readStored(const QByteArray &keys) const;
    Status write(const QByteArray &data, qint64 nowMs);
    Status writeStation(const QByteArray &value);
    QByteArray heartbeatFrame() const;
    QByteArray shown(const QByteArray &station) const;
    QByteArray spoiled(QByteArray frame) const;
    void boot();

    WifiProfile m_profile;
    bool m_connected = false;
    bool m_heartbeat = false;
    bool m_rebooting = false;
    qint64 m_rebootEndsMs = 0;
    int m_rebootCount = 0;
};
