#include "update/changelogtext.h"

#include <QRegularExpression>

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

const QRegularExpression &anyMarker()
{
    static const QRegularExpression re(QStringLiteral("<!--\\s*lang:(zh|en)\\s*-->"));
    return re;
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
    QString section = sectionAfter(body, at, *marker, *other);
    // Until none is left: taking one out may join the text around it into
    // another.
    while (section.contains(anyMarker()))
        section.remove(anyMarker());
    return section.trimmed();
}

} // namespace changelogtext
