// What the device and the catalogue send that is read outside the two
// cutters: catalogue answers, image headers and the sector plan, and the
// application firmware's replies during an upgrade. No crash, no read past
// the input, and the sectors always cover the file exactly, header included
// (a file without a body has none).
#include "device/cataloguecodec.h"
#include "firmware/firmwareimage.h"
#include "firmware/upgradereplies.h"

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

    QByteArray collected = bytes;
    while (const auto version = upgradereplies::takeVersionReply(collected)) {
        if (collected.size() >= bytes.size())
            std::abort(); // every reply taken must shorten what is left
    }
    upgradereplies::holdsResetReply(bytes);
    return 0;
}
