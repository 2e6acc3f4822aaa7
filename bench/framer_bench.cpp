// How fast the link reader takes the device's stream, against the wire: a
// K715 link carries at most 11,520 bytes a second each way.

#include "device/linkreader.h"

#include <QElapsedTimer>

#include <cstdio>

int main()
{
    constexpr double kWireBytesPerSecond = 11520.0;
    constexpr qsizetype kChunk = 64;

    // A mix of what the device sends: lines, JSON, ESP32 frames, camera
    // lines, and a run of bytes that waits for a terminator.
    QByteArray frame = QByteArrayLiteral("VK_from_esp32:") + QByteArray(40, 'f');
    frame[14 + 2] = 40;
    frame[14 + 3] = 0;
    const QByteArray mix = QByteArrayLiteral("VK_User\r\nVK_M_K715_version1.0.3\n")
                           + R"({"code":0,"data":{"deviceName":"K715","serialNumber":"1"}})" + frame
                           + "Camera connect:ok\r" + QByteArray(300, 'x') + "\r\n";
    QByteArray stream;
    while (stream.size() < 16 * 1024 * 1024)
        stream += mix;

    LinkReader reader;
    qsizetype messages = 0;
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < stream.size(); at += kChunk)
        messages += reader.feed(stream.mid(at, kChunk)).size();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double rate = stream.size() / seconds;
    std::printf("framer: %lld bytes in %.3f s (%lld pieces): %.0f times the wire rate\n",
                static_cast<long long>(stream.size()), seconds, static_cast<long long>(messages),
                rate / kWireBytesPerSecond);
    return 0;
}
