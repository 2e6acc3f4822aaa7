/*
 * Cuts a byte stream into device commands under the application or the bootloader grammar. Bytes
 * collect in m_buffer, with m_pos at the first unconsumed one; next calls cut repeatedly, which
 * tries each form the grammar enables at m_pos and returns Command, Skip or Wait. Bytes that no
 * form can start build up in m_skipped and go out as one Skipped command, either before the next
 * real command or when the buffer runs out. The envelope scan keeps its progress (m_scanned,
 * m_depth, string state) between chunks, and advance resets it each time m_pos moves. take reads
 * raw bytes by count and may only be called with no skipped bytes pending.
 */
#include "commandparser.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <cstring>

namespace {

// Only objects that begin with exactly this text are scanned as envelopes.
const QByteArray EnvelopeStart = QByteArrayLiteral("{\"cmd\":");
const QByteArray LineEnd = QByteArrayLiteral("\r\n");
const QByteArray CameraLinkHeader = QByteArrayLiteral("JKhhKJJI");
const QByteArray CameraMarker = QByteArrayLiteral("Camera:");
const QByteArray BootStartHead = QByteArrayLiteral("0x");
// Fixed text that must end a boot start command.
const QByteArray BootStartTail = QByteArrayLiteral("_M_K715_version0.99");
const QByteArray Esp32Prefix = QByteArrayLiteral("VK_to_esp32:");
// Code (2), length (2), 00 00 01 before the body.
constexpr int Esp32Header = 7;

// ASCII only, either case; nothing else counts as a hex digit.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The envelope the application sends: an integer "cmd" and an object "data".
bool readEnvelope(const QByteArray &json, int &cmd, QJsonObject &data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject object = doc.object();
    const QJsonValue cmdValue = object.value(QLatin1String("cmd"));
    const QJsonValue dataValue = object.value(QLatin1String("data"));
    // cmd must be a JSON number and data an object: "cmd":"1001" or a missing data field fails.
    if (!cmdValue.isDouble() || !dataValue.isObject())
        return false;
    const double number = cmdValue.toDouble();
    // Fractions and values beyond int fail: 1001.5 and 3e9 are refused. The bound is symmetric, so
    // -2147483648 is refused too.
    if (std::trunc(number) != number || std::fabs(number) > 2147483647.0)
        return false;
    cmd = static_cast<int>(number);
    data = dataValue.toObject();
    return true;
}

} // namespace

// No boot start form: a "0x..." start command cut under this grammar comes out as skipped bytes.
CommandParser::Grammar CommandParser::applicationGrammar()
{
    Grammar grammar;
    grammar.words = {QByteArrayLiteral("VK_Dev_ID"),     QByteArrayLiteral("VK_identity"),
                     QByteArrayLiteral("VK_version"),    QByteArrayLiteral("VK_reboot"),
                     QByteArrayLiteral("VK_wifi_hb:on"), QByteArrayLiteral("VK_wifi_hb:off")};
    grammar.envelopes = true;
    grammar.camera = true;
    grammar.esp32 = true;
    return grammar;
}

// Envelopes, camera forms and ESP32 frames are all off, so their bytes come out as skipped bytes
// here.
CommandParser::Grammar CommandParser::bootloaderGrammar()
{
    Grammar grammar;
    grammar.words = {QByteArrayLiteral("VK_Dev_ID"), QByteArrayLiteral("VK_identity"),
                     QByteArrayLiteral("VK_version"), QByteArrayLiteral("VK_end")};
    grammar.bootStart = true;
    return grammar;
}

CommandParser::CommandParser(Grammar grammar)
    : m_grammar(std::move(grammar))
{
}

QList<DeviceCommand> CommandParser::feed(const QByteArray &chunk)
{
    QList<DeviceCommand> out;
    append(chunk);
    DeviceCommand command;
    // Runs until next returns false, so the skipped bytes still pending at the end of the buffer
    // are included.
    while (next(command))
        out.append(command);
    return out;
}

