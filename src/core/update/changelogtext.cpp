#include "core/update/changelogtext.h"

#include <QRegularExpression>

#include <vector>

namespace changelogtext {

namespace {

const QString kZhMarker = QStringLiteral("<!-- lang:zh -->");
const QString kEnMarker = QStringLiteral("<!-- lang:en -->");

const QRegularExpression &blockStart()
{
    static const QRegularExpression re(QStringLiteral("^##\\s+(v\\d+\\.\\d+\\.\\d+[^\\n]*)"),
                                       QRegularExpression::MultilineOption);
    return re;
}

const QRegularExpression &headingLine()
{
    static const QRegularExpression re(QStringLiteral("^(##\\s+v\\d+\\.\\d+\\.\\d+[^\\n]*)"),
                                       QRegularExpression::MultilineOption);
    return re;
}

// Takes every language marker, however spaced (<!--\s*lang:(zh|en)\s*-->,
// \s being the six ASCII blanks),
// out of `text` in one pass, so that the notes cost time in proportion to
// their length whatever they hold. The text kept so far is a stack: each
// kept character carries how far into a marker the kept text ends there, so
// a marker completed by the text on both sides of one already taken out is
// found the moment its last character is kept, and taken out too.
QString withoutAnyMarker(const QString &text)
{
    // Stages: 1-4 "<!--" (spaces may follow), 5-9 "lang:", 10 'z' or 'e',
    // 11 "zh" or "en" (spaces may follow), 12-13 "--", then '>' ends it.
    static const char16_t kNext[] = u"<!--lang:";
    struct Kept {
        QChar c;
        int stage;   // how far into a marker the kept text ends here
        qsizetype from; // where that marker began
    };
    std::vector<Kept> kept;
    kept.reserve(std::size_t(text.size()));
    for (const QChar c : text) {
        const int stage = kept.empty() ? 0 : kept.back().stage;
        const qsizetype from = kept.empty() ? 0 : kept.back().from;
        int next = 0;
        if ((stage == 4 || stage == 11) && (c == u' ' || (c >= u'\t' && c <= u'\r')))
            next = stage;
        else if (stage < 9 && c == QChar(kNext[stage]))
            next = stage + 1;
        else if (stage == 9 && (c == u'z' || c == u'e'))
            next = 10;
        else if (stage == 10 && c == (kept.back().c == u'z' ? u'h' : u'n'))
            next = 11;
        else if ((stage == 11 || stage == 12) && c == u'-')
            next = stage + 1;
        else if (stage == 13 && c == u'>') {
            kept.resize(std::size_t(from));
            continue;
        }
        if (next == 0 && c == u'<')
            next = 1;
        kept.push_back({c, next, next == 1 ? qsizetype(kept.size()) : from});
    }
    QString result(qsizetype(kept.size()), Qt::Uninitialized);
    for (std::size_t i = 0; i < kept.size(); ++i)
        result[qsizetype(i)] = kept[i].c;
    return result;
}

bool hasMarkers(const QString &text)
{
    return text.contains(kZhMarker) || text.contains(kEnMarker);
}

// From just after `marker` at `at` to the other marker or the end, trimmed.
QString sectionAfter(const QString &text, qsizetype at, const QString &marker,
                     const QString &other)
{
    const qsizetype start = at + marker.size();
    const qsizetype end = text.indexOf(other, start);
    return text.mid(start, end < 0 ? -1 : end - start).trimmed();
}

} // namespace

QString extractLanguageSection(const QString &text, bool chinese)
{
    const QString &marker = chinese ? kZhMarker : kEnMarker;
    const QString &other = chinese ? kEnMarker : kZhMarker;
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return {};
    QString section = sectionAfter(text, at, marker, other);
    const QRegularExpressionMatch heading = headingLine().match(text);
    if (heading.hasMatch())
        section.prepend(heading.captured(1).trimmed() + QLatin1Char('\n'));
    return section;
}

QString languageView(const QString &content, bool chinese)
{
    if (!hasMarkers(content))
        return content;
    QStringList blocks;
    QRegularExpressionMatch match = blockStart().match(content);
    while (match.hasMatch()) {
        const QRegularExpressionMatch next = blockStart().match(content, match.capturedEnd());
        const qsizetype end = next.hasMatch() ? next.capturedStart() : content.size();
        const QString block = content.mid(match.capturedStart(), end - match.capturedStart());
        const QString section = extractLanguageSection(block, chinese);
        blocks << (section.isEmpty() ? block : section);
        match = next;
    }
    if (!blocks.isEmpty())
        return blocks.join(QStringLiteral("\n\n"));
    const QString section = extractLanguageSection(content, chinese);
    return section.isEmpty() ? content : section;
}

QString releaseNotesSection(const QString &body, bool chinese)
{
    if (body.isEmpty() || !hasMarkers(body))
        return body;
    const QString *marker = chinese ? &kZhMarker : &kEnMarker;
    const QString *other = chinese ? &kEnMarker : &kZhMarker;
    qsizetype at = body.indexOf(*marker);
    if (at < 0) {
        std::swap(marker, other);
        at = body.indexOf(*marker);
    }
    return withoutAnyMarker(sectionAfter(body, at, *marker, *other)).trimmed();
}

} // namespace changelogtext
