/*
 * Tests a simulated serial device and its helpers: the command parser that splits a byte stream
 * into commands, the simulator answering over a pseudo-terminal through a real QSerialPort,
 * plugging and unplugging, the port lister, a loopback HTTP catalogue server and a standalone
 * simulator process. The parser tests reduce the parser's DeviceCommand lists to short strings
 * with recognised(), join skipped runs with skipped(), and check that command bytes plus pending
 * bytes rebuild the input exactly. The device tests never block in a loop of their own: every wait
 * goes through QTRY or qWaitFor, which spin the event loop so the simulator, sockets and processes
 * can make progress, bounded by Timeout.
 */
#include "catalogueserver.h"
#include "commandparser.h"
#include "core/esp32/esp32frames.h"
#include "devicesimulator.h"
#include "simtesthelpers.h"
#include "simulatedports.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// Lets DeviceProfile be a QTest data column and be fetched with QFETCH in replies().
Q_DECLARE_METATYPE(DeviceProfile)

char *toString(const PortEntry &entry)
{
    // QCOMPARE on lists of PortEntry uses this overload to print a failing entry as "name|serial",
    // the same notation portLister_data uses for its extra ports.
    return QTest::toString(entry.portName + QLatin1Char('|') + entry.serialNumber);
}

namespace {

// Milliseconds, shared by every QTRY wait, the socket close wait and the process start and finish
// waits.
constexpr int Timeout = 5000;

// Recognised commands as short strings: a text word as itself, an envelope as
// "json <cmd> <data>" (its bytes are checked separately where they matter), a
// camera link request as "link <hex>", a camera frame as "frame <type>
// <payload>", a start command as "start <size> <type word>", an ESP32 command
// frame as "esp32 <frame in hex>".
QStringList recognised(const QList<DeviceCommand> &commands)
{
    QStringList out;
    for (const DeviceCommand &c : commands) {
        switch (c.kind) {
        case DeviceCommand::Kind::Text:
            out << QString::fromLatin1(c.bytes);
            break;
        case DeviceCommand::Kind::Json:
            // Compact output makes an empty data object print as "{}", so a cmd 1001 envelope
            // reads "json 1001 {}".
            out << QStringLiteral("json %1 %2").arg(c.jsonCmd).arg(QString::fromUtf8(
                       QJsonDocument(c.jsonData).toJson(QJsonDocument::Compact)));
            break;
        case DeviceCommand::Kind::CameraLink:
            // The payload is shown in hex, so a connect request reads "link 0102" and one with two
            // 0x07 bytes reads "link 0707".
            out << QStringLiteral("link ") + QString::fromLatin1(c.payload.toHex());
            break;
        case DeviceCommand::Kind::CameraFrame:
            out << QStringLiteral("frame %1 ").arg(c.frameType) + QString::fromLatin1(c.payload);
            break;
        case DeviceCommand::Kind::BootStart:
            out << QStringLiteral("start %1 ").arg(c.imageSize) + QString::fromLatin1(c.payload);
            break;
        case DeviceCommand::Kind::Esp32Frame:
            out << QStringLiteral("esp32 ") + QString::fromLatin1(c.payload.toHex());
            break;
        // These kinds yield no string; skipped bytes are compared on their own through skipped().
        case DeviceCommand::Kind::Skipped:
        case DeviceCommand::Kind::Sector:
            break;
        }
    }
    return out;
}

CommandParser::Grammar grammarNamed(const QString &name)
{
    // "boot" selects the bootloader grammar; any other name, "app" included, selects the
    // application grammar.
    return name == QLatin1String("boot") ? CommandParser::bootloaderGrammar()
                                         : CommandParser::applicationGrammar();
}

QByteArray cameraFrame(int type, const QByteArray &payload)
{
    // Takes a plain int so test rows can write 1 or 2 and casts it to the frame type enum.
    return esp32::cameraFrame(esp32::CameraFrameType(type), payload);
}

QByteArray skipped(const QList<DeviceCommand> &commands)
{
    // Bytes of every Skipped command are joined in order, so the tests check the skipped stream as
    // a whole and not how the parser cut it into runs: "xy", then NUL and 0xFF, then "zz" compare
    // as one six-byte value.
    QByteArray out;
    for (const DeviceCommand &c : commands) {
        if (c.kind == DeviceCommand::Kind::Skipped)
            out += c.bytes;
    }
    return out;
}

QList<DeviceCommand> feedAll(CommandParser &parser, const QList<QByteArray> &chunks)
{
    // One parser receives every chunk in turn, so a command begun in one chunk can finish in the
    // next; bytes still undecided stay in the parser's pending() and are not part of the result.
    QList<DeviceCommand> out;
    for (const QByteArray &chunk : chunks)
        out += parser.feed(chunk);
    return out;
}

// Raw as seen from a fresh descriptor: no echo (the device would read its own
// answers back), no line editing, no output translation.
bool isRawTty(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting on the terminal; O_NOCTTY keeps the pty from becoming
    // the test process's controlling terminal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios t;
    const bool ok = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    // Every listed flag must be clear and the character size must be 8 bits; a failed open or
    // tcgetattr also counts as not raw.
    return ok && !(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) && !(t.c_oflag & OPOST)
        && !(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON)) && (t.c_cflag & CSIZE) == CS8;
}

// One request on a connection of its own; the answer as it came off the wire,
// up to the server's close.
QByteArray httpExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    QByteArray answer;
    // Data is gathered as it arrives, because the server ends the answer by closing and the bytes
    // must not be lost before the wait below sees the close.
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                     [&] { answer += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    // The answer is complete only once the server has closed; on timeout an empty answer is
    // returned, which the caller's head check then rejects.
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                         Timeout)) {
        return {};
    }
    // Appends anything still buffered that no readyRead delivered before the disconnect.
    return answer + socket.readAll();
}

// A request whose answer is known exactly; replies() sends it after each case so a missing, extra
// or garbled byte in the case's answer shows as a mismatch.
const QByteArray OnlineRequest = QByteArrayLiteral("{\"cmd\":1002,\"data\":{}}\r\n");
const QByteArray OnlineReply = QByteArrayLiteral("{\"code\":1000}\r\n");

} // namespace

// Each slot ending in _data fills the rows that QtTest passes to the slot of the same name without
// that suffix.
class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void parser_data();
    void parser();
    void parserBinary_data();
    void parserBinary();
    void parserSplitAnywhere_data();
    void parserSplitAnywhere();

    void replies_data();
    void replies();
    void signalsCarryWhatArrived();
    void portSurvivesCloseAndReopen();
    void unplugAndReplug_data();
    void unplugAndReplug();

    void portLister_data();
    void portLister();
    void portListerFollowsPlugState();

    void catalogueAnswers_data();
    void catalogueAnswers();

    void standaloneTool();
    void standaloneToolHelp();
};

