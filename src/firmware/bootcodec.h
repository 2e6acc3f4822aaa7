#pragma once

#include <QByteArray>
#include <QString>

// Where a bootloader exchange stands. Other protocols get the device's data
// only while it is Idle. The numbers appear in diagnostic lines.
enum class BootState {
    Idle = 0,
    HandshakeDeviceId = 1,
    HandshakeIdentity = 2,
    HandshakeVersion = 3,
    BootReadyForTransfer = 4,
    BootTransferring = 5,
    BootFinishing = 6,
    Error = 7,
};

// The bootloader's side of the conversation, as bytes: the start command it
// is sent, the replies it gives and how each handler reads them. No I/O, no
// timers; BootProtocol acts on what these report.
namespace bootcodec {

constexpr qsizetype DeviceIdSize = 12;
constexpr qsizetype MinRawVersionSize = 10;

// "0x" + the payload size as eight upper-case hex digits + the type word +
// "_M_K715_version0.99". A payload below zero (bytes too short to hold a
// header) is announced as 0.
QByteArray startCommand(qint64 payloadSize, const QString &typeWord);

// The 12 identifier bytes as 24 lower-case hex digits.
QString deviceIdText(const QByteArray &bytes);

// A reply to "VK_version": it names a version or a firmware type.
bool isVersionReply(const QString &text);

// The judgement of whatever answered a pending "VK_identity".
struct BootModeReply
{
    enum Kind { Boot, Reset, Other };
    Kind kind = Other;
    QString identity; // Boot: "VK_boot" or "RQ_boot"
};
BootModeReply judgeBootModeReply(const QByteArray &bytes);

// What the raw handler finds in the bytes collected so far for a state. It
// searches the collected bytes, so it works whatever the bootloader puts
// around its replies, and takes one reply per look.
struct RawReply
{
    enum Kind {
        None,       // nothing to act on yet: wait
        DeviceId,   // payload: the 12 identifier bytes
        Identity,   // payload: "VK_boot" or "RQ_boot"
        Version,    // payload: the collected bytes
        Ready,      // "update_vkxx"
        Ack,        // "ack_vkxx"
        Fail,       // "fail_vkxx"
        End,        // "end_vkxx"
        Unexpected, // too many bytes without a reply word
    };
    Kind kind = None;
    qsizetype end = 0; // acting on the reply consumes bytes [0, end)
    QByteArray payload;
};
RawReply findRawReply(BootState state, const QByteArray &collected);

// What the line handler makes of one framed message in a state. Exact,
// case-sensitive comparisons on the trimmed text: unexpected text fails a
// handshake step where the raw handler would wait.
//
// The device identifier is not read from lines: it is 12 binary bytes that
// may hold CR or LF, and the line framer would cut it into pieces that are
// no reply at all. The raw handler counts its bytes instead.
enum class LineReply {
    Ignored,
    Identity,
    BadIdentity,
    Version,
    Ready,
    NotReady,
    Ack, // "ack_vkxx" or an empty message
    Fail,
    End,
    UnexpectedFinish,
};
LineReply classifyLine(BootState state, const QByteArray &message);

// The bytes of an exchange that no handler has acted on yet.
//
// Both handlers see the same bytes: each chunk first as it came, then the
// framed messages cut from it. A bootloader that ends its replies with a line
// end would have each reply acted on twice, once per handler. So the two share
// this one store: the raw handler consumes a reply from its front, and the
// line handler acts on a message only while the message's bytes are still
// here, and consumes them. Whichever handler takes a reply takes it alone,
// together with the line end that follows it, even when that line end comes
// in a later chunk.
//
// Of the bytes from earlier chunks at most the newest Limit are kept when a
// chunk comes in: a device that streams bytes without any reply word cannot
// grow the store without end, and no look goes over more than Limit bytes
// plus the chunk.
class ReplyBuffer
{
public:
    static constexpr qsizetype Limit = 512;

    void append(const QByteArray &chunk);
    void clear();

    const QByteArray &bytes() const { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }

    // The raw handler acted on bytes [0, end).
    void consume(qsizetype end);

    // Finds the message among the unconsumed bytes, at the start of a line
    // and followed by a line end (or, when not empty, ending the bytes), and
    // consumes it with everything before it and its line end. False when it
    // is not there: the raw handler took it already.
    bool takeLine(const QByteArray &message);

private:
    enum class OwedLineEnd { None, Any, Lf };

    void dropLineEnd(bool afterCr);

    QByteArray m_bytes;
    OwedLineEnd m_owed = OwedLineEnd::None;
};

} // namespace bootcodec
