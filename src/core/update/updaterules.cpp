/*
 * Turns the release repository's JSON answers and the downloaded bytes into the decisions the
 * update flow acts on. These are whether the release differs, which asset to fetch and its digest,
 * whether the bytes match it, which progress percent to show, and what error and changelog text to
 * display. Each function stands alone. Only ProgressRule keeps state, its last percent, so one
 * instance serves one download.
 */
#include "core/update/updaterules.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

namespace updaterules {

namespace {

QString withoutLeadingV(QString version)
{
    if (version.startsWith(QLatin1Char('v')))
        version.remove(0, 1);
    return version;
}

} // namespace

bool releaseDiffers(const QString &current, const QString &latest)
{
    return withoutLeadingV(current) != withoutLeadingV(latest);
}

std::optional<Asset> chooseAsset(const QJsonArray &assets)
{
    QJsonObject picked;
    for (const QJsonValue &value : assets) {
        const QJsonObject asset = value.toObject();
        if (asset.value(QLatin1String("name")).toString().endsWith(QLatin1String(".zip"))) {
            picked = asset;
            break;
        }
    }
    // With no ".zip" name the first asset is taken; an empty array leaves picked empty, which then
    // fails the address check below and yields nothing.
    if (picked.isEmpty() && !assets.isEmpty())
        picked = assets.first().toObject();
    // The browser address proves the asset can be fetched; the API address
    // is where its bytes are asked for.
    if (picked.value(QLatin1String("browser_download_url")).toString().isEmpty())
        return std::nullopt;
    const QString url = picked.value(QLatin1String("url")).toString();
    if (url.isEmpty())
        return std::nullopt;
    return Asset{url, picked.value(QLatin1String("digest")).toString()};
}

bool digestMatches(const QByteArray &bytes, const QString &digest)
{
    static const QRegularExpression form(QStringLiteral("^sha256:([0-9a-fA-F]{64})$"));
    const QRegularExpressionMatch match = form.match(digest);
    if (!match.hasMatch())
        return false;
    // The published hex is lowered because toHex writes lower case, so a digest given in
    // upper-case hex still matches.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()
        == match.captured(1).toLower().toLatin1();
}

std::optional<int> ProgressRule::report(qint64 received, qint64 total)
{
    if (total <= 0)
        return std::nullopt;
    // A server that sends more than it announced still ends at 100.
    const int percent = int(std::min<qint64>(received * 100 / total, 100));
    if (percent <= m_last)
        return std::nullopt;
    m_last = percent;
    return percent;
}

QString sanitizeNetworkError(const QString &error)
{
    static const QRegularExpression address(QStringLiteral("https?://[^\\s]+"));
    static const QRegularExpression host(QStringLiteral("Host\\s+\\S+"));
    QString text = error;
    text.remove(address);
    text.replace(host, QStringLiteral("Host"));
    text = text.trimmed();
    // Removing an address or host can leave doubled spaces and a leading "- "; these steps close
    // them up, and text left empty becomes the generic message.
    while (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));
    if (text.startsWith(QLatin1String("- ")))
        text.remove(0, 2);
    text = text.trimmed();
    return text.isEmpty() ? QStringLiteral("Network error") : text;
}

QString changelogText(const QJsonObject &answer)
{
    const QByteArray content = answer.value(QLatin1String("content")).toString().toLatin1();
    return QString::fromUtf8(QByteArray::fromBase64(content));
}

} // namespace updaterules
