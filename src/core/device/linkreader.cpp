#include "core/device/linkreader.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// Messages with these beginnings may end with a lone CR or LF.
constexpr std::initializer_list<const char *> kLoneTerminatorPrefixes = {
    "VK_", "RQ_", "version", "VK_M_", "RQ_M_", "VK_S_"};

// Only a lone terminator within this many bytes of the start cuts a message.
constexpr qsizetype kLoneTerminatorReach = 120;

// A camera line with no terminator is taken once it is longer than this.
constexpr qsizetype kCameraLineMax = 100;

constexpr std::initializer_list<const char *> kCameraPrefixes = {
    "Camera connect:", "Camera disconnect:"};

// Every word has its underscore here, which is what the scan looks for.
constexpr qsizetype kWordUnderscore = 2;

// The offset of the first CR or LF; -1 when there is none.
qsizetype firstLineEnd(QByteArrayView bytes)
{
    const char *begin = bytes.data();
    const auto *cr = static_cast<const char *>(std::memchr(begin, '\r', size_t(bytes.size())));
    const qsizetype scan = cr ? cr - begin : bytes.size();
    const auto *lf = static_cast<const char *>(std::memchr(begin, '\n', size_t(scan)));
    return lf ? lf - begin : cr ? scan : -1;
}

// The offset of needle in bytes; -1 when it is not there. Searches this
// short run far faster than a general search would set itself up.
qsizetype find(QByteArrayView bytes, QByteArrayView needle)
{
    const char *begin = bytes.data();
    const char *last = begin + bytes.size() - needle.size();
    for (const char *at = begin; at <= last;) {
        at = static_cast<const char *>(std::memchr(at, needle.front(), size_t(last - at + 1)));
        if (!at)
            break;
        if (std::memcmp(at, needle.data(), size_t(needle.size())) == 0)
            return at - begin;
        ++at;
    }
    return -1;
}

bool startsWithAny(QByteArrayView bytes, std::initializer_list<const char *> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [bytes](const char *p) { return bytes.startsWith(p); });
}

enum class Front { FramesItself, Raw, Undecided };

// Whether the bytes at the front begin a piece that frames itself: an
// object, or a line with a known prefix (ESP32 frames among them, behind
// "VK_"). Undecided while they are still the beginning of such a prefix.
Front frontKind(QByteArrayView front)
{
    if (front.front() == '{')
        return Front::FramesItself;
    bool undecided = false;
    for (const auto prefixes : {kLoneTerminatorPrefixes, kCameraPrefixes}) {
        for (const char *p : prefixes) {
            const QByteArrayView prefix(p);
            if (front.startsWith(prefix))
                return Front::FramesItself;
            undecided = undecided || (front.size() < prefix.size() && prefix.startsWith(front));
        }
    }
    return undecided ? Front::Undecided : Front::Raw;
}

} // namespace

const QByteArray &LinkReader::framePrefix()
{
    static const QByteArray prefix = QByteArrayLiteral("VK_from_esp32:");
    return prefix;
}

const QByteArrayList &LinkReader::words()
{
    static const QByteArrayList words = {"RQ_User", "VK_User", "RQ_boot", "VK_boot", "VK_reset"};
    return words;
}

LinkReader::LinkReader(qsizetype limit)
    : m_limit(std::max(limit, framePrefix().size() + MaxFrameLength))
{
}

void LinkReader::clear()
{
    m_data.clear();
    m_head = 0;
    m_owed = OwedLineEnd::None;
    m_cpuIdPending = false;
    m_crLfFrom = m_markerFrom = m_wordFrom = 0;
    m_jsonHead = -1;
}

void LinkReader::expectCpuId()
{
    if (size() > 0 && frontKind(QByteArrayView(m_data).sliced(m_head)) == Front::Raw)
        advance(size());
    m_cpuIdPending = true;
    compact();
}

qsizetype LinkReader::takeDroppedCount()
{
    return std::exchange(m_dropped, 0);
}

QList<LinkReader::Piece> LinkReader::feed(const QByteArray &chunk)
{
    m_data.append(chunk);
    QList<Piece> out;
    while (step(out)) {
    }
    compact();
    return out;
}

