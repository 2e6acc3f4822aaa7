/*
 * Writes requests for the camera behind the ESP32 and the two identity queries through
 * SerialManager, and reads the camera's replies. Every send method writes at once. Connect and
 * disconnect first clear the receive buffer. handleMessage passes camera status lines on as text,
 * and parses only JSON that opens with a "msg" member. A "msg" beginning with "Test" hands on the
 * whole object as a test result. Any other "msg" goes out as an act message, and every other
 * message is ignored.
 */
#include "core/device/uartprotocol.h"

#include "core/esp32/esp32frames.h"
#include "core/serial/serialmanager.h"

#include <QJsonDocument>

UartProtocol::UartProtocol(SerialManager *serial, QObject *parent)
    : QObject(parent)
    , m_serial(serial)
{
}

void UartProtocol::sendCameraConnect()
{
    // A half line left from before would swallow the start of the reply.
    m_serial->clearReceiveBuffer();
    m_serial->writeData(esp32::cameraLinkRequest(true));
}

void UartProtocol::sendCameraDisconnect()
{
    m_serial->clearReceiveBuffer();
    m_serial->writeData(esp32::cameraLinkRequest(false));
}

// Unlike connect and disconnect, this leaves the receive buffer as it is.
void UartProtocol::sendCameraTest()
{
    m_serial->writeData(esp32::cameraFrame(esp32::CameraFrameType::TestRequest));
}

void UartProtocol::sendCameraJson(const QJsonObject &data)
{
    // The object travels as compact JSON text in the body of a Data frame.
    m_serial->writeData(esp32::cameraFrame(esp32::CameraFrameType::Data,
                                           QJsonDocument(data).toJson(QJsonDocument::Compact)));
}

void UartProtocol::sendDevIdQuery()
{
    // Raw text with no frame or terminator; the link reader expects its answer as 12 unframed
    // bytes.
    m_serial->writeData(QByteArrayLiteral("VK_Dev_ID"));
}

void UartProtocol::sendIdentityQuery()
{
    m_serial->writeData(QByteArrayLiteral("VK_identity"));
}

void UartProtocol::sendEsp32Frame(quint16 code, const QByteArray &body)
{
    m_serial->writeData(esp32::wrappedCommandFrame(code, body));
}

void UartProtocol::handleMessage(const QByteArray &message)
{
    // Checked before the JSON rule, and the whole line is passed on, prefix included.
    if (message.startsWith("Camera connect:") || message.startsWith("Camera disconnect:")) {
        emit cameraConnectResponse(QString::fromUtf8(message));
        return;
    }
    // Camera replies always open with their "msg" member; other JSON is not theirs.
    if (!message.startsWith(R"({"msg":)"))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    // Malformed JSON is dropped without any signal.
    if (error.error != QJsonParseError::NoError)
        return;
    const QJsonObject reply = document.object();
    // A numeric "msg" still becomes text (5 gives "5").
    const QString text = reply.value(QLatin1String("msg")).toVariant().toString();
    // Case-sensitive: "Test ok" counts as a test result, and "test ok" as an act message.
    if (text.startsWith(QLatin1String("Test")))
        emit cameraTestResponse(reply);
    else
        emit cameraActResponse(text);
}
