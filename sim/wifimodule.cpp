/*
 * Simulates the ESP32's WiFi side. respond checks a request's length field, fixed header tail and
 * crc8 check byte, then sends it by its little-endian command to a live read, a stored read or a
 * single-entry write. Every reply frame passes through spoiled, so the profile's fault can damage
 * it. The methods share the profile, which also keeps what writes store, the connected flag, which
 * only boot and power-off change, and a reboot deadline that advance checks at each respond and
 * heartbeat call.
 */
#include "wifimodule.h"

#include "simcipher.h"

#include <QtEndian>

namespace {

// Bytes 0-1 hold the command, 2-3 the little-endian length of the whole frame and 4-6 the fixed
// tail.
constexpr int HeaderSize = 7;
// Header and check byte.
constexpr int FrameOverhead = HeaderSize + 1;
// Checked on every request at offsets 4 to 6, and written into every reply.
const QByteArray HeaderTail("\x00\x00\x01", 3);
// The only values the "P" and "R" keys accept; any other value is Refused.
const QByteArray PowerOn = QByteArrayLiteral("2");
const QByteArray PowerOff = QByteArrayLiteral("1");
const QByteArray RebootValue = QByteArrayLiteral("3");
// The only value a slot key accepts on a write, and it empties that slot.
const QByteArray ClearSlot = QByteArrayLiteral(";;4");
// Stands in for a stored password when the profile hides passwords.
const QByteArray HiddenPassword = QByteArrayLiteral("[password]");
const QByteArray IpLost = QByteArrayLiteral("ip_lost");

// First byte of a heartbeat, chosen in heartbeat from power and m_connected.
enum WifiState : quint8 { Off = 1, OnNotConnected = 2, Connected = 3 };

// Sixteen keys, 0x60 to 0x6F; key minus FirstSlot indexes nearby and saved.
bool isSlot(quint8 key)
{
    return key >= WifiModule::FirstSlot && key <= WifiModule::LastSlot;
}

// An entry is the key, one length byte holding the size's low 8 bits, then the value.
QByteArray entry(quint8 key, const QByteArray &value)
{
    return char(key) + QByteArray(1, char(quint8(value.size()))) + value;
}

} // namespace

const QByteArray &WifiModule::replyPrefix()
{
    static const QByteArray prefix = QByteArrayLiteral("VK_from_esp32:");
    return prefix;
}

// Empty frames, which a Silent fault leaves, are skipped so that no bare prefix goes out.
QByteArray WifiModule::onWire(const QList<QByteArray> &frames)
{
    QByteArray out;
    for (const QByteArray &frame : frames) {
        if (!frame.isEmpty())
            out += replyPrefix() + frame;
    }
    return out;
}

WifiModule::WifiModule(WifiProfile profile)
    : m_profile(std::move(profile))
{
    // The first boot decides whether the stored station is joined from the start.
    boot();
}

void WifiModule::setProfile(const WifiProfile &profile)
{
    // No boot here, so switching power on through a profile leaves the link down until the next
    // boot.
    m_profile = profile;
    // Without power there is no link, whatever the last boot found.
    if (!m_profile.powerOn)
        m_connected = false;
}

QList<QByteArray> WifiModule::respond(const QByteArray &request, qint64 nowMs)
{
    // Comes first, so a reboot whose time is up ends before the request is judged; while
    // rebooting, nothing is answered.
    advance(nowMs);
    if (m_rebooting || request.size() < FrameOverhead)
        return {};
    const auto *bytes = reinterpret_cast<const uchar *>(request.constData());
    // The length field must equal the real size: a frame with one data byte is 9 bytes long and
    // must say 9.
    if (qFromLittleEndian<quint16>(bytes + 2) != request.size() || request.mid(4, 3) != HeaderTail
        || simcipher::crc8(request.chopped(1)) != bytes[request.size() - 1]) {
        return {};
    }
    // Read as 16 bits, so byte 1 must be zero for a request to match any command.
    const quint16 code = qFromLittleEndian<quint16>(bytes);
    // Data lies between the 7-byte header and the check byte.
    const QByteArray data = request.mid(HeaderSize, request.size() - FrameOverhead);
    QList<QByteArray> frames;
    switch (code) {
    case ReadLive:
        frames = readLive(data);
        break;
    case ReadStored:
        frames = readStored(data);
        break;
    case Write:
        // The write's status travels as the single data byte of a Write frame.
        frames = {spoiled(frame(Write, QByteArray(1, char(write(data, nowMs)))))};
        break;
    default:
        break;
    }
    // A silent module acted all the same.
    frames.removeAll(QByteArray());
    return frames;
}