void TestSim::parser_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QByteArray>("skippedBytes");
    QTest::addColumn<QByteArray>("pending");

    // A complete envelope without its CR LF terminator; rows add the terminator where they need
    // one.
    const QByteArray info = "{\"cmd\":1001,\"data\":{}}";
    // The account value holds the text of a word, used to show that words inside an envelope are
    // not recognised on their own.
    const QByteArray accountInside = "{\"cmd\":1004,\"data\":{\"account\":\"VK_version\"}}";
    // An envelope opened but never closed, about 5000 bytes long; the "endless" row shows the
    // parser abandons it as skipped bytes and does not keep waiting.
    const QByteArray longOpen = "{\"cmd\":1004,\"data\":{\"account\":\"" + QByteArray(5000, 'a');

    // Words follow one another with no separator and each is still found.
    QTest::newRow("words back to back")
        << QList<QByteArray>{"VK_Dev_IDVK_identityVK_version"}
        << QStringList{"VK_Dev_ID", "VK_identity", "VK_version"} << QByteArray() << QByteArray();
    QTest::newRow("word split across chunks")
        << QList<QByteArray>{"VK_ide", "nt", "ity"} << QStringList{"VK_identity"} << QByteArray()
        << QByteArray();
    QTest::newRow("unfinished word waits")
        << QList<QByteArray>{"VK_identityVK_ver"} << QStringList{"VK_identity"} << QByteArray()
        << QByteArray("VK_ver");
    // "VK_ver" waits across the chunk boundary; the next byte 'X' rules out "VK_version", so
    // "VK_verX" is skipped and the next word is read normally.
    QTest::newRow("unfinished word given up when the next byte differs")
        << QList<QByteArray>{"VK_ver", "XVK_version"} << QStringList{"VK_version"}
        << QByteArray("VK_verX") << QByteArray();
    // "VK_Dev_I" followed by 'V' cannot become "VK_Dev_ID"; it is skipped and scanning restarts at
    // that 'V', which begins the real word.
    QTest::newRow("near miss resynchronises on the real word")
        << QList<QByteArray>{"VK_Dev_IVK_Dev_ID"} << QStringList{"VK_Dev_ID"}
        << QByteArray("VK_Dev_I") << QByteArray();
    // The last byte could still be the first of a camera frame's length.
    QTest::newRow("case matters")
        << QList<QByteArray>{"vk_versionVK_VERSION"} << QStringList{}
        << QByteArray("vk_versionVK_VERSIO") << QByteArray("N");
    // An envelope counts only with its CR LF, which becomes part of the command's bytes.
    QTest::newRow("envelope")
        << QList<QByteArray>{info + "\r\n"} << QStringList{"json 1001 {}"} << QByteArray()
        << QByteArray();
    // Splits fall inside the key "cmd" and between CR and LF; the envelope is still recognised
    // once.
    QTest::newRow("envelope split in its head and before the terminator")
        << QList<QByteArray>{"{\"cm", "d\":1003,\"data\":{}}", "\r", "\n"}
        << QStringList{"json 1003 {}"} << QByteArray() << QByteArray();
    // A brace and an escaped quote inside a string value do not end the envelope early.
    QTest::newRow("envelope with braces and an escaped quote in a string")
        << QList<QByteArray>{"{\"cmd\":1004,\"data\":{\"account\":\"a}\\\"b\"}}\r\n"}
        << QStringList{"json 1004 {\"account\":\"a}\\\"b\"}"} << QByteArray() << QByteArray();
    // The literal is given an explicit length of 14 so the embedded NUL and 0xFF stay in the
    // input.
    QTest::newRow("garbage between commands")
        << QList<QByteArray>{QByteArray("xyVK_version\0\xff", 14) + info + "\r\nzzVK_Dev_ID"}
        << QStringList{"VK_version", "json 1001 {}", "VK_Dev_ID"}
        << QByteArray("xy\0\xffzz", 6) << QByteArray();
    // Without a terminator the whole envelope is skipped, and the word text inside its account
    // value is not picked out.
    QTest::newRow("envelope without terminator dropped whole, words inside ignored")
        << QList<QByteArray>{accountInside + "VK_identity"} << QStringList{"VK_identity"}
        << accountInside << QByteArray();
    // A CR not followed by LF does not terminate; the envelope and its CR are skipped together.
    QTest::newRow("envelope followed by a lone CR")
        << QList<QByteArray>{info + "\r", "VK_version"} << QStringList{"VK_version"}
        << info + "\r" << QByteArray();
    // An envelope still open at the end of input is held as pending, with nothing skipped.
    QTest::newRow("unfinished envelope waits")
        << QList<QByteArray>{"VK_identity{\"cmd\":1001,\"data\":{"} << QStringList{"VK_identity"}
        << QByteArray() << QByteArray("{\"cmd\":1001,\"data\":{");
    // A lone brace becomes skipped once the next chunk shows no envelope follows it.
    QTest::newRow("stray brace")
        << QList<QByteArray>{"{", "VK_version"} << QStringList{"VK_version"} << QByteArray("{")
        << QByteArray();
    // A line break inside an envelope whose braces are not yet closed ends the attempt, and
    // everything up to the break is skipped.
    QTest::newRow("line break inside an unfinished envelope")
        << QList<QByteArray>{"{\"cmd\":1001,\"data\":{\r\nVK_version"}
        << QStringList{"VK_version"} << QByteArray("{\"cmd\":1001,\"data\":{\r\n") << QByteArray();
    QTest::newRow("endless envelope given up")
        << QList<QByteArray>{longOpen, "VK_version"} << QStringList{"VK_version"} << longOpen
        << QByteArray();
    // These three rows show the envelope rules: cmd must be a number with no fraction, data must
    // be an object; otherwise the whole line is skipped.
    QTest::newRow("cmd as string is no envelope")
        << QList<QByteArray>{"{\"cmd\":\"1001\",\"data\":{}}\r\nVK_version"}
        << QStringList{"VK_version"} << QByteArray("{\"cmd\":\"1001\",\"data\":{}}\r\n")
        << QByteArray();
    QTest::newRow("fractional cmd is no envelope")
        << QList<QByteArray>{"{\"cmd\":1001.5,\"data\":{}}\r\n"} << QStringList{}
        << QByteArray("{\"cmd\":1001.5,\"data\":{}}\r\n") << QByteArray();
    QTest::newRow("data not an object is no envelope")
        << QList<QByteArray>{"{\"cmd\":1001,\"data\":[]}\r\n"} << QStringList{}
        << QByteArray("{\"cmd\":1001,\"data\":[]}\r\n") << QByteArray();
    // Valid JSON without cmd and data is also skipped, terminator included.
    QTest::newRow("other JSON is no envelope")
        << QList<QByteArray>{"{\"code\":0}\r\nVK_Dev_ID"} << QStringList{"VK_Dev_ID"}
        << QByteArray("{\"code\":0}\r\n") << QByteArray();
    // Nothing is recognised; as in the "case matters" row the final byte stays pending and the
    // bytes before it are skipped.
    QTest::newRow("blank lines")
        << QList<QByteArray>{"\r\n\r\n"} << QStringList{} << QByteArray("\r\n\r") << QByteArray("\n");
}

