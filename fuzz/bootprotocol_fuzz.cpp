// Drives the boot protocol the way the device service does: reads go to its
// session while an exchange runs, and otherwise through the application's
// link reader, whose words and messages answer its questions. Random reads
// in every state of an exchange, random time-outs and queries between them.
// Checks that the collected reply bytes stay bounded and that the transfer
// never runs past the image's last sector.
#include "core/boot/bootprotocol.h"
#include "core/boot/firmwareimage.h"
#include "core/common/debugflags.h"
#include "core/device/linkreader.h"
#include "core/serial/serialmanager.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr qsizetype kMaxChunk = 64;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// One application and one (closed) serial manager for the whole run: writes
// are dropped, which the protocol does not notice.
struct Environment
{
    Environment()
    {
        qInstallMessageHandler(quiet);
        SerialManager::setPortLister([] { return QList<PortEntry>{}; });
        static int argc = 1;
        static char name[] = "fuzz_bootprotocol";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        serial = new SerialManager;
    }
    QCoreApplication *app;
    SerialManager *serial;
};

QByteArray headerFor(const QByteArray &version)
{
    QByteArray h(256, '\0');
    h.replace(0, 4, "NORV");
    h.replace(32, 9, "VK_M_K715");
    h.replace(64, version.size(), version);
    return h;
}

class Driver
{
public:
    explicit Driver(BootProtocol &boot) : m_boot(boot) {}

    void feed(const QByteArray &chunk)
    {
        if (chunk.isEmpty()) // a read of the port always brings bytes
            return;
        if (m_boot.state() != BootState::Idle) {
            m_boot.handleRawData(chunk);
        } else {
            for (const LinkReader::Piece &piece : m_reader.feed(chunk)) {
                if (piece.kind == LinkReader::Piece::Word)
                    m_boot.handleWord(piece.bytes);
                else if (piece.kind == LinkReader::Piece::Message)
                    m_boot.handleLine(piece.bytes);
            }
        }
        check();
    }

    // What waits is never more than a version's worth, beside a read.
    void check() const
    {
        if (m_boot.pendingReplyBytes() > bootcodec::SessionReader::VersionLimit + kMaxChunk)
            std::abort();
        if (m_boot.currentSector() > qMax(m_boot.totalSectors(), 1))
            std::abort();
        const int state = int(m_boot.state());
        if (state < 0 || state > int(BootState::Error))
            std::abort();
    }

private:
    BootProtocol &m_boot;
    LinkReader m_reader;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Environment environment;
    if (size < 3)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t walkTo = data[1] % 8;
    const QByteArray rest(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    BootProtocol boot(environment.serial);
    Driver driver(boot);
    debugLogEnabled = mode & 0x40;
    const QByteArray type = mode & 0x10 ? "RQ" : "VK";
    if (mode & 0x20)
        boot.setExpectedType(QString::fromLatin1(type));

    // Images of 0, 1 and 2 sectors (the 10 ms pause between sectors costs
    // real time, so no more), or the input itself as a download.
    switch (mode & 3) {
    case 0:
        boot.loadFirmwareData(headerFor(type + "_M_K715_V1"), "1");
        break;
    case 1:
        boot.loadFirmwareData(headerFor(type + "_M_K715_V1") + QByteArray(2048, 'b'), "1");
        break;
    case 2:
        boot.loadFirmwareData(headerFor(type + "_M_K715_V1") + QByteArray(2049, 'b'), "1");
        break;
    default:
        boot.loadFirmwareData(rest.left(600), "1.0");
        break;
    }

    // Well-formed replies up to the chosen state.
    if (walkTo > 0) {
        boot.startUpgrade();
        const QList<QByteArray> replies{QByteArray(12, '\x0d'), type + "_boot\r\n", "VK_M_K715_version1\r\n",
                                        "update_vkxx\r\n"};
        for (int step = 0; step < qMin<int>(walkTo - 1, replies.size()); ++step)
            driver.feed(replies.at(step));
        if (walkTo >= 6) {
            for (int i = 0; i < 3 && boot.state() == BootState::BootTransferring; ++i)
                driver.feed("ack_vkxx\r\n");
        }
        if (walkTo == 7)
            driver.feed("fail_vkxx\n");
    }

    // Then the input: each chunk's first byte gives its length, or has the
    // last chunk come again many times (a device that streams), or asks for
    // a time-out or an operation instead.
    int restarts = 0;
    QByteArray last;
    qsizetype pos = 0;
    while (pos < rest.size()) {
        const uint8_t op = uint8_t(rest.at(pos++));
        switch (op >> 5) {
        case 5:
            for (int i = 0; i < 4 * (1 + (op & 0x1f)); ++i)
                driver.feed(last);
            continue;
        case 6:
            QMetaObject::invokeMethod(&boot, "onBootTimeout");
            driver.check();
            continue;
        case 7:
            switch (op & 7) {
            case 0:
                boot.requestIdentity();
                break;
            case 1:
                boot.requestVersion();
                break;
            case 4:
                boot.requestReboot();
                break;
            case 5:
                QMetaObject::invokeMethod(&boot, "onVersionQuiet");
                break;
            case 2:
                boot.cancelUpgrade();
                break;
            case 3:
                if (restarts++ < 2)
                    boot.startUpgrade();
                break;
            default:
                break;
            }
            driver.check();
            continue;
        default:
            break;
        }
        const qsizetype length = qMin<qsizetype>(1 + (op & (kMaxChunk - 1)), rest.size() - pos);
        last = rest.mid(pos, length);
        driver.feed(last);
        pos += length;
    }
    debugLogEnabled = false;
    return 0;
}
