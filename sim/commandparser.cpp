#include "commandparser.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <cstring>

namespace {

const QByteArray EnvelopeStart = QByteArrayLiteral("{\"cmd\":");
const QByteArray LineEnd = QByteArrayLiteral("\r\n");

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
    if (!cmdValue.isDouble() || !dataValue.isObject())
        return false;
    const double number = cmdValue.toDouble();
    if (std::trunc(number) != number || std::fabs(number) > 2147483647.0)
        return false;
    cmd = static_cast<int>(number);
    data = dataValue.toObject();
    return true;
}

} // namespace

QList<QByteArray> CommandParser::applicationWords()
{
    return {QByteArrayLiteral("VK_Dev_ID"), QByteArrayLiteral("VK_identity"),
            QByteArrayLiteral("VK_version")};
}

CommandParser::CommandParser(QList<QByteArray> words)
    : m_words(std::move(words))
{
}

QList<DeviceCommand> CommandParser::feed(const QByteArray &chunk)
{
    QList<DeviceCommand> out;
    m_buffer.append(chunk);

    while (m_pos < m_buffer.size()) {
        int length = 0;
        if (m_buffer.at(m_pos) == '{') {
            bool wellFormed = false;
            const Match match = matchEnvelope(length, wellFormed);
            if (match == Match::NeedMore)
                break;
            if (match == Match::No) {
                skip(1);
                continue;
            }
            const QByteArray bytes = m_buffer.mid(m_pos, length);
            DeviceCommand command;
            command.kind = DeviceCommand::Kind::Json;
            command.bytes = bytes;
            if (!wellFormed
                || !readEnvelope(bytes.chopped(LineEnd.size()), command.jsonCmd, command.jsonData)) {
                // A closed object that is not a usable envelope goes as a whole,
                // so text inside its strings is never taken for commands.
                skip(length);
                continue;
            }
            flushSkipped(out);
            out.append(command);
            advance(length);
            continue;
        }

        const Match match = matchWord(length);
        if (match == Match::NeedMore)
            break;
        if (match == Match::No) {
            skip(1);
            continue;
        }
        flushSkipped(out);
        DeviceCommand command;
        command.kind = DeviceCommand::Kind::Text;
        command.bytes = m_buffer.mid(m_pos, length);
        out.append(command);
        advance(length);
    }

    flushSkipped(out);
    // Drop what is consumed once per chunk rather than once per command.
    m_buffer.remove(0, m_pos);
    m_pos = 0;
    return out;
}

QByteArray CommandParser::pending() const
{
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

CommandParser::Match CommandParser::matchWord(int &length) const
{
    const int available = m_buffer.size() - m_pos;
    const char *at = m_buffer.constData() + m_pos;
    bool partial = false;
    for (const QByteArray &word : m_words) {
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
    if (std::memcmp(at, EnvelopeStart.constData(), size_t(head)) != 0)
        return Match::No;
    if (available < EnvelopeStart.size())
        return Match::NeedMore;

    // The depth reaches zero only once; after that m_scanned stays one past
    // the closing brace while the terminator is awaited.
    while (m_depth > 0 || m_scanned == 0) {
        if (m_scanned >= available) {
            if (m_scanned > MaxEnvelopeSize)
                return Match::No;
            return Match::NeedMore;
        }
        const char c = at[m_scanned++];
        // A compact envelope never holds a raw line break, not even in a string.
        if (c == '\r' || c == '\n')
            return Match::No;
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
    m_scanned = 0;
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
}

void CommandParser::flushSkipped(QList<DeviceCommand> &out)
{
    if (m_skipped.isEmpty())
        return;
    DeviceCommand command;
    command.kind = DeviceCommand::Kind::Skipped;
    command.bytes = m_skipped;
    out.append(command);
    m_skipped.clear();
}
