#include "appfirmware.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QByteArray LineEnd = QByteArrayLiteral("\r\n");

// A JSON string literal, escaped by Qt's writer.
QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Members in the order the firmware writes them; QJsonObject would sort them.
QByteArray jsonObject(const QList<QPair<QByteArray, QByteArray>> &members)
{
    QByteArray out = "{";
    for (const auto &member : members) {
        if (out.size() > 1)
            out += ',';
        out += '"' + member.first + "\":" + member.second;
    }
    return out + '}';
}

} // namespace

ApplicationFirmware::ApplicationFirmware(DeviceProfile profile)
    : m_profile(std::move(profile))
{
}

QByteArray ApplicationFirmware::respond(const DeviceCommand &command) const
{
    switch (command.kind) {
    case DeviceCommand::Kind::Text:
        if (command.bytes == "VK_Dev_ID")
            return m_profile.cpuId;
        if (command.bytes == "VK_identity")
            return m_profile.identityWord().toUtf8() + LineEnd;
        if (command.bytes == "VK_version")
            return m_profile.effectiveVersionLine().toUtf8() + LineEnd;
        return {};
    case DeviceCommand::Kind::Json:
        return respondToJson(command.jsonCmd, command.jsonData);
    case DeviceCommand::Kind::Skipped:
        return {};
    }
    return {};
}

QByteArray ApplicationFirmware::respondToJson(int cmd, const QJsonObject &data) const
{
    switch (cmd) {
    case DeviceInfo: {
        const QByteArray info = jsonObject({
            {"deviceName", jsonString(m_profile.deviceName)},
            {"serialNumber", jsonString(m_profile.effectiveSerialNumber())},
            {"softVersion", jsonString(m_profile.softVersion)},
            {"hardVersion", jsonString(m_profile.hardVersion)},
        });
        return jsonObject({{"code", "0"}, {"data", info}}) + LineEnd;
    }
    case GoOnline:
        return jsonObject({{"code", "1000"}}) + LineEnd;
    case GoOffline:
        return jsonObject({{"code", "1001"}}) + LineEnd;
    case Account: {
        // Acknowledged with the command's own number and the account read back.
        const QByteArray echo = jsonObject(
            {{"account", jsonString(data.value(QLatin1String("account")).toString())}});
        return jsonObject({{"code", QByteArray::number(int(Account))}, {"data", echo}}) + LineEnd;
    }
    default:
        return {};
    }
}
