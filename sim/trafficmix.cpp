#include "trafficmix.h"

#include "jsontext.h"

#include <numeric>

namespace {

const QByteArray LineEnd = QByteArrayLiteral("\r\n");

// How often each kind comes, out of the sum: mostly messages, some noise.
constexpr std::array<int, TrafficMix::KindCount> Weights = {
    2, // Noise
    4, // Json
    2, // CameraReply
    1, // CameraLine
    3, // Heartbeat
    2, // Signal
};

constexpr int MaxNoise = 48;

} // namespace

qint64 TrafficMix::Counts::legitimate() const
{
    return std::accumulate(messages.begin() + 1, messages.end(), qint64(0));
}

QByteArray TrafficMix::cameraReplyText(qint64 n)
{
    return "Act ok " + QByteArray::number(n);
}

TrafficMix::TrafficMix(quint32 seed)
    : m_random(seed)
{
}

QByteArray TrafficMix::next()
{
    const int total = std::accumulate(Weights.begin(), Weights.end(), 0);
    int pick = std::uniform_int_distribution<int>(0, total - 1)(m_random);
    int kind = 0;
    while (pick >= Weights[size_t(kind)])
        pick -= Weights[size_t(kind++)];

    QByteArray out;
    if (kind == Noise) {
        out = noise();
        ++m_counts.messages[Noise];
        // Ended by its own line end, or cut short by a frame's marker.
        if (std::uniform_int_distribution<int>(0, 1)(m_random) == 0)
            out += LineEnd;
        else
            out += message(std::uniform_int_distribution<int>(0, 1)(m_random) ? Heartbeat : Signal);
    } else {
        out = message(Kind(kind));
    }
    m_counts.bytes += out.size();
    return out;
}

QByteArray TrafficMix::message(Kind kind)
{
    const qint64 n = m_counts.messages[kind]++;
    switch (kind) {
    case Json: {
        const QByteArray data = jsontext::object({
            {"deviceName", jsontext::string(QStringLiteral("K715"))},
            {"serialNumber", jsontext::string(QStringLiteral("K715-%1").arg(n))},
        });
        return jsontext::object({{"code", "0"}, {"seq", QByteArray::number(n)}, {"data", data}})
            + LineEnd;
    }
    case CameraReply:
        return jsontext::object({{"msg", '"' + cameraReplyText(n) + '"'}}) + LineEnd;
    case CameraLine:
        return (n % 2 ? "Camera disconnect:ok" : "Camera connect:ok") + LineEnd;
    case Heartbeat:
    case Signal:
        return WifiModule::onWire({frame(kind)});
    case Noise:
    case KindCount:
        break;
    }
    return {};
}

// The frame carrying the number just counted for its kind.
QByteArray TrafficMix::frame(Kind kind)
{
    const qint64 n = m_counts.messages[kind] - 1;
    if (kind == Heartbeat) {
        const QByteArray state{"\x03\x02\x00", 3};
        return m_module.frame(WifiModule::Heartbeat, state + char(quint8(heartbeatMark(n))));
    }
    const QByteArray dbm = QByteArray::number(signalDbm(n));
    return m_module.frame(WifiModule::ReadLive,
                        char(WifiModule::Signal) + QByteArray(1, char(dbm.size())) + dbm);
}

// Line noise: any byte but CR, LF and braces, starting outside ASCII so that
// it never reads as the start of a message.
QByteArray TrafficMix::noise()
{
    const int length = std::uniform_int_distribution<int>(1, MaxNoise)(m_random);
    std::uniform_int_distribution<int> byte(1, 255);
    QByteArray out;
    out.reserve(length);
    out += char(std::uniform_int_distribution<int>(0x80, 0xff)(m_random));
    while (out.size() < length) {
        const char c = char(byte(m_random));
        if (c != '\r' && c != '\n' && c != '{' && c != '}')
            out += c;
    }
    return out;
}
