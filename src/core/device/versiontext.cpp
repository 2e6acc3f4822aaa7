/*
 * Reads firmware version texts. stripVersion cuts them for display. parseFirmwareVersion uses two
 * regular expressions to split the leading type from the trailing dotted number.
 * sameFirmwareVersion compares two parsed texts part by part as numbers. firmwareTypeConflict
 * checks the recorded and header types against the device's.
 */
#include "core/device/versiontext.h"

#include <QRegularExpression>
#include <QStringList>

QString stripVersion(const QString &version)
{
    const QLatin1String word("version");
    // Only the first, lowercase "version" counts, so "Version1.2" comes back whole.
    const qsizetype at = version.indexOf(word);
    return at < 0 ? version : version.mid(at + word.size());
}

FirmwareVersion parseFirmwareVersion(const QString &text)
{
    // The number must follow a word or a separator, so that the model's own
    // digits ("K715") are never taken for it.
    static const QRegularExpression number(
        QStringLiteral("(?:^|version|Version|[Vv_ ])(\\d+(?:\\.\\d+)*)$"));
    // Only two uppercase letters and an underscore at the very start: "VK_M_K715" gives "VK",
    // while "vk_1.0" gives an empty type.
    static const QRegularExpression type(QStringLiteral("^([A-Z]{2})_"));
    // Trimming keeps a trailing newline from defeating the end anchor. "VK_M_K715_version1.2.3"
    // gives "1.2.3", and "K715" alone gives no number.
    const QString trimmed = text.trimmed();
    FirmwareVersion version;
    const QRegularExpressionMatch numberMatch = number.match(trimmed);
    if (numberMatch.hasMatch())
        version.number = numberMatch.captured(1);
    const QRegularExpressionMatch typeMatch = type.match(trimmed);
    if (typeMatch.hasMatch())
        version.type = typeMatch.captured(1);
    return version;
}

namespace {

bool sameNumber(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    // The shorter list is padded with "0", so "1.2" equals "1.2.0", and "01" equals "1" as
    // numbers.
    for (qsizetype i = 0; i < qMax(left.size(), right.size()); ++i) {
        // Digits only, so the conversion cannot fail; a long run that
        // overflows is compared as text instead.
        const QString l = left.value(i, QStringLiteral("0"));
        const QString r = right.value(i, QStringLiteral("0"));
        bool lOk = false;
        bool rOk = false;
        const qulonglong lv = l.toULongLong(&lOk);
        const qulonglong rv = r.toULongLong(&rOk);
        if (lOk && rOk ? lv != rv : l != r)
            return false;
    }
    return true;
}

bool typesConflict(const QString &a, const QString &b)
{
    // An empty type never conflicts.
    return !a.isEmpty() && !b.isEmpty() && a != b;
}

} // namespace

bool sameFirmwareVersion(const QString &reported, const QString &imageVersion)
{
    const FirmwareVersion a = parseFirmwareVersion(reported);
    const FirmwareVersion b = parseFirmwareVersion(imageVersion);
    // Without a number on either side the versions never match, even when both texts are
    // identical.
    if (a.number.isEmpty() || b.number.isEmpty())
        return false;
    return !typesConflict(a.type, b.type) && sameNumber(a.number, b.number);
}

QString firmwareTypeConflict(const QString &deviceType, const QString &recordedType,
                             const QString &imageVersion)
{
    // The recorded type is checked first, so it is the one returned when both conflict. The
    // header's type is simply its first two characters, not a parsed type.
    for (const QString &imageType : {recordedType, imageVersion.left(2)}) {
        if (typesConflict(imageType, deviceType))
            return imageType;
    }
    return {};
}