void CommandParser::append(const QByteArray &chunk)
{
    // Drop what is consumed once per chunk rather than once per command.
    if (m_pos > 0) {
        // m_scanned counts from m_pos, so an envelope scan in progress stays valid after this
        // shift.
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(chunk);
}

bool CommandParser::next(DeviceCommand &out)
{
    while (m_pos < m_buffer.size()) {
        DeviceCommand command;
        int length = 0;
        const Cut result = cut(command, length);
        // A form at m_pos needs more bytes; nothing is consumed until they come.
        if (result == Cut::Wait)
            break;
        if (result == Cut::Skip) {
            skip(length);
            continue;
        }
        // Skipped bytes go out first; the command is cut again on the next call.
        if (!m_skipped.isEmpty()) {
            out = takeSkipped();
            return true;
        }
        out = command;
        advance(length);
        return true;
    }
    // Also reached on Wait, so skipped bytes are not held back behind a half-received command.
    if (m_skipped.isEmpty())
        return false;
    out = takeSkipped();
    return true;
}

QByteArray CommandParser::take(int maxBytes)
{
    Q_ASSERT(m_skipped.isEmpty());
    // Returns fewer bytes when the buffer runs short, and none for a zero or negative count.
    const int count = qMin(maxBytes, int(m_buffer.size()) - m_pos);
    if (count <= 0)
        return {};
    const QByteArray out = m_buffer.mid(m_pos, count);
    // advance also clears the envelope scan, which belonged to the old position.
    advance(count);
    return out;
}

QByteArray CommandParser::pending() const
{
    // The unconsumed bytes; skipped bytes not yet handed out are not in them.
    return m_buffer.mid(m_pos);
}

void CommandParser::reset()
{
    m_buffer.clear();
    m_pos = 0;
    m_skipped.clear();
    m_scanned = 0;
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
}

// The forms cannot be confused: by their second byte at the latest, at most
// one of them still matches. So the first complete match wins, and any
// match that needs more bytes holds the stream.
CommandParser::Cut CommandParser::cut(DeviceCommand &command, int &length)
{
    // Set when any form could still match; it turns into Wait only if no form completes first.
    bool needMore = false;
    const auto consider = [&needMore](Match match) {
        if (match == Match::NeedMore)
            needMore = true;
        return match == Match::Complete;
    };

    // An envelope is only tried when the byte at m_pos is '{'.
    if (m_grammar.envelopes && m_buffer.at(m_pos) == '{') {
        bool wellFormed = false;
        if (consider(matchEnvelope(length, wellFormed))) {
            command.bytes = m_buffer.mid(m_pos, length);
            // A closed object that is not a usable envelope goes as a whole,
            // so text inside its strings is never taken for commands.
            if (!wellFormed
                || !readEnvelope(command.bytes.chopped(LineEnd.size()), command.jsonCmd,
                                 command.jsonData)) {
                return Cut::Skip;
            }
            command.kind = DeviceCommand::Kind::Json;
            return Cut::Command;
        }
    }
    if (consider(matchWord(length))) {
        command.kind = DeviceCommand::Kind::Text;
        command.bytes = m_buffer.mid(m_pos, length);
        return Cut::Command;
    }
    if (m_grammar.camera) {
        if (consider(matchCameraLink(length))) {
            command.kind = DeviceCommand::Kind::CameraLink;
            command.bytes = m_buffer.mid(m_pos, length);
            command.payload = command.bytes.mid(CameraLinkHeader.size());
            return Cut::Command;
        }
        if (consider(matchCameraFrame(length))) {
            command.kind = DeviceCommand::Kind::CameraFrame;
            command.bytes = m_buffer.mid(m_pos, length);
            // Four length bytes and the seven-byte "Camera:" marker come first, so byte 11 is the
            // frame type.
            command.frameType = static_cast<unsigned char>(command.bytes.at(11));
            command.payload = command.bytes.mid(MinCameraFrame);
            return Cut::Command;
        }
    }
    if (m_grammar.esp32) {
        bool terminated = false;
        if (consider(matchEsp32Frame(length, terminated))) {
            command.bytes = m_buffer.mid(m_pos, length);
            // A frame without its CR LF goes as a whole, so that bytes of its
            // body are never taken for commands.
            if (!terminated)
                return Cut::Skip;
            command.kind = DeviceCommand::Kind::Esp32Frame;
            // The payload is the frame between the prefix and the CR LF.
            command.payload = command.bytes.mid(Esp32Prefix.size(),
                                                length - Esp32Prefix.size() - LineEnd.size());
            return Cut::Command;
        }
    }
    if (m_grammar.bootStart) {
        int typeEnd = 0;
        if (consider(matchBootStart(length, typeEnd))) {
            command.kind = DeviceCommand::Kind::BootStart;
            command.bytes = m_buffer.mid(m_pos, length);
            // The eight hex digits after "0x" give the body size: "0x00001000" gives 4096.
            command.imageSize = command.bytes.mid(2, 8).toUInt(nullptr, 16);
            // The type word runs from offset 10 to typeEnd and may be empty.
            command.payload = command.bytes.mid(10, typeEnd - 10);
            return Cut::Command;
        }
    }
    if (needMore)
        return Cut::Wait;
    // Nothing can start here: one byte goes to m_skipped, and every form is tried again at the
    // next byte.
    length = 1;
    return Cut::Skip;
}

CommandParser::Match CommandParser::matchWord(int &length) const
{
    const int available = m_buffer.size() - m_pos;
    const char *at = m_buffer.constData() + m_pos;
    bool partial = false;
    for (const QByteArray &word : m_grammar.words) {
        if (available >= word.size()) {
            if (std::memcmp(at, word.constData(), size_t(word.size())) == 0) {
                length = int(word.size());
                return Match::Complete;
            }
        } else if (std::memcmp(at, word.constData(), size_t(available)) == 0) {
            partial = true;
        }
    }
    return partial ? Match::NeedMore : Match::No;
}

// Called with '{' at m_pos. Complete sets length to the object and, when it is
// followed by CR LF, includes the CR LF and sets wellFormed.
CommandParser::Match CommandParser::matchEnvelope(int &length, bool &wellFormed)
{
    const int available = m_buffer.size() - m_pos;
    const char *at = m_buffer.constData() + m_pos;
    const int head = qMin(available, int(EnvelopeStart.size()));
    // Only the bytes that have arrived are compared, so a short start such as "{\"cm" is NeedMore
    // rather than No.
    if (std::memcmp(at, EnvelopeStart.constData(), size_t(head)) != 0)
        return Match::No;
    if (available < EnvelopeStart.size())
        return Match::NeedMore;

    // The depth reaches zero only once; after that m_scanned stays one past
    // the closing brace while the terminator is awaited.
    while (m_depth > 0 || m_scanned == 0) {
        if (m_scanned >= available) {
            // The scan gives up on an object past MaxEnvelopeSize, checked only when the bytes run
            // out.
            if (m_scanned > MaxEnvelopeSize)
                return Match::No;
            return Match::NeedMore;
        }
        const char c = at[m_scanned++];
        // A compact envelope never holds a raw line break, not even in a string.
        if (c == '\r' || c == '\n')
            return Match::No;
        // Braces inside strings are not counted, and an escaped quote does not end the string: in
        // {"cmd":1,"data":{"a":"}"}} only three of the four closing braces count.
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
        } else if (c == '"') {
            m_inString = true;
        } else if (c == '{') {
            ++m_depth;
        } else if (c == '}') {
            --m_depth;
        }
    }

    const int closed = m_scanned; // bytes up to and including the closing brace
    if (available < closed + LineEnd.size()) {
        // Wait for the terminator, unless what has come already is not it.
        if (available == closed || at[closed] == '\r')
            return Match::NeedMore;
        // Not well formed, so cut skips the whole object.
        length = closed;
        wellFormed = false;
        return Match::Complete;
    }
    if (std::memcmp(at + closed, LineEnd.constData(), size_t(LineEnd.size())) == 0) {
        length = closed + int(LineEnd.size());
        wellFormed = true;
    } else {
        length = closed;
        wellFormed = false;
    }
    return Match::Complete;
}

