#include "device/versiontext.h"

QString stripVersion(const QString &version)
{
    const QLatin1String word("version");
    const qsizetype at = version.indexOf(word);
    return at < 0 ? version : version.mid(at + word.size());
}
