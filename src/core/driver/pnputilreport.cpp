/*
 * Turns what one driver-installer run printed into the lines of the installation log, holding no
 * state. decode makes each stream's raw bytes into plain text. summary keeps only the lines
 * isSummaryLine recognises. report puts together the exit code, that summary and the error stream
 * with fixed indents. succeeded judges a run by its exit code only.
 */
#include "core/driver/pnputilreport.h"

#include <QByteArray>
#include <QStringList>

namespace pnputilreport {

namespace {

bool isSummaryLine(const QString &line)
{
    // Built once, as a static. Matching is case-sensitive, so "total" in lower case is not a
    // summary line, while "added" is matched only in lower case.
    static const QString keywords[] = {
        QStringLiteral(u"驱动程序包总数"), // total number of driver packages
        QStringLiteral(u"已添加"),         // added
        QStringLiteral(u"已成功"),         // succeeded
        QStringLiteral("Total"),
        QStringLiteral("added"),
        QStringLiteral("successfully"),
    };
    for (const QString &keyword : keywords) {
        if (line.contains(keyword, Qt::CaseSensitive))
            return true;
    }
    return line.startsWith(QLatin1String("Microsoft"), Qt::CaseSensitive);
}

} // namespace

QString summary(const QString &output)
{
    QString lines;
    // Skipping empty parts still lets a line of blanks through; it trims to empty, and an empty
    // line matches no keyword and no "Microsoft" prefix.
    for (const QString &part : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = part.trimmed();
        if (isSummaryLine(line))
            lines += line + QLatin1Char('\n');
    }
    return lines.trimmed();
}

QString report(int exitCode, const QString &output, const QString &errors)
{
    QString text = QStringLiteral("  Exit code: ") + QString::number(exitCode) + QLatin1Char('\n');
    const QString lines = summary(output.trimmed());
    if (!lines.isEmpty())
        text += QStringLiteral("  ") + lines + QLatin1Char('\n');
    QString error = errors.trimmed();
    if (!error.isEmpty()) {
        // Each later error line gets the same four-blank indent as the first. Example: errors
        // "a\nb" become "  Error:\n    a\n    b\n".
        error.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
        text += QStringLiteral("  Error:\n    ") + error + QLatin1Char('\n');
    }
    return text;
}

bool succeeded(int exitCode)
{
    return exitCode == 0 || exitCode == 3010;
}

QString decode(const std::string &bytes, bool cut)
{
    // The bytes are decoded in the system's 8-bit code page, so a localised installer's text comes
    // out readable.
    QString text = QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size()));
    // CR LF is merged first; otherwise the lone-CR pass below would turn each Windows line break
    // into two newlines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &c : text) {
        if (c == QLatin1Char('\r'))
            c = QLatin1Char('\n');
        else if ((c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
                 || c.unicode() == 0x7F)
            c = QChar::ReplacementCharacter;
    }
    if (cut) {
        // A cut stream starts partway through a line, so everything up to the first newline is
        // dropped. Example: "ed.\nTotal: 1" becomes the note followed by "Total: 1". With no
        // newline at all, only the note remains.
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
        text = QStringLiteral("[earlier output left out]\n")
            + (lineEnd < 0 ? QString() : text.mid(lineEnd + 1));
    }
    return text.trimmed();
}

} // namespace pnputilreport
