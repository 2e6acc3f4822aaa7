/*
 * Sends the device's numbered JSON commands through SerialManager and turns its JSON replies into
 * signals. Each request method only passes a command number and a data object to sendRequest.
 * Replies come in through the jsonResponseReceived connection and are handled in
 * onJsonResponseReceived. That method reads the integer "code" and the "data" object, emits a
 * specific signal for the known codes, and then emits responseReceived.
 */
#include "core/device/jsonprotocol.h"

#include "core/serial/serialmanager.h"

#include <climits>
#include <cmath>

namespace {

// Only a JSON integer is a code: a string "0" is no device information, and
// neither is a fraction.
int replyCode(const QJsonValue &value)
{
    // A missing code, or one sent as a string, gives NoCode.
    if (!value.isDouble())
        return JsonProtocol::NoCode;
    const double number = value.toDouble();
    // 1000.0 gives 1000, while 1000.5 or 3e10 give NoCode.
    if (number != std::trunc(number) || number < INT_MIN || number > INT_MAX)
        return JsonProtocol::NoCode;
    return int(number);
}

} // namespace

JsonProtocol::JsonProtocol(SerialManager *serial, QObject *parent)
    : QObject(parent)
    , m_serial(serial)
{
    connect(m_serial, &SerialManager::jsonResponseReceived, this,
            &JsonProtocol::onJsonResponseReceived);
}

void JsonProtocol::sendRequest(int cmd, const QJsonObject &data)
{
    m_serial->sendJsonCommand(cmd, data);
}

void JsonProtocol::requestDeviceInfo()
{
    sendRequest(DeviceInfoRequest, {});
}

void JsonProtocol::requestOnline()
{
    sendRequest(OnlineRequest, {});
}

void JsonProtocol::requestUnonline()
{
    sendRequest(UnonlineRequest, {});
}

void JsonProtocol::sendAccount(const QString &account)
{
    sendRequest(AccountRequest, {{QStringLiteral("account"), account}});
}

void JsonProtocol::onJsonResponseReceived(QJsonObject response)
{
    const int code = replyCode(response.value(QLatin1String("code")));
    // A missing or non-object "data" becomes an empty object, so every text() below then yields an
    // empty string.
    const QJsonObject data = response.value(QLatin1String("data")).toObject();

    switch (code) {
    case DeviceInfoReply: {
        const auto text = [&data](const char *key) {
            return data.value(QLatin1String(key)).toString();
        };
        emit deviceInfoReceived(text("deviceName"), text("serialNumber"), text("softVersion"),
                                text("hardVersion"));
        break;
    }
    case OnlineReply:
        emit onlineStatusChanged(true);
        break;
    case OfflineReply:
        emit onlineStatusChanged(false);
        break;
    default:
        break;
    }
    // Emitted for every reply after any specific signal, NoCode included, which gives the message
    // "Code: -1".
    emit responseReceived(code, tr("Code: %1").arg(code));
}
