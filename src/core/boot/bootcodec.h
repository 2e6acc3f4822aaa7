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

// What a status report of the exchange means to whoever follows its course:
// the transfer begins, the image is being finished, or anything else, which
// only its text describes.
enum class BootStep { Other, Transfer, Finish };

// The bootloader's side of the conversation, as bytes: the start command it
// is sent and the replies it gives. No I/O, no timers; BootProtocol acts on
// what these report.
namespace bootcodec {

constexpr qsizetype DeviceIdSize = 12;

// The name of a state where the transfer's replies are read, for warnings;
// "?" elsewhere.
const char *stateName(BootState state);

// "0x" + the payload size as eight upper-case hex digits + the type word +
// "_M_K715_version0.99". A payload below zero (bytes too short to hold a
// header) is announced as 0.
QByteArray startCommand(qint64 payloadSize, const QString &typeWord);

// The 12 identifier bytes as 24 lower-case hex digits.
QString deviceIdText(const QByteArray &bytes);

// A reply to "VK_version": it names a version or a firmware type.
bool isVersionReply(const QString &text);

// The judgement of whatever answered a pending "VK_identity": a word or a
// message of the application side.
struct BootModeReply
{
    enum Kind { Boot, Reset, Other };
    Kind kind = Other;
    QString identity; // Boot: "VK_boot" or "RQ_boot"
};
BootModeReply judgeBootModeReply(const QByteArray &bytes);

// Reads a bootloader exchange from its bytes, whatever the bootloader puts
// around its replies and however the bytes were split into reads.
//
// The device identifier is the first 12 bytes after "VK_Dev_ID" (binary, so
// never read as a line). Every other reply is either a reply word, found
// wherever it stands as soon as its last byte is in, or a whole line that
// holds none of the words awaited; empty lines mean nothing. The exchange
// acts on each reply before it looks for the next, so two replies in one
// read are taken one after the other.
class SessionReader
{
public:
    // Bytes without a line end or a word beyond which a state says so and
    // lets them go, but for a tail that may still be the start of a word.
    static constexpr qsizetype NoiseLimit = 100;
    // The longest version reply read without a line end.
    static constexpr qsizetype VersionLimit = 256;

    struct Reply
    {
        enum Kind {
            None,     // nothing to act on yet: wait
            DeviceId, // bytes: the 12 identifier bytes
            Identity, // "VK_boot" or "RQ_boot"
            Ready,    // "update_vkxx"
            Ack,      // "ack_vkxx"
            Fail,     // "fail_vkxx"
            End,      // "end_vkxx"
            Line,     // bytes: a whole line with none of the awaited words, trimmed
            Noise,    // bytes: what was let go
        };
        Kind kind = None;
        QByteArray bytes;
    };

    void append(const QByteArray &chunk) { m_bytes.append(chunk); }
    void clear() { m_bytes.clear(); }

    // The next reply for the state, taken out of the bytes.
    Reply next(BootState state);

    // Bytes waiting that are no reply yet (a version without a line end).
    qsizetype size() const { return m_bytes.size(); }
    // All waiting bytes, trimmed: a version reply that came without a line end.
    QByteArray takeAll();

private:
    QByteArray m_bytes;
};

} // namespace bootcodec