void TestSim::parser()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, commands);
    QFETCH(QByteArray, skippedBytes);
    QFETCH(QByteArray, pending);

    // Constructed without a grammar argument, unlike parserBinary().
    CommandParser parser;
    const QList<DeviceCommand> out = feedAll(parser, chunks);
    QCOMPARE(recognised(out), commands);
    QCOMPARE(skipped(out), skippedBytes);
    QCOMPARE(parser.pending(), pending);

    // Nothing is lost or duplicated: commands, skipped runs and what is held
    // back add up to the input, in order.
    QByteArray rebuilt;
    for (const DeviceCommand &c : out)
        rebuilt += c.bytes;
    // chunks.join() is the whole input, so this also catches a command whose bytes differ from
    // what actually arrived.
    QCOMPARE(rebuilt + parser.pending(), chunks.join());
}

void TestSim::parserBinary_data()
{
    QTest::addColumn<QString>("grammar");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QByteArray>("skippedBytes");
    QTest::addColumn<QByteArray>("pending");

    const QByteArray connect = esp32::cameraLinkRequest(true);
    const QByteArray disconnect = esp32::cameraLinkRequest(false);
    const QByteArray test = cameraFrame(1, {});
    // The payload is ordinary text; recognised() prints camera payloads raw, so rows can state the
    // expected text directly.
    const QByteArray write = cameraFrame(2, "SGVsbG8sIGNhbWVyYSE=");
    // A frame that claims 20 payload bytes but brings 15: it takes the next 5.
    const QByteArray shortFrame = cameraFrame(2, QByteArray(20, 'p')).left(13 + 15);
    // Eight hex digits of image size (0x1000 is 4096), a type word "VK", then a fixed tail that
    // must match exactly.
    const QByteArray start = "0x00001000VK_M_K715_version0.99";

    QTest::newRow("camera link requests") << "app" << QList<QByteArray>{connect + disconnect}
        << QStringList{"link 0102", "link 0202"} << QByteArray() << QByteArray();
    // The cuts at 4 and 9 fall inside the request itself, and the word after it arrives in the
    // same chunk as its last bytes.
    QTest::newRow("link request split, word behind it")
        << "app" << QList<QByteArray>{connect.left(4), connect.mid(4, 5), connect.mid(9) + "VK_version"}
        << QStringList{"link 0102", "VK_version"} << QByteArray() << QByteArray();
    // Any two bytes after the request's fixed prefix make one request; the row shows them as
    // "0707".
    QTest::newRow("link request with an unknown code is still one request")
        << "app" << QList<QByteArray>{"JKhhKJJI\x07\x07VK_identity"}
        << QStringList{"link 0707", "VK_identity"} << QByteArray() << QByteArray();
    QTest::newRow("test request") << "app" << QList<QByteArray>{test}
        << QStringList{"frame 1 "} << QByteArray() << QByteArray();
    QTest::newRow("data frame between words")
        << "app" << QList<QByteArray>{"VK_Dev_ID" + write + "VK_identity"}
        << QStringList{"VK_Dev_ID", "frame 2 SGVsbG8sIGNhbWVyYSE=", "VK_identity"} << QByteArray()
        << QByteArray();
    // The first cut falls inside the length field and the second runs into the marker, so both
    // must be buffered across chunks.
    QTest::newRow("frame split in its length and its marker")
        << "app" << QList<QByteArray>{write.left(2), write.mid(2, 5), write.mid(7, 20), write.mid(27)}
        << QStringList{"frame 2 SGVsbG8sIGNhbWVyYSE="} << QByteArray() << QByteArray();
    // Once a frame is recognised, its payload is taken by length alone, so text that would
    // otherwise be commands is carried as data.
    QTest::newRow("words, braces and line ends inside a frame are payload")
        << "app" << QList<QByteArray>{cameraFrame(2, "VK_version\r\n{\"cmd\":1001,\"data\":{}}\r\n")}
        << QStringList{"frame 2 VK_version\r\n{\"cmd\":1001,\"data\":{}}\r\n"} << QByteArray()
        << QByteArray();
    QTest::newRow("unfinished frame waits")
        << "app" << QList<QByteArray>{"VK_identity" + write.left(30)} << QStringList{"VK_identity"}
        << QByteArray() << write.left(30);
    QTest::newRow("short frame takes what follows up to its length")
        << "app" << QList<QByteArray>{shortFrame + "VK_identityVK_version"}
        << QStringList{"frame 2 " + QString(15, 'p') + "VK_id", "VK_version"} << QByteArray("entity")
        << QByteArray();
    // The length field claims more than the parser accepts, so the 13 header bytes are skipped as
    // junk and the following word still parses.
    QTest::newRow("length above the bound is no frame")
        << "app" << QList<QByteArray>{QByteArray("\x00\x08\x00\x00" "Camera:\x02\x00", 13) + "VK_version"}
        << QStringList{"VK_version"} << QByteArray("\x00\x08\x00\x00" "Camera:\x02\x00", 13)
        << QByteArray();
    QTest::newRow("length below a frame header is no frame")
        << "app" << QList<QByteArray>{QByteArray("\x0c\x00\x00\x00" "Camera:\x01", 12) + "VK_version"}
        << QStringList{"VK_version"} << QByteArray("\x0c\x00\x00\x00" "Camera:\x01", 12)
        << QByteArray();
    QTest::newRow("wrong marker is no frame")
        << "app" << QList<QByteArray>{QByteArray("\x0d\x00\x00\x00" "camera:\x01\x00", 13) + "VK_version"}
        << QStringList{"VK_version"} << QByteArray("\x0d\x00\x00\x00" "camera:\x01\x00", 13)
        << QByteArray();
    // Stray bytes before each frame are skipped separately; skipped() joins them to "x" plus NUL.
    QTest::newRow("stray byte before a frame")
        << "app" << QList<QByteArray>{"x" + test + QByteArray(1, '\0') + test}
        << QStringList{"frame 1 ", "frame 1 "} << QByteArray("x\x00", 2) << QByteArray();
    // Under the bootloader grammar a link request is plain junk and the word after it is still
    // found.
    QTest::newRow("bootloader ignores camera traffic")
        << "boot" << QList<QByteArray>{connect + "VK_identity"} << QStringList{"VK_identity"}
        << connect << QByteArray();

    // Scan request and a write of "T" whose value holds a word, a line end
    // and a brace.
    const QByteArray scan =
        esp32::commandFrame(1, QByteArray::fromHex("606162636465666768696a6b6c6d6e6f"));
    const QByteArray tricky = esp32::commandFrame(4, "T\x0e" "VK_version\r\n{x");
    // The ESP32 frame as it travels to the device: text prefix, binary frame, then CR LF.
    const QByteArray wrappedScan = "VK_to_esp32:" + scan + "\r\n";
    const QString scanSeen = "esp32 " + QString::fromLatin1(scan.toHex());
    const QByteArray shortEsp32("VK_to_esp32:\x01\x00\x07\x00\x00\x00\x01\r\n", 21);
    const QByteArray longEsp32("VK_to_esp32:\x01\x00\x01\x08", 16); // 2049 bytes
    // The heartbeat words count as text words under the application grammar.
    QTest::newRow("ESP32 frame and the heartbeat words")
        << "app" << QList<QByteArray>{wrappedScan + "VK_wifi_hb:onVK_wifi_hb:off"}
        << QStringList{scanSeen, "VK_wifi_hb:on", "VK_wifi_hb:off"} << QByteArray() << QByteArray();
    QTest::newRow("ESP32 frame split in its prefix, its length and its CR LF")
        << "app"
        << QList<QByteArray>{wrappedScan.left(5), wrappedScan.mid(5, 9), wrappedScan.mid(14, 22),
                             wrappedScan.mid(36, 1), wrappedScan.mid(37)}
        << QStringList{scanSeen} << QByteArray() << QByteArray();
    QTest::newRow("words, braces and line ends inside an ESP32 frame are its body")
        << "app" << QList<QByteArray>{"VK_to_esp32:" + tricky + "\r\nVK_identity"}
        << QStringList{"esp32 " + QString::fromLatin1(tricky.toHex()), "VK_identity"}
        << QByteArray() << QByteArray();
    // A frame whose CR LF is missing is skipped whole, prefix included, and the next word is still
    // read.
    QTest::newRow("ESP32 frame without CR LF skipped whole")
        << "app" << QList<QByteArray>{"VK_to_esp32:" + scan + "VK_version"}
        << QStringList{"VK_version"} << "VK_to_esp32:" + scan << QByteArray();
    QTest::newRow("ESP32 frame followed by a lone CR")
        << "app" << QList<QByteArray>{"VK_to_esp32:" + scan + "\rVK_version"}
        << QStringList{"VK_version"} << "VK_to_esp32:" + scan + "\r" << QByteArray();
    QTest::newRow("unfinished ESP32 frame waits")
        << "app" << QList<QByteArray>{"VK_identity" + wrappedScan.left(30)}
        << QStringList{"VK_identity"} << QByteArray() << wrappedScan.left(30);
    // The frame stays pending after its CR while the LF has not yet come.
    QTest::newRow("ESP32 frame waits for the LF after its CR")
        << "app" << QList<QByteArray>{wrappedScan.chopped(1)} << QStringList{} << QByteArray()
        << wrappedScan.chopped(1);
    QTest::newRow("ESP32 length below a header is no frame")
        << "app" << QList<QByteArray>{shortEsp32 + "VK_version"} << QStringList{"VK_version"}
        << shortEsp32 << QByteArray();
    QTest::newRow("ESP32 length above the bound is no frame")
        << "app" << QList<QByteArray>{longEsp32 + "VK_version"} << QStringList{"VK_version"}
        << longEsp32 << QByteArray();
    // Under the bootloader grammar the ESP32 frame and the heartbeat word are skipped, but
    // ordinary words still count.
    QTest::newRow("bootloader ignores ESP32 traffic")
        << "boot" << QList<QByteArray>{wrappedScan + "VK_wifi_hb:onVK_identity"}
        << QStringList{"VK_identity"} << wrappedScan + "VK_wifi_hb:on" << QByteArray();

    QTest::newRow("start command") << "boot" << QList<QByteArray>{start}
        << QStringList{"start 4096 VK"} << QByteArray() << QByteArray();
    // Fed one byte per chunk; 0x000185A0 parses as 99744, shown as the image size in the expected
    // string.
    QTest::newRow("start command of a 100000-byte image for RQ, byte by byte")
        << "boot"
        << [] {
               QList<QByteArray> bytes;
               for (const char c : QByteArray("0x000185A0RQ_M_K715_version0.99"))
                   bytes << QByteArray(1, c);
               return bytes;
           }()
        << QStringList{"start 99744 RQ"} << QByteArray() << QByteArray();
    // The type word may be empty: "start 10 " shows size 10 with no type, and "VK_end" after it is
    // its own word.
    QTest::newRow("start command without a type word")
        << "boot" << QList<QByteArray>{"0x0000000A_M_K715_version0.99VK_end"}
        << QStringList{"start 10 ", "VK_end"} << QByteArray() << QByteArray();
    // Hex digits are accepted in lower case: 0x00abcdef is 11259375.
    QTest::newRow("lower-case hex digits")
        << "boot" << QList<QByteArray>{"0x00abcdefVK_M_K715_version0.99"}
        << QStringList{"start 11259375 VK"} << QByteArray() << QByteArray();
    // Each of these three rows breaks one rule of the start command (digit count, the fixed tail,
    // the type word's length), and the whole attempt is skipped.
    QTest::newRow("seven digits is no start command")
        << "boot" << QList<QByteArray>{"0x0001000VK_M_K715_version0.99VK_end"}
        << QStringList{"VK_end"} << QByteArray("0x0001000VK_M_K715_version0.99") << QByteArray();
    QTest::newRow("other fixed tail is no start command")
        << "boot" << QList<QByteArray>{"0x00001000VK_M_K715_version1.00VK_end"}
        << QStringList{"VK_end"} << QByteArray("0x00001000VK_M_K715_version1.00") << QByteArray();
    // A nine-letter type word is longer than the parser accepts.
    QTest::newRow("overlong type word is no start command")
        << "boot" << QList<QByteArray>{"0x00001000ABCDEFGHI_M_K715_version0.99VK_end"}
        << QStringList{"VK_end"} << QByteArray("0x00001000ABCDEFGHI_M_K715_version0.99")
        << QByteArray();
    QTest::newRow("unfinished start command waits")
        << "boot" << QList<QByteArray>{"VK_version" + start.left(20)} << QStringList{"VK_version"}
        << QByteArray() << start.left(20);
    // Under the application grammar the start command is skipped and the word after it still
    // parses.
    QTest::newRow("application ignores start commands")
        << "app" << QList<QByteArray>{start + "VK_version"} << QStringList{"VK_version"} << start
        << QByteArray();
}

