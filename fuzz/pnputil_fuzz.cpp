// Reads random installer output the way one installer run is reported: both
// streams decoded (either may be the tail of a longer one), the summary
// picked, the report put together. Checks that the decoded text is plain and
// bounded, that the summary holds exactly the output's verdict lines in their
// order and nothing else, that the report is laid out as the log shows it,
// and that the verdict follows the exit code alone.
#include "core/driver/pnputilreport.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const QString CutNote = QStringLiteral("[earlier output left out]");

bool isVerdictLine(const QString &line)
{
    for (const char16_t *keyword :
         {u"驱动程序包总数", u"已添加", u"已成功", u"Total", u"added", u"successfully"}) {
        if (line.contains(QString::fromUtf16(keyword)))
            return true;
    }
    return line.startsWith(QLatin1String("Microsoft"));
}

void checkDecoded(const QString &text, const std::string &bytes, bool cut)
{
    check(text == text.trimmed());
    for (const QChar c : text)
        check(c == QLatin1Char('\n') || c == QLatin1Char('\t')
              || (c.unicode() >= 0x20 && c.unicode() != 0x7F));
    // One UTF-16 unit per byte at most: a four-byte sequence makes two.
    check(text.size() <= qsizetype(bytes.size()) + (cut ? CutNote.size() + 1 : 0));
    if (cut)
        check(text.startsWith(CutNote));
}

void checkSummary(const QString &output, const QString &summary)
{
    check(summary == summary.trimmed());
    check(summary.size() <= output.size());
    QStringList expected;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (isVerdictLine(line.trimmed()))
            expected << line.trimmed();
    }
    // Every verdict line, trimmed, in order, and nothing else.
    const QString joined = expected.join(QLatin1Char('\n')).trimmed();
    check(summary == joined);
}

} // namespace

// Input: four bytes of exit code, a flags byte (which stream is a tail),
// then the output, a NUL, and standard error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    qint32 exitCode = 0;
    std::memcpy(&exitCode, data, 4);
    const uint8_t flags = data[4];
    const std::string rest(reinterpret_cast<const char *>(data + 5), size - 5);
    const size_t nul = rest.find('\0');
    const std::string outBytes = rest.substr(0, nul);
    const std::string errBytes = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

    const QString output = pnputilreport::decode(outBytes, flags & 1);
    const QString errors = pnputilreport::decode(errBytes, flags & 2);
    checkDecoded(output, outBytes, flags & 1);
    checkDecoded(errors, errBytes, flags & 2);

    const QString summary = pnputilreport::summary(output);
    checkSummary(output, summary);

    QString expected = QStringLiteral("  Exit code: %1\n").arg(exitCode);
    if (!summary.isEmpty())
        expected += QStringLiteral("  ") + summary + QLatin1Char('\n');
    if (!errors.isEmpty())
        expected += QStringLiteral("  Error:\n    ")
            + QString(errors).replace(QLatin1Char('\n'), QStringLiteral("\n    "))
            + QLatin1Char('\n');
    check(pnputilreport::report(exitCode, output, errors) == expected);

    check(pnputilreport::succeeded(exitCode) == (exitCode == 0 || exitCode == 3010));
    return 0;
}
