// What the device and the catalogue send that is read outside the link
// reader: catalogue answers, image headers and the sector plan, and the
// bootloader's replies. No crash, no read past the input, the sectors always
// cover the file exactly, header included (a file without a body has none),
// and a state of the bootloader exchange finds the same replies in the
// input whether it comes in one read or two.
#include "device/cataloguecodec.h"
#include "firmware/bootcodec.h"
#include "firmware/firmwareimage.h"

#include <cstdint>
#include <cstdlib>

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
