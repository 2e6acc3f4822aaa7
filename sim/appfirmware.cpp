/*
 * Answers the application firmware's commands. feed passes each chunk to a parser built with the
 * application grammar, and respond sends each command by kind to a reply built from the profile,
 * to respondToJson, to the camera module or to the WiFi module. The profile is shared state:
 * camera and WiFi replies copy the modules' profiles back into it, and install rewrites its
 * version fields for later VK_version and device-info replies.
 */
#include "appfirmware.h"

#include "jsontext.h"

#include <QRegularExpression>

namespace {

// Ends every text and JSON reply built here; the VK_Dev_ID reply is the one sent without it.
const QByteArray LineEnd = QByteArrayLiteral("\r\n");

} // namespace

// m_profile is declared first, so it is already filled from the moved-in profile when the modules
// copy its camera and WiFi parts.
ApplicationFirmware::ApplicationFirmware(DeviceProfile profile)
    : m_profile(std::move(profile))
    , m_camera(m_profile.camera)
    , m_wifi(m_profile.wifi)
    , m_parser(CommandParser::applicationGrammar())
{
}

// Pushes the camera and WiFi parts into the modules as well, so that the profile and the modules
// agree; the parser's buffer is left as it is.
void ApplicationFirmware::setProfile(const DeviceProfile &profile)
{
    m_profile = profile;
    m_camera.setProfile(profile.camera);
    m_wifi.setProfile(profile.wifi);
}

QList<Exchange> ApplicationFirmware::feed(const QByteArray &chunk, qint64 nowMs)
{
    QList<Exchange> out;
    // Each command is answered before the next one, so a camera write or WiFi change earlier in a
    // chunk already shows in later replies from that same chunk.
    const QList<DeviceCommand> commands = m_parser.feed(chunk);
    for (const DeviceCommand &command : commands)
        out.append(Exchange{command, respond(command, nowMs)});
    return out;
}

DeviceReply ApplicationFirmware::respond(const DeviceCommand &command, qint64 nowMs)
{
    DeviceReply reply;
    switch (command.kind) {
    case DeviceCommand::Kind::Text:
        // Only exact words match; any other text falls through with an empty reply.
        if (command.bytes == "VK_Dev_ID")
            reply.bytes = m_profile.cpuId;
        else if (command.bytes == "VK_identity")
            reply.bytes = m_profile.identityWord().toUtf8() + LineEnd;
        else if (command.bytes == "VK_version")
            reply.bytes = m_profile.effectiveVersionLine().toUtf8() + LineEnd;
        else if (command.bytes == "VK_reboot")
            reply = reboot();
        else if (command.bytes == "VK_wifi_hb:on" || command.bytes == "VK_wifi_hb:off")
            reply.bytes = WifiModule::onWire(
                {m_wifi.setHeartbeat(command.bytes == "VK_wifi_hb:on", nowMs)});
        break;
    case DeviceCommand::Kind::Json:
        reply.bytes = respondToJson(command.jsonCmd, command.jsonData);
        break;
    case DeviceCommand::Kind::CameraLink:
    case DeviceCommand::Kind::CameraFrame:
        reply.bytes = m_camera.respond(command);
        // Kept in the profile, so that a profile read, changed and set again
        // keeps what a write stored.
        m_profile.camera = m_camera.profile();
        break;
    case DeviceCommand::Kind::Esp32Frame:
        reply.bytes = WifiModule::onWire(m_wifi.respond(command.payload, nowMs));
        // Kept in the profile for the same reason: station, saved networks, power.
        m_profile.wifi = m_wifi.profile();
        break;
    // Skipped bytes and the bootloader's start and sector kinds get no answer here.
    case DeviceCommand::Kind::Skipped:
    case DeviceCommand::Kind::BootStart:
    case DeviceCommand::Kind::Sector:
        break;
    }
    return reply;
}

DeviceReply ApplicationFirmware::reboot() const
{
    // Goes through presentReply with the Reboot step, so the profile's fault setting decides what
    // leaves, and asks for a restart after the reply.
    return presentReply(m_profile, DeviceFault::Step::Reboot,
                        framed(QByteArrayLiteral("VK_reset"), m_profile.framing),
                        DeviceReply::After::Restart);
}

QByteArray ApplicationFirmware::wifiHeartbeat(qint64 nowMs)
{
    return WifiModule::onWire({m_wifi.heartbeat(nowMs)});
}

void ApplicationFirmware::reset()
{
    // The profile, and with it any installed version, survives a reset.
    m_parser.reset();
    m_camera.powerCycle();
    m_wifi.powerCycle();
}

void ApplicationFirmware::install(const QString &imageVersion)
{
    // With a version form, the trailing dotted number of the header text fills the form:
    // "abc_V1.2.3" gives softVersion "1.2.3"; text with no trailing digits gives an empty
    // softVersion.
    if (!m_profile.versionForm.isEmpty()) {
        static const QRegularExpression dotted(QStringLiteral("(\\d+(?:\\.\\d+)*)$"));
        m_profile.softVersion = dotted.match(imageVersion).captured(1);
        m_profile.versionLine = m_profile.versionForm.arg(m_profile.softVersion);
        return;
    }
    m_profile.versionLine = imageVersion;
    // The bare number where the header has one ("..._version1.2.0", "..._V2").
    const int word = imageVersion.indexOf(QLatin1String("version"));
    if (word >= 0)
        m_profile.softVersion = imageVersion.mid(word + 7);
    else
        m_profile.softVersion = imageVersion.mid(imageVersion.lastIndexOf(QLatin1Char('_')) + 1);
}

QByteArray ApplicationFirmware::respondToJson(int cmd, const QJsonObject &data) const
{
    switch (cmd) {
    case DeviceInfo: {
        const QByteArray info = jsontext::object({
            {"deviceName", jsontext::string(m_profile.deviceName)},
            {"serialNumber", jsontext::string(m_profile.effectiveSerialNumber())},
            {"softVersion", jsontext::string(m_profile.softVersion)},
            {"hardVersion", jsontext::string(m_profile.hardVersion)},
        });
        // Strings go through jsontext::string, while the code text and the nested data object go
        // in unwrapped.
        return jsontext::object({{"code", "0"}, {"data", info}}) + LineEnd;
    }
    case GoOnline:
        return jsontext::object({{"code", "1000"}}) + LineEnd;
    case GoOffline:
        return jsontext::object({{"code", "1001"}}) + LineEnd;
    case Account: {
        // Acknowledged with the command's own number and the account read back.
        const QByteArray echo = jsontext::object(
            {{"account", jsontext::string(data.value(QLatin1String("account")).toString())}});
        // Account is 1004, so the code reads "1004"; an account that is missing or not a string
        // comes back as an empty string.
        return jsontext::object({{"code", QByteArray::number(int(Account))}, {"data", echo}})
            + LineEnd;
    }
    default:
        // Any other command number gets no reply bytes at all.
        return {};
    }
}