void TestSim::parserBinary()
{
    QFETCH(QString, grammar);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, commands);
    QFETCH(QByteArray, skippedBytes);
    QFETCH(QByteArray, pending);

    // Unlike parser(), the grammar comes from the row; the checks that follow are the same.
    CommandParser parser(grammarNamed(grammar));
    const QList<DeviceCommand> out = feedAll(parser, chunks);
    QCOMPARE(recognised(out), commands);
    QCOMPARE(skipped(out), skippedBytes);
    QCOMPARE(parser.pending(), pending);
    QByteArray rebuilt;
    for (const DeviceCommand &c : out)
        rebuilt += c.bytes;
    QCOMPARE(rebuilt + parser.pending(), chunks.join());
}

void TestSim::parserSplitAnywhere_data()
{
    QTest::addColumn<QString>("grammar");
    QTest::addColumn<QByteArray>("stream");

    // Mixes a leading junk byte, a near-miss word, an envelope with an escaped quote and brace in
    // its value, a stray brace and a CR LF after a word.
    QTest::newRow("every command with junk")
        << "app"
        << QByteArray("\x01VK_Dev_ID{\"cmd\":1001,\"data\":{}}\r\nVK_Dev_IVK_identity"
                      "{\"cmd\":1004,\"data\":{\"account\":\"}\\\"\"}}\r\n{xVK_version\r\n");
    // The first envelope lacks a terminator and has a word right after it, so resynchronisation
    // happens mid-stream.
    QTest::newRow("unterminated envelope then words")
        << "app" << QByteArray("{\"cmd\":1002,\"data\":{}}VK_version{\"cmd\":1003,\"data\":{}}\r\n");
    QTest::newRow("camera traffic among text")
        << "app"
        << esp32::cameraLinkRequest(true) + "zz" + cameraFrame(1, {}) + "VK_reboot"
               + cameraFrame(2, "VK_identity{\"cmd\":1}\r\n") + "\r\n" + cameraFrame(1, {})
               + "JKhhK" + esp32::cameraLinkRequest(false) + "{\"cmd\":1002,\"data\":{}}\r\n";
    // A partial heartbeat word, an ESP32 frame without its CR LF, and one whose LF is replaced by
    // an extra CR before the real CR LF.
    QTest::newRow("ESP32 frames and heartbeat words among text")
        << "app"
        << "VK_wifi_hb:o" + esp32::wrappedCommandFrame(4, "T\x09" "VK_Dev_ID")
               + "VK_to_esp32:" + esp32::commandFrame(2, "T") + "VK_wifi_hb:off"
               + esp32::wrappedCommandFrame(1, "TU") + "{\"cmd\":1002,\"data\":{}}\r\n"
               + esp32::wrappedCommandFrame(4, "R\x01" "3").chopped(1) + "\r\r\nVK_version";
    // A false "0x" before the real start command, a near-miss "VK_en" before "VK_end", a too-short
    // "0x12" and a NUL before the last word.
    QTest::newRow("bootloader commands with junk")
        << "boot"
        << QByteArray("VK_Dev_ID\r\n0x0x00000100VK_M_K715_version0.99VK_enVK_end0x12VK_version")
               + QByteArray(1, '\0') + "VK_identity";
}

