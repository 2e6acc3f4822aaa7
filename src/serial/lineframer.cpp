#include "serial/lineframer.h"

#include <QByteArrayView>

#include <algorithm>
#include <initializer_list>

namespace {

// Messages with these beginnings may end with a lone CR or LF.
constexpr std::initializer_list<const char *> kLoneTerminatorPrefixes = {
    "VK_", "RQ_", "version", "VK_M_", "RQ_M_", "VK_S_"};

// Only a lone terminator within this many bytes of the start cuts a message.
constexpr qsizetype kLoneTerminatorReach = 120;

// A camera line with no terminator is taken whole once it is longer than this.
constexpr qsizetype kCameraLineMax = 100;

constexpr std::initializer_list<const char *> kCameraPrefixes = {
    "Camera connect:", "Camera disconnect:"};

qsizetype firstTerminator(QByteArrayView bytes)
{
    const auto it = std::find_if(bytes.begin(), bytes.end(),
                                 [](char c) { return c == '\r' || c == '\n'; });
    return it == bytes.end() ? -1 : it - bytes.begin();
}

bool startsWithAny(QByteArrayView bytes, std::initializer_list<const char *> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [bytes](const char *p) { return bytes.startsWith(p); });
}

} // namespace

LineFramer::LineFramer(qsizetype limit)
    : m_limit(limit)
{
}

void LineFramer::append(const QByteArray &chunk)
{
    m_data.append(chunk);
}

void LineFramer::clear()
{
    m_data.clear();
    m_head = 0;
    m_crLfFrom = 0;
    m_jsonHead = -1;
}

qsizetype LineFramer::takeDroppedCount()
{
    return std::exchange(m_dropped, 0);
}

std::optional<QByteArray> LineFramer::takeMessage()
{
    if (size() == 0) {
        settle();
        return std::nullopt;
    }
    for (auto rule : {&LineFramer::cutAtCrLf, &LineFramer::cutPrefixedLine,
                      &LineFramer::cutCameraLine, &LineFramer::cutJsonObject}) {
        if (auto message = (this->*rule)())
            return message;
    }
    settle();
    return std::nullopt;
}

QByteArray LineFramer::cut(qsizetype length, qsizetype terminatorLength)
{
    QByteArray message = m_data.mid(m_head, length);
    m_head += length + terminatorLength;
    m_crLfFrom = std::max(m_crLfFrom, m_head);
    return message;
}

std::optional<QByteArray> LineFramer::cutAtCrLf()
{
    const qsizetype from = std::max(m_head, m_crLfFrom);
    const qsizetype at = m_data.indexOf("\r\n", from);
    if (at < 0) {
        // A CR at the very end may yet be followed by its LF.
        m_crLfFrom = std::max(m_head, m_data.size() - 1);
        return std::nullopt;
    }
    return cut(at - m_head, 2);
}

std::optional<QByteArray> LineFramer::cutPrefixedLine()
{
    const QByteArrayView front =
        QByteArrayView(m_data).sliced(m_head, std::min(size(), kLoneTerminatorReach));
    const qsizetype at = firstTerminator(front);
    if (at < 0 || !startsWithAny(front.first(at), kLoneTerminatorPrefixes))
        return std::nullopt;
    return cut(at, 1);
}

std::optional<QByteArray> LineFramer::cutCameraLine()
{
    const QByteArrayView rest = QByteArrayView(m_data).sliced(m_head);
    if (!startsWithAny(rest, kCameraPrefixes))
        return std::nullopt;
    const qsizetype at = firstTerminator(rest);
    if (at >= 0)
        return cut(at, 1);
    if (rest.size() > kCameraLineMax)
        return cut(rest.size(), 0);
    return std::nullopt;
}

std::optional<QByteArray> LineFramer::cutJsonObject()
{
    if (m_data.at(m_head) != '{')
        return std::nullopt;
    if (m_jsonHead != m_head) {
        m_jsonHead = m_head;
        m_jsonScanned = m_head;
        m_jsonDepth = 0;
    }
    // Braces are counted without regard to strings: the device never sends
    // a brace inside a JSON string.
    for (; m_jsonScanned < m_data.size(); ++m_jsonScanned) {
        const char c = m_data.at(m_jsonScanned);
        if (c == '{')
            ++m_jsonDepth;
        else if (c == '}' && --m_jsonDepth == 0)
            return cut(m_jsonScanned + 1 - m_head, 0);
    }
    return std::nullopt;
}

// Called whenever the framer waits: applies the bound and gives back the
// space of consumed bytes once it outweighs what is still waiting.
void LineFramer::settle()
{
    if (size() > m_limit) {
        const qsizetype excess = size() - m_limit;
        m_dropped += excess;
        m_head += excess;
        m_crLfFrom = std::max(m_crLfFrom, m_head);
    }
    if (m_head > 0 && m_head >= size()) {
        m_data.remove(0, m_head);
        m_crLfFrom = std::max<qsizetype>(0, m_crLfFrom - m_head);
        if (m_jsonHead >= 0) {
            m_jsonHead -= m_head;
            m_jsonScanned -= m_head;
        }
        m_head = 0;
    }
}