// Takes one decision at the front; false when the front must wait.
bool LinkReader::step(QList<Piece> &out)
{
    if (size() == 0)
        return false;
    if (m_owed != OwedLineEnd::None && !takeOwedLineEnd())
        return false;
    if (size() == 0)
        return false;

    if (m_cpuIdPending) {
        switch (frontKind(QByteArrayView(m_data).sliced(m_head))) {
        case Front::Undecided:
            return false;
        case Front::Raw:
            if (size() < CpuIdLength)
                return false;
            out.append({Piece::CpuId, m_data.mid(m_head, CpuIdLength)});
            m_cpuIdPending = false;
            advance(CpuIdLength);
            return true;
        case Front::FramesItself:
            break; // read as ever; the identifier may follow
        }
    }

    if (const int frame = takeFrame(out); frame >= 0)
        return frame > 0;

    const Cut cut = lineCut();
    // A frame marker further on ends the front as noise, if it is complete
    // before the front's own end is known.
    const qsizetype markerEnd = framePrefix().size();
    const qsizetype marker = findMarker(cut.end < 0 ? size() : cut.end - markerEnd);
    if (marker > 0 && (cut.end < 0 || marker + markerEnd < cut.end)
        && marker + markerEnd <= m_limit + 1) {
        emitWords(out, m_head + marker);
        advance(marker);
        return true;
    }
    if (cut.end >= 0 && cut.end <= m_limit + 1) {
        emitWords(out, m_head + cut.end);
        out.append({Piece::Message, m_data.mid(m_head, cut.length)});
        advance(cut.end);
        m_owed = cut.owed;
        return true;
    }
    if (size() > m_limit) {
        emitWords(out, m_head + m_limit + 1);
        m_dropped += m_limit + 1;
        advance(m_limit + 1);
        return true;
    }
    emitWords(out, m_data.size());
    return false;
}

// The line end owed by a message cut before its terminator was seen: an LF
// after a CR that ended the data, or any line end after an object or a line
// taken at its length. False while one CR cannot yet be told from CR LF.
bool LinkReader::takeOwedLineEnd()
{
    const char first = m_data.at(m_head);
    if (first == '\n') {
        advance(1);
    } else if (first == '\r' && m_owed == OwedLineEnd::Any) {
        if (size() < 2)
            return false;
        advance(m_data.at(m_head + 1) == '\n' ? 2 : 1);
    }
    m_owed = OwedLineEnd::None;
    return true;
}

// An ESP32 reply frame at the front: 1 when one was taken or its marker
// turned out false, 0 while it is incomplete, -1 when the front is no frame.
int LinkReader::takeFrame(QList<Piece> &out)
{
    const QByteArray &prefix = framePrefix();
    const QByteArrayView front = QByteArrayView(m_data).sliced(m_head);
    if (!prefix.startsWith(front.first(std::min(front.size(), prefix.size()))))
        return -1;
    if (front.size() < prefix.size() + 4)
        return 0;
    const auto lengthByte = [&](qsizetype i) { return qsizetype(quint8(front.at(prefix.size() + i))); };
    const qsizetype n = lengthByte(2) | (lengthByte(3) << 8);
    if (n < MinFrameLength || n > MaxFrameLength) {
        advance(1); // not a frame after all: look again one byte on
        return 1;
    }
    if (front.size() < prefix.size() + n)
        return 0;
    out.append({Piece::Esp32Frame, m_data.mid(m_head + prefix.size(), n)});
    advance(prefix.size() + n);
    return 1;
}

// The message ends at the terminator at this offset: CR LF goes with it
// whole; a CR that ends the data still owes the LF that may follow.
LinkReader::Cut LinkReader::cutAt(qsizetype terminator) const
{
    const qsizetype at = m_head + terminator;
    if (m_data.at(at) == '\n')
        return {terminator + 1, terminator, OwedLineEnd::None};
    if (at + 1 == m_data.size())
        return {terminator + 1, terminator, OwedLineEnd::Lf};
    return {terminator + (m_data.at(at + 1) == '\n' ? 2 : 1), terminator, OwedLineEnd::None};
}

LinkReader::Cut LinkReader::lineCut()
{
    const QByteArrayView front = QByteArrayView(m_data).sliced(m_head);

    const qsizetype lone = firstLineEnd(front.first(std::min(front.size(), kLoneTerminatorReach)));
    if (lone >= 0 && startsWithAny(front.first(lone), kLoneTerminatorPrefixes))
        return cutAt(lone);

    if (startsWithAny(front, kCameraPrefixes)) {
        const qsizetype end = firstLineEnd(front.first(std::min(front.size(), kCameraLineMax + 1)));
        if (end >= 0)
            return cutAt(end);
        if (front.size() > kCameraLineMax)
            return {kCameraLineMax + 1, kCameraLineMax + 1, OwedLineEnd::Any};
        return {};
    }

    if (front.front() == '{')
        return jsonCut();

    const qsizetype from = std::max(m_head, m_crLfFrom);
    const qsizetype found = find(QByteArrayView(m_data).sliced(from), "\r\n");
    const qsizetype crLf = found < 0 ? -1 : from + found;
    if (crLf < 0) {
        // A CR at the very end may yet be followed by its LF.
        m_crLfFrom = std::max(m_head, m_data.size() - 1);
        return {};
    }
    return {crLf - m_head + 2, crLf - m_head, OwedLineEnd::None};
}

