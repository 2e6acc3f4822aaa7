/*
 * Plays the camera module reached through the ESP32. respond takes link requests and camera frames
 * and returns the reply bytes, or empty bytes when the module stays silent. Link requests switch
 * m_linked, test frames get the test data enciphered in Base64, and data frames are decoded as
 * write records. Each data frame that reaches writeReply is logged in m_writes, and an accepted
 * one changes the test data that later test replies report. Flags in the CameraProfile choose
 * silence or failure at each step.
 */
#include "cameramodule.h"

#include "jsontext.h"
#include "simcipher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

const QByteArray LineEnd = QByteArrayLiteral("\r\n");
// The only two link payloads that get an answer; any other payload gets nothing.
const QByteArray LinkIn = QByteArray("\x01\x02", 2);
const QByteArray LinkOut = QByteArray("\x02\x02", 2);
// Scramble table used for write records.
constexpr int WriteTable = 1;
// Two random bytes before the JSON text, a 00 and a random byte after it.
constexpr int WriteFraming = 4;

// Frame type byte values; other types get no reply.
enum FrameType { TestRequest = 1, Data = 2 };

QByteArray msgReply(const QString &message)
{
    return jsontext::object({{"msg", jsontext::string(message)}}) + LineEnd;
}

} // namespace

CameraModule::CameraModule(CameraProfile profile)
    : m_profile(std::move(profile))
{
}

QByteArray CameraModule::respond(const DeviceCommand &command)
{
    if (command.kind == DeviceCommand::Kind::CameraLink) {
        // When silent, no link request is answered and m_linked does not change.
        if (m_profile.silentOnConnect)
            return {};
        if (command.payload == LinkIn) {
            // A module that is not attached answers with the failure text and the link stays down.
            if (!m_profile.attached)
                return m_profile.connectFailReply + LineEnd;
            m_linked = true;
            return m_profile.connectReply + LineEnd;
        }
        if (command.payload == LinkOut) {
            m_linked = false;
            return m_profile.disconnectReply + LineEnd;
        }
        return {};
    }
    // Frames depend only on attachment, not on m_linked.
    if (command.kind != DeviceCommand::Kind::CameraFrame || !m_profile.attached)
        return {};
    switch (command.frameType) {
    case TestRequest:
        return m_profile.silentOnTest ? QByteArray() : testReply();
    case Data:
        return writeReply(command.payload);
    default:
        return {};
    }
}

QByteArray CameraModule::testReply() const
{
    // A testPlaintext that is set goes out as given, otherwise the test data as compact JSON;
    // either way it is enciphered with the text key and Base64-encoded.
    const QByteArray plain = m_profile.testPlaintext.isEmpty()
        ? QJsonDocument(m_profile.testData.toJson()).toJson(QJsonDocument::Compact)
        : m_profile.testPlaintext;
    const QByteArray datas = simcipher::encryptBase64(simcipher::TextKey, plain);
    return jsontext::object({{"msg", jsontext::string(m_profile.testMessage)},
                             {"datas", jsontext::string(QString::fromLatin1(datas))}})
        + LineEnd;
}

QByteArray CameraModule::writeReply(const QByteArray &payload)
{
    CameraWrite write;
    const bool decoded = decodeWrite(payload, write.serial, write.bindModel);
    // A silent write is logged as not accepted, and the module's data stays unchanged.
    write.accepted = decoded && !m_profile.failWrites && !m_profile.silentOnWrite;
    m_writes.append(write);
    if (m_profile.silentOnWrite)
        return {};
    if (!write.accepted)
        return msgReply(m_profile.writeFailMessage);

    // The module now reports what it stores.
    m_profile.testData.camSn = write.serial;
    m_profile.testData.bindName = write.bindModel;
    m_profile.testData.dataSta = 1;
    return msgReply(m_profile.writeOkMessage);
}

bool CameraModule::decodeWrite(const QByteArray &base64, QString &serial, QString &bindModel)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    QByteArray plain;
    QByteArray random;
    if (!simcipher::unscramble(*decoded, simcipher::scrambleTable(WriteTable), plain, random))
        return false;
    const int length = int(plain.size());
    // Example: 20 plain bytes need byte 18 to be 00; the JSON is then plain.mid(2, 16), bytes 2 to
    // 17.
    if (length < WriteFraming || plain.at(length - 2) != 0)
        return false;

    const QByteArray json = plain.mid(2, length - WriteFraming);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonValue sn = doc.object().value(QLatin1String("camSN"));
    const QJsonValue bind = doc.object().value(QLatin1String("bind_name"));
    // Both keys must hold strings; a numeric camSN is refused.
    if (!sn.isString() || !bind.isString())
        return false;
    serial = sn.toString();
    bindModel = bind.toString();
    return true;
}