// Unknown keys are skipped; if not one known key was asked for, nothing is answered. With the
// power off, a slot-only read still gets a frame, with no entries.
QList<QByteArray> WifiModule::readLive(const QByteArray &keys) const
{
    QByteArray data;
    bool known = false;
    for (const char c : keys) {
        const auto key = quint8(c);
        if (isSlot(key)) {
            known = true;
            // A slot beyond the nearby list gives a default network with an empty SSID, so it is
            // left out.
            const WifiNetwork &network = m_profile.nearby.value(key - FirstSlot);
            // The radio is off: nothing is in reach.
            if (m_profile.powerOn && !network.ssid.isEmpty())
                data += entry(key, scanValue(network, key - FirstSlot));
        } else if (key == Station) {
            known = true;
            data += entry(key, ipStatus());
        } else if (key == Signal) {
            known = true;
            // Reads 0 dBm whenever the station is not joined.
            data += entry(key, QByteArray::number(m_connected ? m_profile.signalDbm : 0));
        }
    }
    if (!known)
        return {};
    return {spoiled(frame(ReadLive, data))};
}

// Flash answers whether the radio is on or not.
QList<QByteArray> WifiModule::readStored(const QByteArray &keys) const
{
    // Every requested slot gets an entry, a free one with an empty value, and passwords pass
    // through shown.
    QList<QByteArray> entries;
    for (const char c : keys) {
        const auto key = quint8(c);
        if (isSlot(key))
            entries << entry(key, shown(m_profile.saved.value(key - FirstSlot)));
        else if (key == Station)
            entries << entry(key, shown(m_profile.station));
    }
    // Clamped to 1..Slots; five entries at two a frame give frames of 2, 2 and 1.
    const int perFrame = qBound(1, m_profile.savedSlotsPerFrame, int(WifiProfile::Slots));
    QList<QByteArray> frames;
    for (qsizetype at = 0; at < entries.size(); at += perFrame)
        frames << spoiled(frame(ReadStored, entries.mid(at, perFrame).join()));
    return frames;
}

WifiModule::Status WifiModule::write(const QByteArray &data, qint64 nowMs)
{
    // Data must be exactly one entry: "P", length 1, "2" is 3 bytes, and its length byte equals 3
    // minus 2.
    if (data.size() < 2 || quint8(data.at(1)) != data.size() - 2)
        return Refused;
    const auto key = quint8(data.at(0));
    const QByteArray value = data.mid(2);
    if (key == Power) {
        if (value != PowerOn && value != PowerOff)
            return Refused;
        // Only a switch from off to on boots; switching on again keeps the present link.
        const bool wasOn = m_profile.powerOn;
        m_profile.powerOn = value == PowerOn;
        if (!m_profile.powerOn)
            m_connected = false;
        else if (!wasOn)
            boot();
        return Ok;
    }
    if (key == Station)
        return writeStation(value);
    if (key == Reboot) {
        if (value != RebootValue)
            return Refused;
        // The status goes out before the module goes down.
        m_rebooting = true;
        // A negative rebootMs counts as 0; the reboot ends at the first advance at or after this
        // time.
        m_rebootEndsMs = nowMs + qMax(0, m_profile.rebootMs);
        m_connected = false;
        ++m_rebootCount;
        return Ok;
    }
    if (isSlot(key)) {
        if (value != ClearSlot)
            return Refused;
        m_profile.saved[key - FirstSlot].clear();
        return Ok;
    }
    return UnknownKey;
}

// The station is stored and remembered in a saved slot (its own if the SSID
// has one already); the link follows at the next boot.
WifiModule::Status WifiModule::writeStation(const QByteArray &value)
{
    WifiStation station;
    if (!WifiStation::parse(value, station))
        return Refused;
    // The placeholder replaces the station without touching any saved slot.
    if (value == WifiStation::placeholder()) {
        m_profile.station = value;
        return Ok;
    }
    // A slot already holding the same SSID is reused before the first empty one is taken.
    qsizetype slot = -1;
    for (qsizetype i = 0; i < m_profile.saved.size() && slot < 0; ++i) {
        WifiStation saved;
        if (WifiStation::parse(m_profile.saved.at(i), saved) && saved.ssid == station.ssid)
            slot = i;
    }
    if (slot < 0)
        slot = m_profile.saved.indexOf(QByteArray());
    if (slot < 0)
        return SlotsFull;
    // Slot and station change together, only once a slot is found.
    m_profile.saved[slot] = value;
    m_profile.station = value;
    return Ok;
}

