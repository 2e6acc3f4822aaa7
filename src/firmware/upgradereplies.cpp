/*
 * Reads reply bytes and status texts for the upgrade workflow: one function takes a version line
 * off a byte buffer, one looks for the reset marker, and one sorts a boot status text into a
 * category.
 */
#include "firmware/upgradereplies.h"

namespace upgradereplies {

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

std::optional<QString> takeVersionReply(QByteArray &collected)
{
    qsizetype start = 0;
    while (start < collected.size() && isLineEnd(collected.at(start)))
        ++start;
    if (start > 0)
        collected.remove(0, start);

    const qsizetype n = collected.size();
    if (n == 0)
        return std::nullopt;
    qsizetype end = collected.indexOf('\r');
    if (end < 0)
        end = collected.indexOf('\n');
    if (end < 0) {
        if (n < MinUnterminatedVersion)
            return std::nullopt;
        end = n;
    }
    const QString text = QString::fromUtf8(collected.left(end)).trimmed();
    // Example: "V1.2\r\n" gives "V1.2" and removes 5 bytes, leaving "\n" for the next call to
    // drop. qMin keeps the removal in range when there is no terminator and end equals n.
    collected.remove(0, qMin(n, end + 1));
    return text;
}

bool holdsResetReply(const QByteArray &collected)
{
    return collected.contains("VK_reset");
}

BootText classifyBootStatus(const QString &status)
{
    // The checks run in order, so a text holding both "Handshake" and "transfer" counts as
    // Handshake.
    if (status.contains(QLatin1String("Handshake")))
        return BootText::Handshake;
    if (status.contains(QLatin1String("transfer")))
        return BootText::Transfer;
    if (status.contains(QLatin1String("finish")))
        return BootText::Finish;
    return BootText::Other;
}

} // namespace upgradereplies