// Where the pty happens to cut the stream must not change what is understood.
void TestSim::parserSplitAnywhere()
{
    QFETCH(QString, grammar);
    QFETCH(QByteArray, stream);

    CommandParser whole(grammarNamed(grammar));
    // The stream fed in one piece gives the reference every split must reproduce.
    const QList<DeviceCommand> reference = whole.feed(stream);
    // Guards against a stream in which nothing is recognised, which would make every comparison
    // below match trivially.
    QVERIFY(!recognised(reference).isEmpty());

    // Every two-piece split of the stream, one cut position at a time; only recognised commands
    // and skipped bytes are compared, not how runs were cut.
    for (int cut = 1; cut < stream.size(); ++cut) {
        CommandParser parser(grammarNamed(grammar));
        const QList<DeviceCommand> out =
            feedAll(parser, {stream.left(cut), stream.mid(cut)});
        QCOMPARE(recognised(out), recognised(reference));
        QCOMPARE(skipped(out), skipped(reference));
    }

    // Finally one byte per feed, the finest split possible.
    CommandParser bytewise(grammarNamed(grammar));
    QList<DeviceCommand> out;
    for (const char c : stream)
        out += bytewise.feed(QByteArray(1, c));
    QCOMPARE(recognised(out), recognised(reference));
    QCOMPARE(skipped(out), skipped(reference));
}

void TestSim::replies_data()
{
    QTest::addColumn<DeviceProfile>("profile");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    // Default profile, whose expected replies appear in the rows below.
    const DeviceProfile standard;
    DeviceProfile rq;
    // Only the type word changes, yet the rows show both the identity and the default version
    // reply starting with "RQ".
    rq.identityType = QStringLiteral("RQ");
    DeviceProfile custom;
    custom.cpuId = QByteArray::fromHex("112233445566778899aabbcc");
    custom.versionLine = QStringLiteral("VK_M_K715_version2.4.0");
    // A quote and a backslash, which the JSON reply must escape.
    custom.deviceName = QStringLiteral("K\"715\\");
    custom.serialNumber = QStringLiteral("SN-9");
    // Non-ASCII text, expected as UTF-8 bytes in the device information reply.
    custom.softVersion = QStringLiteral("版本2");
    custom.hardVersion = QStringLiteral("B");

    // The default identifier holds CR, LF, NUL and 0xFF: a pty left in line
    // mode would translate or swallow some of them.
    QTest::newRow("cpu identifier, raw bytes")
        << standard << QByteArray("VK_Dev_ID") << QByteArray::fromHex("0d0a00ff3a1b2c3d4e5f6071");
    QTest::newRow("cpu identifier, configured")
        << custom << QByteArray("VK_Dev_ID") << QByteArray::fromHex("112233445566778899aabbcc");
    QTest::newRow("identity VK") << standard << QByteArray("VK_identity") << QByteArray("VK_User\r\n");
    QTest::newRow("identity RQ") << rq << QByteArray("VK_identity") << QByteArray("RQ_User\r\n");
    QTest::newRow("version") << standard << QByteArray("VK_version")
                             << QByteArray("VK_M_K715_version1.0.3\r\n");
    QTest::newRow("version RQ") << rq << QByteArray("VK_version")
                                << QByteArray("RQ_M_K715_version1.0.3\r\n");
    QTest::newRow("version configured") << custom << QByteArray("VK_version")
                                        << QByteArray("VK_M_K715_version2.4.0\r\n");
    QTest::newRow("device information")
        << standard << QByteArray("{\"cmd\":1001,\"data\":{}}\r\n")
        << QByteArray("{\"code\":0,\"data\":{\"deviceName\":\"K715\",\"serialNumber\":\"000123\","
                      "\"softVersion\":\"1.0.3\",\"hardVersion\":\"1.0\"}}\r\n");
    QTest::newRow("device information, escaped and UTF-8")
        << custom << QByteArray("{\"cmd\":1001,\"data\":{}}\r\n")
        << QByteArray("{\"code\":0,\"data\":{\"deviceName\":\"K\\\"715\\\\\",\"serialNumber\":"
                      "\"SN-9\",\"softVersion\":\"\xe7\x89\x88\xe6\x9c\xac" "2\",\"hardVersion\":\"B\"}}\r\n");
    QTest::newRow("online") << standard << OnlineRequest << OnlineReply;
    QTest::newRow("offline") << standard << QByteArray("{\"cmd\":1003,\"data\":{}}\r\n")
                             << QByteArray("{\"code\":1001}\r\n");
    // The account is sent back inside a reply carrying code 1004.
    QTest::newRow("account echoed")
        << standard << QByteArray("{\"cmd\":1004,\"data\":{\"account\":\"x\"}}\r\n")
        << QByteArray("{\"code\":1004,\"data\":{\"account\":\"x\"}}\r\n");
    // Silence rows expect an empty reply, so app.in holds only the sentinel reply.
    QTest::newRow("unknown JSON command: silence")
        << standard << QByteArray("{\"cmd\":1999,\"data\":{}}\r\n") << QByteArray();
    QTest::newRow("envelope without terminator: silence")
        << standard << QByteArray("{\"cmd\":1001,\"data\":{}}") << QByteArray();
    QTest::newRow("bootloader word: silence")
        << standard << QByteArray("VK_end") << QByteArray();
    QTest::newRow("two commands in one write")
        << standard << QByteArray("VK_identityVK_version")
        << QByteArray("VK_User\r\nVK_M_K715_version1.0.3\r\n");
    // Junk bytes around the command draw no answer of their own.
    QTest::newRow("junk around a command")
        << standard << QByteArray("\x01\x02VK_identity\xfe") << QByteArray("VK_User\r\n");
}