QByteArray WifiModule::setHeartbeat(bool on, qint64 nowMs)
{
    // Switching off returns no frame; switching on returns the state at once.
    m_heartbeat = on;
    return on ? heartbeat(nowMs) : QByteArray();
}

QByteArray WifiModule::heartbeat(qint64 nowMs)
{
    // Advances first, so heartbeats resume in the same call in which a reboot ends.
    advance(nowMs);
    if (!m_heartbeat || m_rebooting)
        return {};
    // 1 when off, 3 when joined, 2 when on but not joined.
    const quint8 state = !m_profile.powerOn ? Off : m_connected ? Connected : OnNotConnected;
    QByteArray data;
    data.append(char(state));
    // Power as the "P" key takes it: 2 on, 1 off.
    data.append(char(m_profile.powerOn ? 2 : 1));
    data.append(char(quint8(m_profile.bleState)));
    data.append(char(quint8(m_profile.transferState)));
    return spoiled(frame(Heartbeat, data));
}

void WifiModule::powerCycle()
{
    // Clears the reboot without counting it; the boot then uses the stored profile.
    m_heartbeat = false;
    m_rebooting = false;
    boot();
}

void WifiModule::advance(qint64 nowMs)
{
    if (m_rebooting && nowMs >= m_rebootEndsMs) {
        m_rebooting = false;
        boot();
    }
}

void WifiModule::boot()
{
    // Cleared first, so any early return leaves the module unjoined.
    m_connected = false;
    WifiStation station;
    if (!m_profile.powerOn || m_profile.station == WifiStation::placeholder()
        || !WifiStation::parse(m_profile.station, station)) {
        return;
    }
    // The first nearby network that joinsWith the station decides the link.
    for (const WifiNetwork &network : m_profile.nearby) {
        if (network.joinsWith(station)) {
            m_connected = true;
            return;
        }
    }
}

QByteArray WifiModule::ipStatus() const
{
    return m_connected ? m_profile.ipAddress.toUtf8() : IpLost;
}

// For 4 data bytes the total is 12, so bytes 2-3 are 0x0C 0x00; crc8 covers everything before the
// check byte.
QByteArray WifiModule::frame(quint8 command, const QByteArray &data) const
{
    QByteArray out;
    out.append(char(command)).append(char(m_profile.marker));
    const auto total = quint16(data.size() + FrameOverhead);
    out.append(char(total & 0xFF)).append(char(total >> 8));
    out.append(HeaderTail).append(data);
    out.append(char(simcipher::crc8(out)));
    return out;
}

// The SSID's length byte, then the SSID; five fixed bytes plus the slot number make the six BSSID
// bytes.
QByteArray WifiModule::scanValue(const WifiNetwork &network, int slot)
{
    const QByteArray ssid = network.ssid.toUtf8();
    QByteArray value;
    value.append(char(quint8(ssid.size())));
    value.append(ssid);
    // A made-up BSSID, distinct per slot, where the host reads nothing.
    value.append(QByteArray("\x02\x4b\x37\x31\x35", 5)).append(char(slot));
    value.append(char(quint8(network.level)));
    value.append(char(quint8(network.authMode)));
    value.append(char(6)); // the channel, also unread
    return value;
}

QByteArray WifiModule::shown(const QByteArray &text) const
{
    WifiStation station;
    // Text is left as it is unless hiding is on, it parses as a station and its password is not
    // empty.
    if (!m_profile.hidePasswords || !WifiStation::parse(text, station)
        || station.password.isEmpty()) {
        return text;
    }
    // The first and third ';' fields are kept around the hidden password.
    const QList<QByteArray> parts = text.split(';');
    return parts.at(0) + ';' + HiddenPassword + ';' + parts.at(2);
}

// Works on its own copy of the frame and returns the damaged copy.
QByteArray WifiModule::spoiled(QByteArray frame) const
{
    switch (m_profile.fault) {
    case WifiProfile::Fault::None:
        break;
    case WifiProfile::Fault::BadCrc:
        // Inverting the check byte always makes it differ from the real crc8.
        frame[frame.size() - 1] = char(~quint8(frame.at(frame.size() - 1)));
        break;
    case WifiProfile::Fault::Truncate:
        // Its length field still claims the whole frame.
        frame.truncate(qMax(qsizetype(4), frame.size() / 2));
        break;
    case WifiProfile::Fault::Silent:
        // respond then drops this empty frame, and onWire skips it.
        frame.clear();
        break;
    case WifiProfile::Fault::Marker:
        // Only the marker is wrong: the check byte matches what is sent.
        frame[1] = '\0';
        frame[frame.size() - 1] = char(simcipher::crc8(frame.chopped(1)));
        break;
    }
    return frame;
}
