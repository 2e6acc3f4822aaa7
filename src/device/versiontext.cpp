/*
 * Compares firmware version texts by cutting away everything up to a "version" word or a
 * "_M_K715_" type word.
 */
#include "device/versiontext.h"

QString stripVersion(const QString &version)
{
    const QLatin1String word("version");
    const qsizetype at = version.indexOf(word);
    return at < 0 ? version : version.mid(at + word.size());
}

namespace {

QString versionNumber(const QString &version)
{
    if (version.contains(QLatin1String("version")))
        return stripVersion(version);
    const QLatin1String typeWord("_M_K715_");
    const qsizetype at = version.lastIndexOf(typeWord);
    // "VK_M_K715_1.0.3" gives "1.0.3"; lastIndexOf takes the final occurrence.
    return at < 0 ? version : version.mid(at + typeWord.size());
}

} // namespace

bool sameFirmwareVersion(const QString &reported, const QString &imageVersion)
{
    const QString a = reported.trimmed();
    const QString b = imageVersion.trimmed();
    // An empty report never matches.
    return !a.isEmpty() && (a == b || versionNumber(a) == versionNumber(b));
}
