#pragma once

#include <QByteArray>

#include <optional>

// Cuts the device's byte stream into framed messages.
//
// One stream carries CR LF lines, prefixed lines that end with a lone CR or
// LF, camera status lines and bare JSON objects; the rules below are tried in
// that order on the front of the buffer, and a rule that cannot decide yet
// leaves the buffer as it is until more bytes arrive.
//
// The buffer keeps at most limit() waiting bytes: a peer that streams bytes
// matching no rule would otherwise grow it without end. When it overflows the
// oldest bytes go and are counted, so that the owner can say so.
//
// Work per byte stays constant: consumed bytes are skipped by an offset, and
// the searches that must wait for more input remember how far they got.
class LineFramer
{
public:
    static constexpr qsizetype DefaultLimit = 64 * 1024;

    explicit LineFramer(qsizetype limit = DefaultLimit);

    void append(const QByteArray &chunk);

    // The next complete message, without its terminator; nothing when the
    // waiting bytes do not yet make one.
    std::optional<QByteArray> takeMessage();

    void clear();

    qsizetype size() const { return m_data.size() - m_head; }
    qsizetype limit() const { return m_limit; }

    // Bytes dropped by the bound since the last call.
    qsizetype takeDroppedCount();

private:
    QByteArray cut(qsizetype length, qsizetype terminatorLength);
    std::optional<QByteArray> cutAtCrLf();
    std::optional<QByteArray> cutPrefixedLine();
    std::optional<QByteArray> cutCameraLine();
    std::optional<QByteArray> cutJsonObject();
    void settle();

    QByteArray m_data;
    qsizetype m_head = 0;        // first unconsumed byte of m_data
    qsizetype m_crLfFrom = 0;    // no CR LF starts before this index
    qsizetype m_jsonHead = -1;   // message start the brace scan belongs to
    qsizetype m_jsonScanned = 0; // the brace scan has read up to here
    int m_jsonDepth = 0;
    qsizetype m_limit;
    qsizetype m_dropped = 0;
};
