#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How the upgrade workflow reads the application firmware's replies and the
// boot protocol's status texts. No I/O, no timers: the firmware controller
// acts on what these report.
namespace upgradereplies {

// Fewer bytes than this without a line end are not yet a version reply.
constexpr qsizetype MinUnterminatedVersion = 10;

// Takes the reply to "VK_version" from the front of the collected bytes: up
// to the first CR (failing that, the first LF), or everything once ten bytes
// have come without a line end. The reply and its one terminator byte are
// removed; the text is returned trimmed. Line ends left in front by an
// earlier reply are dropped first, so they cannot hold the reply up.
// Nothing while the reply is incomplete.
std::optional<QString> takeVersionReply(QByteArray &collected);


// The application firmware's answer to "VK_reboot", anywhere in the bytes.
bool holdsResetReply(const QByteArray &collected);

// The boot protocol's status texts as the workflow shows them, found by a
// case-sensitive word in the (translated) text.
enum class BootText { Handshake, Transfer, Finish, Other };
BootText classifyBootStatus(const QString &status);

} // namespace upgradereplies