// Through a real QSerialPort on the pty. A second command whose answer is
// known follows each case, so a missing, extra or garbled byte shows.
void TestSim::replies()
{
    QFETCH(DeviceProfile, profile);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);

    DeviceSimulator sim(profile);
    // Plugging creates the pty that sim.portName() then names.
    QVERIFY(sim.plug());
    AppPort app;
    QVERIFY2(app.open(sim.portName()), qPrintable(app.port.errorString()));

    QCOMPARE(app.port.write(command), qint64(command.size()));
    QCOMPARE(app.port.write(OnlineRequest), qint64(OnlineRequest.size()));
    // The comparison is exact, so any extra byte ahead of the sentinel reply fails the row.
    QTRY_COMPARE_WITH_TIMEOUT(app.in, reply + OnlineReply, Timeout);
    // received() records every byte written, junk and unanswered commands included.
    QCOMPARE(sim.received(), command + OnlineRequest);
}

void TestSim::signalsCarryWhatArrived()
{
    DeviceSimulator sim;
    QVERIFY(sim.plug());
    // The spies are attached before the application opens the port, so no emission is missed.
    QSignalSpy chunks(&sim, &DeviceSimulator::dataReceived);
    QSignalSpy commands(&sim, &DeviceSimulator::commandReceived);
    QSignalSpy junk(&sim, &DeviceSimulator::bytesSkipped);
    QSignalSpy sent(&sim, &DeviceSimulator::dataSent);

    AppPort app;
    QVERIFY(app.open(sim.portName()));
    const QByteArray written = "??VK_version{\"cmd\":1004,\"data\":{\"account\":\"u\"}}\r\n";
    app.port.write(written);
    // Waits for both commands: the word and the envelope.
    QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 2, Timeout);

    QByteArray arrived;
    // dataReceived may come in several chunks as the pty delivers them; only their concatenation
    // is checked.
    for (const QList<QVariant> &args : chunks)
        arrived += args.at(0).toByteArray();
    QCOMPARE(arrived, written);
    QCOMPARE(sim.received(), written);

    const auto first = commands.at(0).at(0).value<DeviceCommand>();
    const auto second = commands.at(1).at(0).value<DeviceCommand>();
    QCOMPARE(first.kind, DeviceCommand::Kind::Text);
    QCOMPARE(first.bytes, QByteArray("VK_version"));
    QCOMPARE(second.kind, DeviceCommand::Kind::Json);
    QCOMPARE(second.bytes, QByteArray("{\"cmd\":1004,\"data\":{\"account\":\"u\"}}\r\n"));
    QCOMPARE(second.jsonCmd, 1004);
    QCOMPARE(second.jsonData.value("account").toString(), QStringLiteral("u"));
    // The two leading '?' bytes arrive as one skipped run.
    QCOMPARE(junk.count(), 1);
    QCOMPARE(junk.at(0).at(0).toByteArray(), QByteArray("??"));

    QTRY_COMPARE_WITH_TIMEOUT(app.in, QByteArray("VK_M_K715_version1.0.3\r\n"
                                                  "{\"code\":1004,\"data\":{\"account\":\"u\"}}\r\n"),
                              Timeout);
    // Everything the simulator reports as sent must be exactly what the application read.
    QByteArray out;
    for (const QList<QVariant> &args : sent)
        out += args.at(0).toByteArray();
    QCOMPARE(out, app.in);

    // clearReceived() empties the record that received() returns.
    sim.clearReceived();
    QVERIFY(sim.received().isEmpty());
}

// The application closes and reopens the port between sessions; the device
// must keep answering (the master would read EIO if nobody held the slave).
void TestSim::portSurvivesCloseAndReopen()
{
    DeviceSimulator sim;
    QVERIFY(sim.plug());
    // Each round opens a fresh AppPort on the same pty.
    for (int round = 0; round < 3; ++round) {
        AppPort app;
        QVERIFY(app.open(sim.portName()));
        app.port.write("VK_identity");
        QTRY_COMPARE_WITH_TIMEOUT(app.in, QByteArray("VK_User\r\n"), Timeout);
        app.port.close();
        // Lets pending events from the close be handled before the next round opens the port
        // again.
        QCoreApplication::processEvents();
    }
    QVERIFY(sim.isPlugged());
    // The record spans all sessions: three rounds give "VK_identity" three times.
    QCOMPARE(sim.received(), QByteArray("VK_identity").repeated(3));
}

void TestSim::unplugAndReplug_data()
{
    QTest::addColumn<bool>("closeBeforePlug");
    // With the port closed Linux would hand the same pts index out again.
    QTest::newRow("application closed the lost port") << true;
    QTest::newRow("application still holds the lost port") << false;
}

