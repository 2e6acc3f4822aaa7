#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>

// One thing the device recognised in the byte stream the application wrote.
struct DeviceCommand
{
    enum class Kind {
        Text,    // a bare command word, e.g. "VK_version"
        Json,    // a {"cmd":N,"data":{...}} envelope ended by CR LF
        Skipped, // bytes that formed no command
    };

    Kind kind = Kind::Skipped;
    QByteArray bytes; // exactly as received (a JSON envelope with its CR LF)
    int jsonCmd = 0;
    QJsonObject jsonData;

    bool operator==(const DeviceCommand &other) const
    {
        return kind == other.kind && bytes == other.bytes && jsonCmd == other.jsonCmd
            && jsonData == other.jsonData;
    }
    bool operator!=(const DeviceCommand &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(DeviceCommand)

// Cuts the application's byte stream into commands, the way the device's
// firmware reads its UART. Text commands carry no terminator, so a word is
// taken as soon as its last byte arrives; a JSON envelope runs to its closing
// brace and must be followed by CR LF. Anything else is skipped a byte at a
// time so that a stray byte never holds up the commands behind it.
//
// No I/O: feed it chunks, get commands back. Each byte is looked at a bounded
// number of times, so the cost stays linear in what was received.
class CommandParser
{
public:
    // The words the application firmware answers.
    static QList<QByteArray> applicationWords();

    // Words must not be prefixes of one another: a complete word is taken at once.
    explicit CommandParser(QList<QByteArray> words = applicationWords());

    // Returns the commands completed by this chunk in stream order; runs of
    // skipped bytes come out as Kind::Skipped entries, ahead of whatever
    // followed them. Bytes that may still begin a command are kept.
    QList<DeviceCommand> feed(const QByteArray &chunk);

    // Bytes held back waiting for the rest of a command.
    QByteArray pending() const;

    void reset();

    // An unfinished envelope longer than this is given up on; far above
    // anything the application sends.
    static constexpr int MaxEnvelopeSize = 4096;

private:
    enum class Match { Complete, NeedMore, No };

    Match matchWord(int &length) const;
    Match matchEnvelope(int &length, bool &wellFormed);
    void skip(int count);
    void advance(int count);
    void flushSkipped(QList<DeviceCommand> &out);

    QList<QByteArray> m_words;
    QByteArray m_buffer;
    int m_pos = 0; // start of the unconsumed part of m_buffer
    QByteArray m_skipped;

    // Brace scan of the envelope starting at m_pos, kept across chunks.
    int m_scanned = 0;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
};
