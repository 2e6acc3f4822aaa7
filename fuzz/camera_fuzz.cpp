// Drives the camera tool's readers with random input: test results read as
// JSON, saved test data, serial numbers, and write commands built from the
// input, each checked against what must always hold; a write command reads
// back to the texts it was built from.
#include "core/camera/cameracodec.h"
#include "core/camera/camerarules.h"
#include "core/crypto/scrambler.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

// Aborts on a false condition, so the fuzzer records the input as a crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

void readResult(const QByteArray &input)
{
    // Input that is not JSON, or not an object, gives an empty object here and is still read as a
    // result.
    const QJsonDocument document = QJsonDocument::fromJson(input);
    QJsonObject result = document.object();
    // An object without a "decrypted" key is wrapped under that key, so the reader sees the input
    // both bare and wrapped.
    if (!result.contains(QLatin1String("decrypted")))
        result = QJsonObject{{QStringLiteral("decrypted"), document.object()}};
    const std::optional<camerarules::TestReading> reading = camerarules::readTestResult(result);
    if (!reading)
        return;
    const camerarules::TestRecord &r = reading->record;
    // Every text field read from the result must stay under its own length limit, whatever the
    // input's lengths.
    check(r.Ver.size() < 32 && r.name.size() < 32 && r.camSN.size() < 20
          && r.bind_ecid.size() < 25 && r.bind_name.size() < 28);
    // A cut keeps whole characters: the text reads back without loss.
    check(QString::fromUtf8(r.name).toUtf8() == r.name);
    // The cable counts as fine exactly when make is not 2 and detID is neither 0 nor 255; a write
    // is allowed only if make is also 1.
    const bool cableFine = r.make != 2 && r.detID != 0 && r.detID != 255;
    check((reading->cable == camerarules::CableCheck::Fine) == cableFine);
    check((camerarules::checkWrite(r) == camerarules::WriteCheck::Allowed)
          == (cableFine && r.make == 1));
}

void buildWrite(const QByteArray &input)
{
    // For a 5-byte input, half is 2: the serial comes from the first 2 bytes and the bind name
    // from the last 3.
    const qsizetype half = input.size() / 2;
    const QString serial = QString::fromUtf8(input.left(half));
    const QString bind = QString::fromUtf8(input.mid(half));
    const QByteArray json = cameracodec::writeJson(serial, bind);
    const QByteArray frame = cameracodec::writeFrame(serial, bind, {1, 2, 3});
    const qsizetype length = json.size() + cameracodec::kWriteFraming;
    // The frame is empty exactly when the JSON plus its framing exceeds the scrambler's payload
    // limit.
    check(frame.isEmpty() == (length > kScrambleMaxPayload));
    if (frame.isEmpty())
        return;

    // The first four bytes hold the frame's total length, low byte first; the top byte is widened
    // before its 24-bit shift so it cannot overflow an int.
    const quint32 total = quint8(frame[0]) | quint8(frame[1]) << 8 | quint8(frame[2]) << 16
        | quint32(quint8(frame[3])) << 24;
    // Nine fixed bytes follow the length, and everything from offset 13 is Base64.
    check(total == quint32(frame.size()) && frame.mid(4, 9) == QByteArray("Camera:\x02\x00", 9));
    const QByteArray record = QByteArray::fromBase64(frame.mid(13));
    check(record.size() == length + kScrambleOverhead);
    quint8 payload[kScrambleMaxPayload];
    quint8 random[kScrambleRandomSize];
    // A result of 0 means the record decoded into payload and random bytes.
    check(scrambleDecode(reinterpret_cast<const quint8 *>(record.constData()), int(record.size()),
                         payload, random, cameracodec::kWriteTable)
          == 0);
    check(QByteArray(reinterpret_cast<const char *>(payload), int(length))
          == cameracodec::writePayload(json, {1, 2, 3}));
    // The JSON text inside gives back both texts exactly.
    const QByteArray inner(reinterpret_cast<const char *>(payload) + 2, int(json.size()));
    const QJsonObject object = QJsonDocument::fromJson(inner).object();
    check(object.value(QLatin1String("camSN")).toString() == serial
          && object.value(QLatin1String("bind_name")).toString() == bind && object.size() == 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    readResult(input);
    // Both the raw text and its Base64 form are decrypted only to catch crashes.
    cameracodec::decryptTestData(QString::fromUtf8(input));
    cameracodec::decryptTestData(QString::fromLatin1(input.toBase64()));
    // A serial number judged Ok must be exactly 14 characters once trimmed.
    if (camerarules::checkSerialNumber(QString::fromUtf8(input)) == camerarules::SerialCheck::Ok)
        check(QString::fromUtf8(input).trimmed().size() == 14);
    buildWrite(input);
    return 0;
}
