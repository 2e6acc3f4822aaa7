#pragma once

#include "wifimodule.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <random>

// What a busy K715 sends unasked, piece after piece: JSON replies, camera
// replies and camera status lines, ESP32 frames (WiFi heartbeats and signal
// readings) and line noise. Pure and seeded, so that a run can be repeated.
//
// Every legitimate message carries a running number where its format leaves
// room for one, so that a reader can tell a lost message from a late one:
// - Json: {"code":"0","seq":N,"data":{...}} (a device information reply),
// - CameraReply: {"msg":"Act ok N"},
// - CameraLine: "Camera connect:ok" or "Camera disconnect:ok" by turns,
// - Heartbeat: an ESP32 heartbeat frame whose last state byte is N mod 256,
// - Signal: an ESP32 live reading of the signal, -(30 + N mod 60) dBm.
// Noise never holds CR, LF or a brace, and is always ended: by CR LF, or by
// an ESP32 frame right behind it (counted with the rest), as a line that
// caught a glitch would be; noise glued to the front of a line would take
// that line with it on any link.
class TrafficMix
{
public:
    enum Kind { Noise, Json, CameraReply, CameraLine, Heartbeat, Signal, KindCount };

    struct Counts
    {
        std::array<qint64, KindCount> messages{};
        qint64 bytes = 0;

        // Every message but noise.
        qint64 legitimate() const;
    };

    explicit TrafficMix(quint32 seed = 1);

    // The next piece as it goes on the wire: one message, or noise and what
    // ends it.
    QByteArray next();

    const Counts &counts() const { return m_counts; }

    // The ESP32 heartbeat state byte and the signal reading carrying number n.
    static int heartbeatMark(qint64 n) { return int(n % 256); }
    static int signalDbm(qint64 n) { return -(30 + int(n % 60)); }
    static QByteArray cameraReplyText(qint64 n);

private:
    QByteArray message(Kind kind);
    QByteArray frame(Kind kind);
    QByteArray noise();

    std::mt19937 m_random;
    WifiModule m_module; // builds the frames
    Counts m_counts;
};
