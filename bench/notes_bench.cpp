// Release notes come from the release repository and are cleaned on the GUI
// thread: the cleaning must take time in proportion to their length, even
// for 4 MiB of markers nested so that taking out one joins the text around
// it into the next.

#include "core/update/changelogtext.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

namespace {

// `<!-- lang:e` ... `n -->` and `<!-` ... `- lang:zh-->` around one marker,
// in turn, until the notes reach `bytes`.
QString nestedNotes(qsizetype bytes)
{
    QString left = QStringLiteral("<!-- lang:zh -->\nA");
    QString right = QStringLiteral("B");
    QString middle = QStringLiteral("<!--lang:zh-->");
    for (int depth = 0; left.size() + middle.size() + right.size() < bytes; ++depth) {
        left += depth % 2 ? QStringLiteral("<!-- lang:e") : QStringLiteral("<!-");
        right.prepend(depth % 2 ? QStringLiteral("n -->") : QStringLiteral("- lang:zh-->"));
    }
    return left + middle + right;
}

// Loose text with a marker here and there, as a long real note reads.
QString plainNotes(qsizetype bytes)
{
    QString notes = QStringLiteral("<!-- lang:zh -->\n");
    while (notes.size() < bytes)
        notes += QStringLiteral("- fixed a thing <!--lang:en--> and another\n");
    return notes;
}

double milliseconds(const QString &notes, QString *section)
{
    QElapsedTimer clock;
    clock.start();
    *section = changelogtext::releaseNotesSection(notes, true);
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main()
{
    constexpr qsizetype kBytes = 4 * 1024 * 1024;
    QString section;
    const double nested = milliseconds(nestedNotes(kBytes), &section);
    const bool nestedClean = section == QStringLiteral("AB");
    const double plain = milliseconds(plainNotes(kBytes), &section);
    std::printf("notes: 4 MiB of nested markers cleaned in %.1f ms (%s), 4 MiB of plain notes "
                "in %.1f ms (goal: each under 100 ms)\n",
                nested, nestedClean ? "all taken out" : "MARKERS LEFT", plain);
    return nestedClean && nested < 100 && plain < 100 ? 0 : 1;
}