void CommandParser::skip(int count)
{
    m_skipped.append(m_buffer.constData() + m_pos, count);
    advance(count);
}

void CommandParser::advance(int count)
{
    m_pos += count;
    // The envelope scan state belongs to the old m_pos and must start afresh.
    m_scanned = 0;
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
}

DeviceCommand CommandParser::takeSkipped()
{
    DeviceCommand command;
    command.kind = DeviceCommand::Kind::Skipped;
    command.bytes = m_skipped;
    m_skipped.clear();
    return command;
}

CommandParser::Match CommandParser::matchCameraLink(int &length) const
{
    const int available = m_buffer.size() - m_pos;
    const int head = qMin(available, int(CameraLinkHeader.size()));
    if (std::memcmp(m_buffer.constData() + m_pos, CameraLinkHeader.constData(), size_t(head)) != 0)
        return Match::No;
    // The header plus two payload bytes; the form has no length field.
    const int total = CameraLinkHeader.size() + 2;
    if (available < total)
        return Match::NeedMore;
    length = total;
    return Match::Complete;
}

CommandParser::Match CommandParser::matchCameraFrame(int &length) const
{
    const int available = m_buffer.size() - m_pos;
    const auto *at = reinterpret_cast<const unsigned char *>(m_buffer.constData() + m_pos);

    // The length is little-endian: with some of its bytes still to come, it
    // lies between the value with those bytes at 00 and at FF.
    quint64 low = 0;
    quint64 high = 0;
    for (int i = 0; i < 4; ++i) {
        low |= quint64(i < available ? at[i] : 0x00) << (8 * i);
        high |= quint64(i < available ? at[i] : 0xFF) << (8 * i);
    }
    // Example: with only "20 00" arrived, low is 32 and high is 0xFFFF0020; either bound outside
    // the frame range rules the form out at once.
    if (low > quint64(MaxCameraFrame) || high < quint64(MinCameraFrame))
        return Match::No;

    // The marker is compared only over the bytes present after the length field, up to its seven
    // bytes.
    const int marker = qBound(0, available - 4, int(CameraMarker.size()));
    if (std::memcmp(at + 4, CameraMarker.constData(), size_t(marker)) != 0)
        return Match::No;
    // The length field counts the whole frame, itself included, so the frame ends low bytes after
    // m_pos.
    if (available < 4 || available < int(low))
        return Match::NeedMore;
    length = int(low);
    return Match::Complete;
}

