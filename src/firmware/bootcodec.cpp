/*
 * Builds the bootloader's start command and reads its replies in two ways. findRawReply searches
 * the bytes collected so far for the word the current state waits for, and classifyLine compares
 * one trimmed framed message exactly. ReplyBuffer is the store both readers share: the raw reader
 * consumes a reply from its front, and the line reader consumes a message only if it is still
 * there. Either way the line end after the reply goes too, taken from the next chunk when needed.
 */
#include "firmware/bootcodec.h"

namespace bootcodec {

namespace {

const QByteArray kVkBoot = QByteArrayLiteral("VK_boot");
const QByteArray kRqBoot = QByteArrayLiteral("RQ_boot");
const QByteArray kReset = QByteArrayLiteral("VK_reset");
const QByteArray kUpdate = QByteArrayLiteral("update_vkxx");
const QByteArray kAck = QByteArrayLiteral("ack_vkxx");
const QByteArray kFail = QByteArrayLiteral("fail_vkxx");
const QByteArray kEnd = QByteArrayLiteral("end_vkxx");

// Collected bytes beyond which a state that waits for a word says so.
constexpr qsizetype kReadyNoise = 50;
constexpr qsizetype kTransferNoise = 100;
constexpr qsizetype kFinishNoise = 50;

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

RawReply word(RawReply::Kind kind, qsizetype at, const QByteArray &w)
{
    // The end lies just past the word: "xxack_vkxx" has the word at 2 and gives end 10.
    return {kind, at + w.size(), {}};
}

RawReply findIdentity(const QByteArray &collected)
{
    // "VK_boot" wins over "RQ_boot" wherever each sits; the word goes with
    // the one byte after it, the bootloader's line end.
    for (const QByteArray &w : {kVkBoot, kRqBoot}) {
        const qsizetype at = collected.indexOf(w);
        if (at >= 0)
            return {RawReply::Identity, qMin(at + w.size() + 1, collected.size()), w};
    }
    return {};
}

} // namespace

QByteArray startCommand(qint64 payloadSize, const QString &typeWord)
{
    // Clamped to 32 bits: a payload of 70000 bytes is announced as "0x00011170", followed by the
    // type word.
    const quint32 size = quint32(qBound<qint64>(0, payloadSize, 0xffffffffLL));
    return "0x" + QByteArray::number(size, 16).toUpper().rightJustified(8, '0')
           + typeWord.toUtf8() + "_M_K715_version0.99";
}

QString deviceIdText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

bool isVersionReply(const QString &text)
{
    return text.contains(QLatin1String("version")) || text.contains(QLatin1String("VK_M_"))
           || text.contains(QLatin1String("RQ_M_"));
}

BootModeReply judgeBootModeReply(const QByteArray &bytes)
{
    if (bytes.startsWith(kVkBoot) || bytes.startsWith(kRqBoot))
        return {BootModeReply::Boot, QString::fromLatin1(bytes.left(kVkBoot.size()))};
    if (bytes.startsWith(kReset))
        return {BootModeReply::Reset, {}};
    return {};
}

RawReply findRawReply(BootState state, const QByteArray &collected)
{
    switch (state) {
    case BootState::HandshakeDeviceId:
        // Counted, not searched: the first 12 bytes are taken whatever they hold.
        if (collected.size() >= DeviceIdSize)
            return {RawReply::DeviceId, DeviceIdSize, collected.left(DeviceIdSize)};
        return {};
    case BootState::HandshakeIdentity:
        return findIdentity(collected);
    case BootState::HandshakeVersion:
        if (collected.size() >= MinRawVersionSize)
            return {RawReply::Version, collected.size(), collected};
        return {};
    case BootState::BootReadyForTransfer:
        if (const qsizetype at = collected.indexOf(kUpdate); at >= 0)
            return word(RawReply::Ready, at, kUpdate);
        if (collected.size() > kReadyNoise)
            return {RawReply::Unexpected, 0, {}}; // kept: the word may still come
        return {};
    case BootState::BootTransferring:
        if (const qsizetype at = collected.indexOf(kAck); at >= 0)
            return word(RawReply::Ack, at, kAck);
        if (const qsizetype at = collected.indexOf(kFail); at >= 0)
            return word(RawReply::Fail, at, kFail);
        // Unlike the other waiting states, a transfer drops all collected bytes when no word has
        // come.
        if (collected.size() > kTransferNoise)
            return {RawReply::Unexpected, collected.size(), {}};
        return {};
    case BootState::BootFinishing:
        if (const qsizetype at = collected.indexOf(kEnd); at >= 0)
            return word(RawReply::End, at, kEnd);
        if (const qsizetype at = collected.indexOf(kFail); at >= 0)
            return word(RawReply::Fail, at, kFail);
        if (collected.size() > kFinishNoise)
            return {RawReply::Unexpected, 0, {}};
        return {};
    case BootState::Idle:
    case BootState::Error:
        break;
    }
    return {};
}

LineReply classifyLine(BootState state, const QByteArray &message)
{
    // Trimmed through QString, so surrounding whitespace and line ends do not spoil the exact
    // comparisons below.
    const QByteArray text = QString::fromUtf8(message).trimmed().toUtf8();
    switch (state) {
    case BootState::HandshakeIdentity:
        return text == kVkBoot || text == kRqBoot ? LineReply::Identity : LineReply::BadIdentity;
    case BootState::HandshakeVersion:
        return LineReply::Version;
    case BootState::BootReadyForTransfer:
        return text == kUpdate ? LineReply::Ready : LineReply::NotReady;
    case BootState::BootTransferring:
        if (text == kAck || text.isEmpty())
            return LineReply::Ack;
        return text == kFail ? LineReply::Fail : LineReply::Ignored;
    case BootState::BootFinishing:
        if (text == kEnd)
            return LineReply::End;
        return text == kFail ? LineReply::Fail : LineReply::UnexpectedFinish;
    case BootState::Idle:
    case BootState::HandshakeDeviceId:
    case BootState::Error:
        break;
    }
    return LineReply::Ignored;
}

void ReplyBuffer::append(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    // Only earlier bytes are trimmed, and before the chunk is added: with 600 bytes held, the
    // oldest 88 go and the whole chunk is kept.
    if (m_bytes.size() > Limit)
        m_bytes.remove(0, m_bytes.size() - Limit);
    m_bytes.append(chunk);
    // A line end owed by an earlier consume is looked for at the start of the new bytes.
    const OwedLineEnd owed = m_owed;
    m_owed = OwedLineEnd::None;
    if (owed != OwedLineEnd::None)
        dropLineEnd(owed == OwedLineEnd::Lf);
}

void ReplyBuffer::clear()
{
    m_bytes.clear();
    m_owed = OwedLineEnd::None;
}

void ReplyBuffer::consume(qsizetype end)
{
    end = qBound<qsizetype>(0, end, m_bytes.size());
    if (end == 0)
        return;
    // A reply ending in LF already has its line end; one ending in CR may still be followed by an
    // LF.
    const char last = m_bytes.at(end - 1);
    m_bytes.remove(0, end);
    if (last != '\n')
        dropLineEnd(last == '\r');
}

// Removes the line end that finishes a consumed reply: an LF after its CR,
// or else CR LF, CR or LF. When the bytes stop before it could be seen, the
// next chunk's first bytes are looked at instead.
void ReplyBuffer::dropLineEnd(bool afterCr)
{
    if (m_bytes.isEmpty()) {
        // With no bytes left, the line end is owed to the next chunk, and only an LF is owed when
        // a CR came before.
        m_owed = afterCr ? OwedLineEnd::Lf : OwedLineEnd::Any;
        return;
    }
    const char first = m_bytes.front();
    // After a CR only an LF is dropped, so "\r\r" keeps its second CR; a leading CR is dropped
    // along with any LF after it.
    if (first == '\n' || (first == '\r' && !afterCr)) {
        m_bytes.remove(0, 1);
        if (first == '\r')
            dropLineEnd(true);
    }
}

bool ReplyBuffer::takeLine(const QByteArray &message)
{
    // A framed message starts where the previous one ended, so it is looked
    // for only at the start of a line. An empty one is what lies between two
    // line ends, and only CR LF makes one.
    const qsizetype size = m_bytes.size();
    for (qsizetype at = m_bytes.indexOf(message); at >= 0; at = m_bytes.indexOf(message, at + 1)) {
        // Each occurrence is tried in turn until one sits at a line start and is properly ended.
        if (at > 0 && !isLineEnd(m_bytes.at(at - 1)))
            continue;
        const qsizetype end = at + message.size();
        qsizetype lineEnd = -1;
        // "ack_vkxx\r\nend" with message "ack_vkxx" gives end 8 and lineEnd 2, leaving "end".
        if (m_bytes.mid(end, 2) == "\r\n")
            lineEnd = 2;
        else if (end < size && isLineEnd(m_bytes.at(end)) && !message.isEmpty())
            lineEnd = 1;
        else if (end == size && !message.isEmpty())
            lineEnd = 0;
        if (lineEnd < 0)
            continue;
        // Everything before the message is removed with it.
        m_bytes.remove(0, end + lineEnd);
        m_owed = OwedLineEnd::None;
        return true;
    }
    return false;
}

} // namespace bootcodec
