// Drives the update's readers with random answers: release assets, the
// changelog's repository-content answer, and the bilingual sections of
// release notes and changelog text, each checked against what must hold.
#include "core/update/changelogtext.h"
#include "core/update/updaterules.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const QString kZh = QStringLiteral("<!-- lang:zh -->");
const QString kEn = QStringLiteral("<!-- lang:en -->");

// The plain way to take markers out, quadratic and so kept to short input:
// again and again until none is left. Markers cannot overlap (a '<' only
// begins one), so the order of removal does not change the result.
QString withoutMarkersSlowly(QString text)
{
    static const QRegularExpression anyMarker(QStringLiteral("<!--\\s*lang:(zh|en)\\s*-->"));
    while (text.contains(anyMarker))
        text.remove(anyMarker);
    return text;
}

void readAnswer(const QByteArray &input)
{
    const QJsonDocument document = QJsonDocument::fromJson(input);
    if (document.isArray()) {
        const QJsonArray assets = document.array();
        const std::optional<updaterules::Asset> asset = updaterules::chooseAsset(assets);
        // The chosen address is one the answer gave.
        if (asset) {
            bool given = false;
            for (const QJsonValue &value : assets)
                given = given || value.toObject().value(QLatin1String("url")).toString() == asset->url;
            check(given);
        }
    }
    const QString text = updaterules::changelogText(document.object());
    check(QString::fromUtf8(text.toUtf8()) == text);
}

void readSections(const QString &text)
{
    for (const bool chinese : {false, true}) {
        const QString notes = changelogtext::releaseNotesSection(text, chinese);
        if (!text.contains(kZh) && !text.contains(kEn)) {
            check(notes == text);
            check(changelogtext::languageView(text, chinese) == text);
            continue;
        }
        // The notes of one language never carry a marker of either, and
        // are what taking the markers out one by one would leave.
        check(!notes.contains(kZh) && !notes.contains(kEn));
        check(notes == notes.trimmed());
        if (text.size() <= 4096) {
            const bool own = text.contains(chinese ? kZh : kEn);
            const QString &marker = own == chinese ? kZh : kEn;
            const QString &other = own == chinese ? kEn : kZh;
            const qsizetype start = text.indexOf(marker) + marker.size();
            const qsizetype end = text.indexOf(other, start);
            const QString section = text.mid(start, end < 0 ? -1 : end - start).trimmed();
            check(notes == withoutMarkersSlowly(section).trimmed());
        }
        changelogtext::languageView(text, chinese);
    }
    check(!updaterules::releaseDiffers(text, text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    readAnswer(input);
    readSections(QString::fromUtf8(input));
    return 0;
}