// "0x", eight hex digits, the type word (letters, possibly none), the tail.
CommandParser::Match CommandParser::matchBootStart(int &length, int &typeEnd) const
{
    const int available = m_buffer.size() - m_pos;
    const char *at = m_buffer.constData() + m_pos;
    int i = 0;
    for (; i < BootStartHead.size(); ++i) {
        if (i >= available)
            return Match::NeedMore;
        if (at[i] != BootStartHead.at(i))
            return Match::No;
    }
    // Exactly eight hex digits follow "0x"; a ninth digit fails the letter and tail checks after
    // it.
    for (; i < BootStartHead.size() + 8; ++i) {
        if (i >= available)
            return Match::NeedMore;
        if (!isHexDigit(at[i]))
            return Match::No;
    }
    const int typeStart = i;
    for (;; ++i) {
        if (i >= available)
            return Match::NeedMore;
        // At most MaxBootTypeWord letters; a longer run is not a start command.
        if (!isLetter(at[i]))
            break;
        if (i - typeStart >= MaxBootTypeWord)
            return Match::No;
    }
    typeEnd = i;
    for (int k = 0; k < BootStartTail.size(); ++k) {
        if (typeEnd + k >= available)
            return Match::NeedMore;
        if (at[typeEnd + k] != BootStartTail.at(k))
            return Match::No;
    }
    // Example: "0x00001000ABC" then the tail gives typeEnd 13, and the length is 13 plus the
    // tail's length.
    length = typeEnd + int(BootStartTail.size());
    return Match::Complete;
}

