/*
 * Builds and reads the text of a boot-loader session. SessionReader buffers incoming bytes; each
 * call to next, given the current BootState, takes one reply from the front: a fixed-size device
 * id, the word the state awaits, a whole line, a cut-off version, or noise. An empty reply means
 * more bytes are needed, so the caller calls next again after each batch arrives. takeAll empties
 * whatever is left.
 */
#include "core/boot/bootcodec.h"

#include <QList>

#include <algorithm>

namespace bootcodec {

namespace {

const QByteArray kVkBoot = QByteArrayLiteral("VK_boot");
const QByteArray kRqBoot = QByteArrayLiteral("RQ_boot");
const QByteArray kReset = QByteArrayLiteral("VK_reset");
const QByteArray kUpdate = QByteArrayLiteral("update_vkxx");
const QByteArray kAck = QByteArrayLiteral("ack_vkxx");
const QByteArray kFail = QByteArrayLiteral("fail_vkxx");
const QByteArray kEnd = QByteArrayLiteral("end_vkxx");

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The words a state waits for, each with the reply it makes.
struct AwaitedWord
{
    const QByteArray *word;
    SessionReader::Reply::Kind kind;
};

// States without words fall back to reading whole lines.
QList<AwaitedWord> awaitedWords(BootState state)
{
    using Kind = SessionReader::Reply::Kind;
    switch (state) {
    case BootState::HandshakeIdentity:
        return {{&kVkBoot, Kind::Identity}, {&kRqBoot, Kind::Identity}};
    case BootState::BootReadyForTransfer:
        return {{&kUpdate, Kind::Ready}};
    case BootState::BootTransferring:
        return {{&kAck, Kind::Ack}, {&kFail, Kind::Fail}};
    case BootState::BootFinishing:
        return {{&kEnd, Kind::End}, {&kFail, Kind::Fail}};
    case BootState::Idle:
    case BootState::HandshakeDeviceId:
    case BootState::HandshakeVersion:
    case BootState::Error:
        break;
    }
    return {};
}

} // namespace

// Only the three transfer states have names; the rest give "?".
const char *stateName(BootState state)
{
    switch (state) {
    case BootState::BootReadyForTransfer:
        return "BootReadyForTransfer";
    case BootState::BootTransferring:
        return "BootTransferring";
    case BootState::BootFinishing:
        return "BootFinishing";
    default:
        return "?";
    }
}

QByteArray startCommand(qint64 payloadSize, const QString &typeWord)
{
    // Clamped to 32 bits and written as eight upper-case hex digits: 4096 gives "0x00001000".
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
    // Both words are 7 bytes long, so the name is the word that matched.
    if (bytes.startsWith(kVkBoot) || bytes.startsWith(kRqBoot))
        return {BootModeReply::Boot, QString::fromLatin1(bytes.left(kVkBoot.size()))};
    if (bytes.startsWith(kReset))
        return {BootModeReply::Reset, {}};
    return {};
}

SessionReader::Reply SessionReader::next(BootState state)
{
    // Nothing is taken in these states; the bytes stay buffered.
    if (state == BootState::Idle || state == BootState::Error)
        return {};
    if (state == BootState::HandshakeDeviceId) {
        // The device id is raw bytes, cut by count alone, with no line handling.
        if (m_bytes.size() < DeviceIdSize)
            return {};
        Reply reply{Reply::DeviceId, m_bytes.left(DeviceIdSize)};
        m_bytes.remove(0, DeviceIdSize);
        return reply;
    }

    qsizetype start = 0;
    // Leading line ends are dropped, so a line never starts empty.
    while (start < m_bytes.size() && isLineEnd(m_bytes.at(start)))
        ++start;
    m_bytes.remove(0, start);

    const auto lineEnd = std::find_if(m_bytes.cbegin(), m_bytes.cend(), isLineEnd);
    const qsizetype line = lineEnd - m_bytes.cbegin();
    const QByteArrayView text = QByteArrayView(m_bytes).first(line);

    // The word that ends first wins; words are never cut by a line end.
    qsizetype wordEnd = -1;
    Reply::Kind kind = Reply::None;
    QByteArray word;
    for (const AwaitedWord &awaited : awaitedWords(state)) {
        const qsizetype at = text.indexOf(*awaited.word);
        // On "ack_vkxxfail_vkxx", ack ends at 8 and fail at 17, so ack wins; on a tie, the earlier
        // word in the list stays.
        if (at >= 0 && (wordEnd < 0 || at + awaited.word->size() < wordEnd)) {
            wordEnd = at + awaited.word->size();
            kind = awaited.kind;
            word = *awaited.word;
        }
    }

    // More than NoiseLimit bytes with neither a word nor a line end among
    // them are let go, but for what may still become a word; decided on
    // those bytes alone, as if they had come one at a time.
    const qsizetype window = NoiseLimit + 1;
    if (state != BootState::HandshakeVersion && m_bytes.size() >= window
        && (lineEnd == m_bytes.cend() || line >= window) && (wordEnd < 0 || wordEnd > window)) {
        // 11 minus 1, from "update_vkxx": the longest start of a word that may still complete is
        // kept, and the rest of the window goes as noise.
        const qsizetype keep = std::max(kUpdate.size(), kFail.size()) - 1;
        Reply reply{Reply::Noise, m_bytes.left(window - keep)};
        m_bytes.remove(0, window - keep);
        return reply;
    }
    if (wordEnd >= 0) {
        // Anything in front of the word on that line goes with it.
        m_bytes.remove(0, wordEnd);
        return {kind, word};
    }
    if (lineEnd != m_bytes.cend()) {
        Reply reply{Reply::Line, text.trimmed().toByteArray()};
        // The line end stays, and the next call skips it.
        m_bytes.remove(0, line);
        return reply;
    }
    // A version that never ends is cut where no version would go on.
    if (state == BootState::HandshakeVersion && m_bytes.size() > VersionLimit) {
        // Takes exactly VersionLimit bytes; the rest stays for the next call.
        Reply reply{Reply::Line, m_bytes.left(VersionLimit).trimmed()};
        m_bytes.remove(0, VersionLimit);
        return reply;
    }
    return {};
}

QByteArray SessionReader::takeAll()
{
    // Leaves the buffer empty and returns what remained, trimmed.
    return std::exchange(m_bytes, {}).trimmed();
}

} // namespace bootcodec
