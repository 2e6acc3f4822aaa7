#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One thing the device recognised in the byte stream the application wrote.
struct DeviceCommand
{
    enum class Kind {
        Text,        // a bare command word, e.g. "VK_version"
        Json,        // a {"cmd":N,"data":{...}} envelope ended by CR LF
        Skipped,     // bytes that formed no command
        CameraLink,  // "JKhhKJJI" and two bytes: link the camera module in or out
        CameraFrame, // length, "Camera:", type, 00, payload
        BootStart,   // "0x<8 hex digits><type>_M_K715_version0.99"
        Sector,      // a firmware sector, cut by the bootloader by count
        Esp32Frame,  // "VK_to_esp32:", a command frame, CR LF
    };

    Kind kind = Kind::Skipped;
    QByteArray bytes; // exactly as received (a JSON envelope with its CR LF)
    int jsonCmd = 0;
    QJsonObject jsonData;
    int frameType = 0;  // CameraFrame
    QByteArray payload; // CameraFrame: the payload; CameraLink: the two bytes
                        // after the header; BootStart: the type word;
                        // Esp32Frame: the frame, without prefix and CR LF
    quint32 imageSize = 0; // BootStart: the announced size after the header
    int sector = -1;       // Sector: its index, 0 for the one with the header

    bool operator==(const DeviceCommand &other) const
    {
        return kind == other.kind && bytes == other.bytes && jsonCmd == other.jsonCmd
            && jsonData == other.jsonData && frameType == other.frameType
            && payload == other.payload && imageSize == other.imageSize
            && sector == other.sector;
    }
    bool operator!=(const DeviceCommand &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(DeviceCommand)

// A short readable form for logs: the word itself, "json 1001",
// "camera connect", "camera test", "sector 1 (2048 bytes)", "esp32 4 500132"
// (the command and the frame's data in hex), ...
QString describe(const DeviceCommand &command);

// Cuts the application's byte stream into commands, the way the device's
// firmware reads its UART. Text commands carry no terminator, so a word is
// taken as soon as its last byte arrives; a JSON envelope runs to its closing
// brace and must be followed by CR LF; a camera frame runs to the length its
// first four bytes give; an ESP32 command frame runs to the length its header
// gives and must be followed by CR LF. Anything else is skipped a byte at a
// time so that a stray byte never holds up the commands behind it for longer
// than the next byte takes to show it begins none of them.
//
// No I/O: feed it chunks, get commands back. Each byte is looked at a bounded
// number of times, so the cost stays linear in what was received.
class CommandParser
{
public:
    // What the firmware listening on the stream understands. Words must not
    // be prefixes of one another: a complete word is taken at once.
    struct Grammar
    {
        QList<QByteArray> words;
        bool envelopes = false;
        bool camera = false;    // camera link requests and camera frames
        bool bootStart = false; // the firmware start command
        bool esp32 = false;     // ESP32 command frames
    };

    static Grammar applicationGrammar();
    static Grammar bootloaderGrammar();

    explicit CommandParser(Grammar grammar = applicationGrammar());

    // Returns the commands completed by this chunk in stream order; runs of
    // skipped bytes come out as Kind::Skipped entries, ahead of whatever
    // followed them. Bytes that may still begin a command are kept.
    QList<DeviceCommand> feed(const QByteArray &chunk);

    // The same one command at a time, for a reader whose next step depends
    // on the command (a bootloader takes sector data after a start command).
    void append(const QByteArray &chunk);
    // False when nothing more can be cut until more bytes arrive.
    bool next(DeviceCommand &command);
    // Removes up to maxBytes of what is not cut yet, as they are.
    QByteArray take(int maxBytes);

    // Bytes held back waiting for the rest of a command.
    QByteArray pending() const;

    void reset();

    // An unfinished envelope longer than this is given up on; far above
    // anything the application sends.
    static constexpr int MaxEnvelopeSize = 4096;
    // Camera frames outside this range are not taken for frames. The largest
    // the application sends, a write, stays under 200 bytes; the bound keeps
    // CR LF and other text from reading as the length of a pending frame.
    static constexpr int MinCameraFrame = 13;
    static constexpr int MaxCameraFrame = 1024;
    // ESP32 frames the application sends run from an empty body (8 bytes)
    // to one 255-byte value; the bound is the one the device keeps for the
    // frames it sends back.
    static constexpr int MinEsp32Frame = 8;
    static constexpr int MaxEsp32Frame = 2048;
    // Letters between the size and the fixed tail of a start command.
    static constexpr int MaxBootTypeWord = 8;

private:
    enum class Match { Complete, NeedMore, No };
    enum class Cut { Command, Skip, Wait };

    Cut cut(DeviceCommand &command, int &length);
    Match matchWord(int &length) const;
    Match matchEnvelope(int &length, bool &wellFormed);
    Match matchCameraLink(int &length) const;
    Match matchCameraFrame(int &length) const;
    Match matchBootStart(int &length, int &typeEnd) const;
    Match matchEsp32Frame(int &length, bool &terminated) const;
    void skip(int count);
    void advance(int count);
    DeviceCommand takeSkipped();

    Grammar m_grammar;
    QByteArray m_buffer;
    int m_pos = 0; // start of the unconsumed part of m_buffer
    QByteArray m_skipped;

    // Brace scan of the envelope starting at m_pos, kept across chunks.
    int m_scanned = 0;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
};