// The prefix, a frame whose length field lies in range, then CR LF. Complete
// sets length to prefix and frame, CR LF included when it follows (then
// terminated is set).
CommandParser::Match CommandParser::matchEsp32Frame(int &length, bool &terminated) const
{
    const int available = m_buffer.size() - m_pos;
    const auto *at = reinterpret_cast<const unsigned char *>(m_buffer.constData() + m_pos);
    const int prefix = int(Esp32Prefix.size());
    if (std::memcmp(at, Esp32Prefix.constData(), size_t(qMin(available, prefix))) != 0)
        return Match::No;
    // The prefix, then a two-byte code and a two-byte length.
    if (available < prefix + 4)
        return Match::NeedMore;
    // Little-endian length that counts the frame after the prefix, without CR LF: bytes 10 00 give
    // 16, so the frame ends 12 + 16 = 28 bytes in.
    const int n = at[prefix + 2] | (at[prefix + 3] << 8);
    // An out-of-range length is not a frame; its bytes are then skipped one by one.
    if (n < MinEsp32Frame || n > MaxEsp32Frame)
        return Match::No;
    const int end = prefix + n;
    if (available < end)
        return Match::NeedMore;
    if (available < end + int(LineEnd.size())) {
        // Wait for the terminator, unless what has come already is not it.
        if (available == end || at[end] == '\r')
            return Match::NeedMore;
        length = end;
        terminated = false;
        return Match::Complete;
    }
    // A full two bytes that are not CR LF end a frame with no terminator, which cut skips as a
    // whole.
    terminated = at[end] == '\r' && at[end + 1] == '\n';
    length = terminated ? end + int(LineEnd.size()) : end;
    return Match::Complete;
}

QString describe(const DeviceCommand &command)
{
    switch (command.kind) {
    case DeviceCommand::Kind::Text:
    case DeviceCommand::Kind::BootStart:
        return QString::fromLatin1(command.bytes);
    case DeviceCommand::Kind::Json:
        return QStringLiteral("json %1").arg(command.jsonCmd);
    case DeviceCommand::Kind::Skipped:
        return QStringLiteral("skipped %1 bytes").arg(command.bytes.size());
    case DeviceCommand::Kind::CameraLink:
        // The same two link payloads the camera module answers.
        if (command.payload == QByteArray("\x01\x02", 2))
            return QStringLiteral("camera connect");
        if (command.payload == QByteArray("\x02\x02", 2))
            return QStringLiteral("camera disconnect");
        return QStringLiteral("camera link %1").arg(QString::fromLatin1(command.payload.toHex()));
    case DeviceCommand::Kind::CameraFrame:
        if (command.frameType == 1)
            return QStringLiteral("camera test");
        if (command.frameType == 2)
            return QStringLiteral("camera data (%1 bytes)").arg(command.payload.size());
        return QStringLiteral("camera frame %1 (%2 bytes)")
            .arg(command.frameType)
            .arg(command.payload.size());
    case DeviceCommand::Kind::Sector:
        return QStringLiteral("sector %1 (%2 bytes)").arg(command.sector).arg(command.bytes.size());
    case DeviceCommand::Kind::Esp32Frame: {
        const QByteArray &frame = command.payload;
        // The code is little-endian in the first two payload bytes.
        const int code = quint8(frame.at(0)) | (quint8(frame.at(1)) << 8);
        return QStringLiteral("esp32 %1 ").arg(code)
            + QString::fromLatin1(frame.mid(Esp32Header, frame.size() - Esp32Header - 1).toHex());
    }
    }
    return {};
}