// An object ends where its braces balance, unless a CR LF comes first.
// Braces are counted without regard to strings: the device never sends one
// inside a JSON string.
LinkReader::Cut LinkReader::jsonCut()
{
    if (m_jsonHead != m_head) {
        m_jsonHead = m_head;
        m_jsonScanned = m_head;
        m_jsonDepth = 0;
    }
    const char *data = m_data.constData();
    for (; m_jsonScanned < m_data.size(); ++m_jsonScanned) {
        const char c = data[m_jsonScanned];
        if (c == '{') {
            ++m_jsonDepth;
        } else if (c == '}') {
            if (--m_jsonDepth == 0) {
                const qsizetype end = m_jsonScanned + 1 - m_head;
                return {end, end, OwedLineEnd::Any};
            }
        } else if (c == '\r') {
            if (m_jsonScanned + 1 == m_data.size())
                break; // CR LF or not: the next byte tells
            if (data[m_jsonScanned + 1] == '\n')
                return {m_jsonScanned - m_head + 2, m_jsonScanned - m_head, OwedLineEnd::None};
        }
    }
    return {};
}

// The offset of the first frame marker that starts after the front's first
// byte and before `before`; -1 when there is none.
qsizetype LinkReader::findMarker(qsizetype before)
{
    const QByteArray &prefix = framePrefix();
    const qsizetype from = std::max(m_markerFrom, m_head + 1);
    const qsizetype searchEnd = std::min(m_data.size(), m_head + std::max<qsizetype>(before, 0) + prefix.size());
    if (searchEnd - from < prefix.size())
        return -1;
    const qsizetype at = find(QByteArrayView(m_data).sliced(from, searchEnd - from), prefix);
    if (at >= 0)
        return from + at - m_head;
    // A marker may still be completing in the last bytes.
    m_markerFrom = std::max(from, searchEnd - prefix.size() + 1);
    return -1;
}

// Reports the words wholly inside [m_wordFrom, upTo).
void LinkReader::emitWords(QList<Piece> &out, qsizetype upTo)
{
    qsizetype from = m_wordFrom;
    while (from + kWordUnderscore < upTo) {
        const char *base = m_data.constData();
        const void *hit = std::memchr(base + from + kWordUnderscore, '_',
                                      size_t(upTo - from - kWordUnderscore));
        if (!hit)
            break;
        const qsizetype start = static_cast<const char *>(hit) - base - kWordUnderscore;
        const QByteArrayView text(base + start, upTo - start);
        bool incomplete = false;
        qsizetype taken = 0;
        for (const QByteArray &word : words()) {
            if (text.size() >= word.size() ? text.startsWith(word) : word.startsWith(text)) {
                if (text.size() < word.size())
                    incomplete = true;
                else
                    taken = word.size();
                if (taken)
                    break;
            }
        }
        if (taken) {
            out.append({Piece::Word, m_data.mid(start, taken)});
            from = start + taken;
        } else if (incomplete) {
            m_wordFrom = start; // finished, or not, by bytes still to come
            return;
        } else {
            from = start + 1;
        }
    }
    m_wordFrom = std::max(from, upTo - kWordUnderscore);
}

void LinkReader::advance(qsizetype count)
{
    m_head += count;
    m_crLfFrom = std::max(m_crLfFrom, m_head);
    m_wordFrom = std::max(m_wordFrom, m_head);
    m_jsonHead = -1;
}

// Gives back the space of consumed bytes once it outweighs what waits.
void LinkReader::compact()
{
    if (m_head == 0 || m_head < size())
        return;
    m_data.remove(0, m_head);
    for (qsizetype *index : {&m_crLfFrom, &m_markerFrom, &m_wordFrom})
        *index = std::max<qsizetype>(0, *index - m_head);
    if (m_jsonHead >= 0) {
        m_jsonHead -= m_head;
        m_jsonScanned -= m_head;
    }
    m_head = 0;
}
