// What the device and the catalogue send that is read outside the link
// reader: catalogue answers, image headers and the sector plan, and the
// bootloader's replies. No crash, no read past the input, the sectors always
// cover the file exactly, header included (a file without a body has none),
// and a state of the bootloader exchange finds the same replies in the
// input whether it comes in one read or two. The start command and the
// identifier text read back to what they were made from.
#include "core/boot/bootcodec.h"
#include "core/boot/firmwareimage.h"
#include "core/device/cataloguecodec.h"

#include <cstdint>
#include <cstdlib>

namespace {

// What the application writes to the bootloader reads back: the start
// command's size (bounded to 32 bits) and type word, the identifier's bytes.
void checkBootWrites(const QByteArray &bytes)
{
    qint64 size = 0;
    for (int i = 0; i < 8 && i < bytes.size(); ++i)
        size = qint64(quint64(size) << 8 | quint8(bytes.at(i)));
    const QString type = QString::fromUtf8(bytes.mid(8, 8));
    const QByteArray command = bootcodec::startCommand(size, type);
    const QByteArray tail = type.toUtf8() + "_M_K715_version0.99";
    bool ok = false;
    const qint64 announced = command.mid(2, 8).toLongLong(&ok, 16);
    if (!command.startsWith("0x") || command.mid(2, 8) != command.mid(2, 8).toUpper() || !ok
        || announced != qBound<qint64>(0, size, 0xffffffffLL) || command.mid(10) != tail)
        std::abort();

    const QByteArray id = bytes.left(bootcodec::DeviceIdSize);
    const QString text = bootcodec::deviceIdText(id);
    if (text.size() != 2 * id.size() || text != text.toLower()
        || QByteArray::fromHex(text.toLatin1()) != id)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const catalogue::Answer answer = catalogue::parseAnswer(bytes, QStringLiteral("VK_K715"));
    if (answer.found && answer.code != 0)
        std::abort();
    catalogue::description(answer.record, size % 2 == 0);

    FirmwareInfo info;
    if (firmware::readHeader(bytes, info))
        firmware::checkHeader(info);
    qsizetype covered = 0;
    const int sectors = firmware::sectorCount(bytes.size());
    for (int i = 0; i < sectors; ++i)
        covered += firmware::sector(bytes, i).size();
    if (covered != (firmware::payloadSize(bytes.size()) > 0 ? bytes.size() : 0))
        std::abort();

    checkBootWrites(bytes);
    if (size < 2)
        return 0;
    const auto state = BootState(1 + data[0] % 6);
    const qsizetype cut = data[1] % size;
    const auto replies = [&](qsizetype at) {
        bootcodec::SessionReader reader;
        QByteArrayList found;
        for (const QByteArray &read : {bytes.left(at), bytes.mid(at)}) {
            reader.append(read);
            for (;;) {
                const qsizetype before = reader.size();
                const auto reply = reader.next(state);
                if (reply.kind == bootcodec::SessionReader::Reply::None)
                    break;
                if (reader.size() >= before)
                    std::abort(); // every reply taken shortens what is left
                found << QByteArray::number(reply.kind) + ':' + reply.bytes;
            }
        }
        return found;
    };
    if (replies(bytes.size()) != replies(cut))
        std::abort();
    return 0;
}
