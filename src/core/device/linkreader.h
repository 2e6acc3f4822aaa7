#pragma once

#include <QByteArray>
#include <QList>

// Reads the device's byte stream as the application firmware speaks it:
// framed messages (CR LF lines, prefixed lines that may end with a lone CR or
// LF, camera status lines, bare JSON objects), ESP32 reply frames, the CPU
// identifier, and the identity and reboot words wherever they stand.
//
// What comes out depends only on the bytes, never on how the operating system
// split them into reads: every decision is taken at the first byte that
// allows it, and nothing decided is revisited when later bytes arrive. So a
// message is cut at its first terminator (a lone CR that ends one read and
// the LF that starts the next count as one), a JSON object as soon as its
// braces balance, and the line end that follows an object is its own.
//
// The CPU identifier is 12 raw bytes with no frame at all; it is taken only
// while it is awaited, from the bytes that arrive after the request. Pieces
// that frame themselves (objects, prefixed and camera lines, ESP32 frames)
// and the line end a message before still owes pass by meanwhile as ever;
// the first 12 bytes that begin none of these are the identifier. Its own
// first byte may be a CR or an LF, as a chip's wafer position may make it.
//
// At most limit() undecided bytes wait: a run that reaches one byte more is
// dropped whole and counted, so that a peer streaming bytes that match no
// rule cannot grow the buffer without end. Work per byte stays constant.
class LinkReader
{
public:
    struct Piece
    {
        enum Kind { Message, Esp32Frame, CpuId, Word };
        Kind kind;
        // A message without its terminator; a whole ESP32 frame without its
        // marker; the 12 identifier bytes; or one of words().
        QByteArray bytes;

        bool operator==(const Piece &other) const
        {
            return kind == other.kind && bytes == other.bytes;
        }
    };

    static constexpr qsizetype DefaultLimit = 64 * 1024;
    static constexpr qsizetype CpuIdLength = 12;
    static constexpr qsizetype MinFrameLength = 7;
    static constexpr qsizetype MaxFrameLength = 2048;

    // "VK_from_esp32:", in front of every ESP32 reply frame.
    static const QByteArray &framePrefix();
    // The identity words and the reboot reply, found anywhere in text.
    static const QByteArrayList &words();

    // The bound never cuts into an ESP32 frame, so it is at least the
    // longest one.
    explicit LinkReader(qsizetype limit = DefaultLimit);

    // Appends one read and returns what it completes, in stream order.
    QList<Piece> feed(const QByteArray &chunk);

    // "VK_Dev_ID" went out: the next 12 raw bytes are its answer. An
    // unfinished message in front of them that does not frame itself can no
    // longer finish and is dropped.
    void expectCpuId();
    // Its time ran out; bytes that came meanwhile are ordinary traffic.
    void cancelCpuId() { m_cpuIdPending = false; }
    bool isCpuIdPending() const { return m_cpuIdPending; }

    void clear();

    // Undecided bytes waiting for more.
    qsizetype size() const { return m_data.size() - m_head; }
    qsizetype limit() const { return m_limit; }
    // Bytes dropped by the bound since the last call.
    qsizetype takeDroppedCount();

private:
    enum class OwedLineEnd { None, Any, Lf };

    // Where the message at the front ends, once that can be told.
    struct Cut
    {
        qsizetype end = -1;  // bytes taken from the front; -1: not yet
        qsizetype length = 0; // of which the message
        OwedLineEnd owed = OwedLineEnd::None;
    };

    bool step(QList<Piece> &out);
    bool takeOwedLineEnd();
    int takeFrame(QList<Piece> &out);
    Cut cutAt(qsizetype terminator) const;
    Cut lineCut();
    Cut jsonCut();
    qsizetype findMarker(qsizetype before);
    void emitWords(QList<Piece> &out, qsizetype upTo);
    void advance(qsizetype count);
    void compact();

    QByteArray m_data;
    qsizetype m_head = 0;
    OwedLineEnd m_owed = OwedLineEnd::None;
    bool m_cpuIdPending = false;
    // Scan memory, as indices into m_data: nothing of interest starts
    // before these, so no byte is looked at twice while the front waits.
    qsizetype m_crLfFrom = 0;
    qsizetype m_markerFrom = 0;
    qsizetype m_wordFrom = 0;
    qsizetype m_jsonHead = -1; // the front the brace count belongs to
    qsizetype m_jsonScanned = 0;
    int m_jsonDepth = 0;
    qsizetype m_limit;
    qsizetype m_dropped = 0;
};