void TestSim::unplugAndReplug()
{
    QFETCH(bool, closeBeforePlug);

    DeviceProfile profile;
    // This serial appears in the USB serial number checked after each replug.
    profile.serial = QStringLiteral("004711");
    DeviceSimulator sim(profile);
    QSignalSpy pluggedSpy(&sim, &DeviceSimulator::plugged);
    QSignalSpy unpluggedSpy(&sim, &DeviceSimulator::unplugged);
    QVERIFY(sim.plug());
    QCOMPARE(pluggedSpy.count(), 1);
    QCOMPARE(pluggedSpy.at(0).at(0).toString(), sim.portName());
    // portName() is relative to /dev, so the full path is "/dev/" plus it.
    QCOMPARE(sim.portPath(), QStringLiteral("/dev/") + sim.portName());
    QVERIFY(QFile::exists(sim.portPath()));
    QVERIFY(isRawTty(sim.portPath()));

    // Held by pointer so it can be moved into stale and replaced by a new AppPort.
    std::unique_ptr<AppPort> app(new AppPort);
    for (int cycle = 0; cycle < 3; ++cycle) {
        const QString before = sim.portName();
        QVERIFY(app->open(before));
        app->port.write("VK_identity");
        QTRY_COMPARE_WITH_TIMEOUT(app->in, QByteArray("VK_User\r\n"), Timeout);

        // A new spy each cycle, on the port about to lose its device.
        QSignalSpy errors(&app->port, &QSerialPort::errorOccurred);
        sim.unplug();
        QCOMPARE(unpluggedSpy.count(), cycle + 1);
        QVERIFY(!sim.isPlugged());
        // While unplugged, the simulator reports no port name.
        QVERIFY(sim.portName().isEmpty());
        // A pty whose master is gone reads end of file. Qt then classifies the
        // failure by whatever errno an earlier call left behind: ReadError
        // mostly, ResourceError when that errno was EAGAIN or EIO (as after
        // our own non-blocking read of the master in this very thread).
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), Timeout);
        const auto error = errors.at(0).at(0).value<QSerialPort::SerialPortError>();
        // Printed once, to record which of the two accepted errors this run produced.
        if (cycle == 0)
            qInfo("error on unplug: %d (%s)", int(error), qPrintable(app->port.errorString()));
        QVERIFY2(error == QSerialPort::ReadError || error == QSerialPort::ResourceError,
                 qPrintable(QString::number(int(error))));

        std::unique_ptr<AppPort> stale;
        if (closeBeforePlug)
            app->port.close();
        else
            stale = std::move(app); // keeps its descriptor open across the plug

        QVERIFY(sim.plug());
        QCOMPARE(pluggedSpy.count(), cycle + 2);
        // The new name must differ from the old one even when the application closed the lost port
        // before the plug.
        QVERIFY(sim.portName() != before);
        QCOMPARE(pluggedSpy.last().at(0).toString(), sim.portName());
        QCOMPARE(sim.usbSerialNumber(), QStringLiteral("NORV_K715_004711"));
        QVERIFY(isRawTty(sim.portPath()));

        // The stale port is closed only after the new plug, so its descriptor stayed open
        // throughout.
        if (stale) {
            stale->port.close();
            stale.reset();
        }
        // Replaces the AppPort moved into stale, ready for the next cycle.
        if (!app)
            app.reset(new AppPort);
    }

    // After three unplug and replug cycles, a fresh open on the current name still gets answers.
    QVERIFY(app->open(sim.portName()));
    app->port.write("VK_version");
    QTRY_COMPARE_WITH_TIMEOUT(app->in, QByteArray("VK_M_K715_version1.0.3\r\n"), Timeout);
}

void TestSim::portLister_data()
{
    // "A" and "B" stand for the two simulators, "name|serial" for extra ports.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("bPlugged");
    QTest::addColumn<QStringList>("expected");

    // Extra ports are listed before the simulators for "before" and after them for "after"; A and
    // B follow their order in SimulatedPorts.
    QTest::newRow("devices only") << QStringList{} << QStringList{} << true
                                  << QStringList{"A", "B"};
    QTest::newRow("unplugged device not listed") << QStringList{} << QStringList{} << false
                                                 << QStringList{"A"};
    // The extra ports keep their insertion order.
    QTest::newRow("other ports around the devices")
        << QStringList{"ttyS0|"} << QStringList{"ttyUSB3|FT6XYZ", "ttyACM0|"} << true
        << QStringList{"ttyS0|", "A", "B", "ttyUSB3|FT6XYZ", "ttyACM0|"};
}

void TestSim::portLister()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(bool, bPlugged);
    QFETCH(QStringList, expected);

    DeviceSimulator a;
    // setSerial determines the USB serial the lister reports for this simulator.
    a.setSerial(QStringLiteral("000123"));
    DeviceSimulator b;
    b.setSerial(QStringLiteral("000999"));
    QVERIFY(a.plug());
    // QVERIFY inside the if needs no braces because the macro expands to a single statement.
    if (bPlugged)
        QVERIFY(b.plug());

    // Splits "name|serial" into a PortEntry; every row keeps the '|', so parts.at(1) exists even
    // when the serial is empty.
    const auto entry = [](const QString &text) {
        const QStringList parts = text.split(QLatin1Char('|'));
        return PortEntry{parts.at(0), parts.at(1)};
    };
    SimulatedPorts ports{&a, &b};
    for (const QString &text : before)
        ports.addPortBefore(entry(text));
    for (const QString &text : after)
        ports.addPortAfter(entry(text));

    QList<PortEntry> want;
    for (const QString &text : expected) {
        // A and B resolve to each simulator's current pts name and "NORV_K715_" plus its serial.
        if (text == QLatin1String("A"))
            want << PortEntry{a.portName(), QStringLiteral("NORV_K715_000123")};
        else if (text == QLatin1String("B"))
            want << PortEntry{b.portName(), QStringLiteral("NORV_K715_000999")};
        else
            want << entry(text);
    }
    // Port names are relative to /dev, such as "pts/" plus an index.
    QVERIFY(a.portName().startsWith(QLatin1String("pts/")));
    QCOMPARE(ports.ports(), want);
    // The lister function must return the same list as ports().
    QCOMPARE(ports.lister()(), want);
}

// A lister taken once is installed for good; it must see later plugs.
void TestSim::portListerFollowsPlugState()
{
    auto sim = std::make_unique<DeviceSimulator>();
    // The SimulatedPorts temporary no longer exists after this statement, yet the returned lister
    // keeps working, so it cannot depend on that object.
    const PortLister lister = SimulatedPorts{sim.get()}.addPortAfter({"ttyS0", ""}).lister();
    QCOMPARE(lister(), (QList<PortEntry>{{"ttyS0", ""}}));

    QVERIFY(sim->plug());
    // A simulator with no serial set is listed as "NORV_K715_000123".
    const QList<PortEntry> first{{sim->portName(), "NORV_K715_000123"}, {"ttyS0", ""}};
    QCOMPARE(lister(), first);

    // The lister follows plug state on each call: an unplugged simulator disappears from the list.
    sim->unplug();
    QCOMPARE(lister(), (QList<PortEntry>{{"ttyS0", ""}}));
    QVERIFY(sim->plug());
    QVERIFY(sim->portName() != first.at(0).portName);
    QCOMPARE(lister(), (QList<PortEntry>{{sim->portName(), "NORV_K715_000123"}, {"ttyS0", ""}}));

    // Even after the simulator is destroyed, the lister still lists the extra port.
    sim.reset();
    QCOMPARE(lister(), (QList<PortEntry>{{"ttyS0", ""}}));
}

void TestSim::catalogueAnswers_data()
{
    QTest::addColumn<QByteArray>("rawAnswer");
    QTest::addColumn<QByteArray>("imageType"); // empty: setImage's default
    QTest::addColumn<bool>("unknownSize");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    // A POST to the catalogue query path with an empty JSON object as body.
    const QByteArray query = QByteArray("POST ") + CatalogueServer::QueryPath
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          "Content-Length: 2\r\n\r\n{}";
    const QByteArray get = "GET /fw/K715.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Given an explicit length of 32 so its NUL and 0xFF stay; it also contains a blank line, so
    // only the first "\r\n\r\n" in the answer may mark the end of the head.
    const QByteArray garbled("{\"code\":1000,\"data\":[{\"ver\x00\xff\r\n\r\n", 32);
    // Binary image data beginning with a NUL and also containing a CR LF CR LF sequence.
    const QByteArray image = QByteArray("\x00\x01NORV\r\n\r\n", 10) + QByteArray(3000, '\xa5');
    const QByteArray page = "<!DOCTYPE html><html><body>Sign in to download</body></html>";
    const QByteArray html = "text/html; charset=utf-8";

    // A raw answer is returned unchanged to the query as application/json.
    QTest::newRow("garbled catalogue answer")
        << garbled << QByteArray() << false << query << QByteArray("HTTP/1.1 200 OK")
        << QByteArray("application/json") << garbled;
    QTest::newRow("empty catalogue answer")
        << QByteArray() << QByteArray() << false << query << QByteArray("HTTP/1.1 200 OK")
        << QByteArray("application/json") << QByteArray();
    QTest::newRow("image") << QByteArray() << QByteArray() << false << get
                           << QByteArray("HTTP/1.1 200 OK")
                           << QByteArray("application/octet-stream") << image;
    // A custom content type makes the image path serve an HTML page in place of the binary.
    QTest::newRow("page instead of the image")
        << QByteArray() << html << false << get << QByteArray("HTTP/1.1 200 OK") << html << page;
    // With UnknownSize the answer carries no Content-Length and ends when the connection closes.
    QTest::newRow("page of unknown size")
        << QByteArray() << html << true << get << QByteArray("HTTP/1.1 200 OK") << html << page;
    // Any other path gets a plain-text 404 with body "not found".
    QTest::newRow("unknown path")
        << QByteArray() << QByteArray() << false
        << QByteArray("GET /fw/other.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        << QByteArray("HTTP/1.1 404 Not Found") << QByteArray("text/plain")
        << QByteArray("not found");
}

// Over real HTTP on loopback, read byte for byte: status, type, length and
// body exactly as set.
void TestSim::catalogueAnswers()
{
    QFETCH(QByteArray, rawAnswer);
    QFETCH(QByteArray, imageType);
    QFETCH(bool, unknownSize);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);

    CatalogueServer server;
    QVERIFY(server.start());
    // Set in every row; the "empty" row shows an empty raw answer is served as an empty body.
    server.setRawAnswer(rawAnswer);
    const QString path = QStringLiteral("/fw/K715.bin");
    // The "image" row relies on the default type being application/octet-stream.
    if (imageType.isEmpty())
        server.setImage(path, body);
    else
        server.setImage(path, body, imageType);
    if (unknownSize)
        server.setBehaviour(CatalogueServer::Behaviour::UnknownSize);

    const QByteArray answer = httpExchange(server.port(), request);
    // The first blank line ends the head; the test data includes bodies that contain the same
    // sequence later on.
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    QVERIFY2(headEnd > 0, answer.constData());
    // Splitting on '\n' leaves each line's '\r', which trimmed() removes.
    const QList<QByteArray> lines = answer.left(headEnd).split('\n');
    QCOMPARE(lines.first().trimmed(), statusLine);
    QHash<QByteArray, QByteArray> headers;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        QVERIFY2(colon > 0, line.constData());
        // Header names are lower-cased so the lookups below ignore the server's capitalisation.
        headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    QCOMPARE(headers.value("content-type"), contentType);
    // Content-Length must be present exactly when the size is known, and must then equal the body
    // size.
    QCOMPARE(headers.contains("content-length"), !unknownSize);
    if (!unknownSize)
        QCOMPARE(headers.value("content-length"), QByteArray::number(body.size()));
    // Skips the four terminator bytes; the body must match byte for byte.
    QCOMPARE(answer.mid(headEnd + 4), body);
    // The server must have recorded exactly one request for this exchange.
    QCOMPARE(server.requests().size(), 1);
}

void TestSim::standaloneTool()
{
    QProcess tool;
    // The tool's path comes from a build-time macro.
    tool.start(QStringLiteral(K715_DEVSIM_PATH),
               {QStringLiteral("--type"), QStringLiteral("RQ"), QStringLiteral("--serial"),
                QStringLiteral("4711")});
    QVERIFY2(tool.waitForStarted(Timeout), qPrintable(tool.errorString()));
    // The tool's first output line gives the pty path and the USB serial, separated by one space.
    QTRY_VERIFY_WITH_TIMEOUT(tool.canReadLine(), Timeout);
    const QStringList fields = QString::fromLocal8Bit(tool.readLine()).trimmed().split(' ');
    QCOMPARE(fields.size(), 2);
    QVERIFY2(fields.at(0).startsWith(QLatin1String("/dev/pts/")), qPrintable(fields.at(0)));
    // The serial "4711" is used as given, with no padding, after "NORV_K715_".
    QCOMPARE(fields.at(1), QStringLiteral("NORV_K715_4711"));

    AppPort app;
    QVERIFY2(app.open(fields.at(0)), qPrintable(app.port.errorString()));
    app.port.write("VK_identityVK_version");
    // The --type RQ option makes the identity and version replies use "RQ".
    QTRY_COMPARE_WITH_TIMEOUT(app.in, QByteArray("RQ_User\r\nRQ_M_K715_version1.0.3\r\n"), Timeout);

    QSignalSpy errors(&app.port, &QSerialPort::errorOccurred);
    // Killing the tool ends its side of the pty, so the open port must report an error.
    tool.kill();
    QVERIFY(tool.waitForFinished(Timeout));
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), Timeout);
    app.port.close();
}

void TestSim::standaloneToolHelp()
{
    QProcess tool;
    tool.start(QStringLiteral(K715_DEVSIM_PATH), {QStringLiteral("--help")});
    QVERIFY(tool.waitForFinished(Timeout));
    QCOMPARE(tool.exitCode(), 0);
    // Where the lines wrap is the parser's business.
    const QByteArray help = tool.readAllStandardOutput().simplified();
    // Each fragment must appear somewhere in the help text; a missing one is named in the failure
    // message.
    for (const char *word : {"--fault <fault>", "vanish or stay", "stay:end", "--keep-version",
                             "--no-return", "--camera-silent <list>", "--camera-fail-writes",
                             "--camera-detached", "--camera-test <pairs>",
                             "--wifi-network <SSID:PASSWORD:LEVEL:MODE>", "/ACCEPTED,...",
                             "--wifi-saved <SSID;PASSWORD;MODE>", "--wifi-fault <fault>",
                             "--wifi-reboot-ms <ms>", "--wifi-heartbeat-ms <ms>"})
        QVERIFY2(help.contains(word), word);
}

// No GUI is used, but the event loop this main provides is what the QTRY waits, sockets, serial
// ports and processes rely on.
QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
