/*
 * Tests the installer-report helpers. report turns an exit code and decoded output and errors into
 * a short summary, succeeded judges the run by its exit code alone, and decode turns raw captured
 * bytes into text, marking a stream that was cut to its tail. The rows fix the summary's layout:
 * the exit-code line first, then only the output lines that match its keywords, then any standard
 * error lines under an Error heading.
 */
#include "core/driver/pnputilreport.h"

#include <QTest>

namespace {

// What the installer prints on an English and on a Chinese Windows, with
// its CR LF line ends.
const QString kEnglishOutput = QStringLiteral(
    "Microsoft PnP Utility\r\n\r\n"
    "Adding driver package:  ftdibus.inf\r\n"
    "Driver package added successfully.\r\n"
    "Published Name:         oem12.inf\r\n\r\n"
    "Total driver packages:  1\r\n"
    "Added driver packages:  1\r\n");
// Its expected report keeps its own set of lines, so line selection does not rest on the English
// wording alone.
const QString kChineseOutput = QStringLiteral(
    u"Microsoft PnP 工具\r\n\r\n"
    u"正在添加驱动程序包:  ftdiport.inf\r\n"
    u"已成功添加驱动程序包。\r\n"
    u"发布名称:         oem13.inf\r\n\r\n"
    u"驱动程序包总数:  1\r\n"
    u"已添加驱动程序包数:  1\r\n");

} // namespace

class TestPnputilReport : public QObject
{
    Q_OBJECT

private slots:
    void report_data();
    void report();
    void decode_data();
    void decode();
};

void TestPnputilReport::report_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("succeeded");

    // Only the first kept line takes the two-space indent. "Added driver packages" is dropped
    // because the match for "added" is case-sensitive.
    QTest::newRow("English, installed")
        << 0 << kEnglishOutput << QString()
        << QStringLiteral("  Exit code: 0\n"
                          "  Microsoft PnP Utility\n"
                          "Driver package added successfully.\n"
                          "Total driver packages:  1\n")
        << true;
    // 3010 succeeds, while the 3011 row shows that only that exact value is accepted beside 0.
    QTest::newRow("Chinese, installed, restart wanted")
        << 3010 << kChineseOutput << QString()
        << QStringLiteral(u"  Exit code: 3010\n"
                          u"  Microsoft PnP 工具\n"
                          u"已成功添加驱动程序包。\n"
                          u"驱动程序包总数:  1\n"
                          u"已添加驱动程序包数:  1\n")
        << true;
    // The banner line loses its leading spaces and is re-indented. A lower-case copy, and the same
    // word later in a line, are dropped.
    QTest::newRow("Microsoft only at the start, and only with its capital")
        << 0
        << QStringLiteral("  Microsoft banner\nmicrosoft banner\nby Microsoft\n")
        << QString()
        << QStringLiteral("  Exit code: 0\n  Microsoft banner\n") << true;
    // "added" matches anywhere in a line, even inside "readded", but only in lower case. "Total"
    // needs its capital, so "TOTAL: 1" is dropped.
    QTest::newRow("added wherever it stands, case kept")
        << 0
        << QStringLiteral("nothing was added\nreadded: 2\nAdded: 1\nTOTAL: 1\nTotal: 1\n")
        << QString()
        << QStringLiteral("  Exit code: 0\n  nothing was added\nreadded: 2\nTotal: 1\n")
        << true;
    // With no kept line, the report is the exit-code line alone, and exit 0 still succeeds.
    QTest::newRow("no keyword: no summary, the exit code still decides")
        << 0 << QStringLiteral("Adding driver package: x.inf\nPublished Name: oem1.inf\n")
        << QString() << QStringLiteral("  Exit code: 0\n") << true;
    QTest::newRow("no keyword and a failure")
        << 2 << QStringLiteral("Adding driver package: x.inf\n") << QString()
        << QStringLiteral("  Exit code: 2\n") << false;
    // Standard error gets an "Error:" heading indented two spaces, and each of its lines is
    // indented four.
    QTest::newRow("two lines of standard error")
        << 1 << QString() << QStringLiteral("first problem\nsecond problem\n")
        << QStringLiteral("  Exit code: 1\n  Error:\n    first problem\n    second problem\n")
        << false;
    // The error text is trimmed of its surrounding spaces. The summary line is kept, yet the
    // negative exit code still fails the run.
    QTest::newRow("summary and standard error together, the summary not deciding")
        << -536870353 << QStringLiteral("Total driver packages: 1\nAdded driver packages: 0\n")
        << QStringLiteral("  Access is denied.  ")
        << QStringLiteral("  Exit code: -536870353\n  Total driver packages: 1\n"
                          "  Error:\n    Access is denied.\n")
        << false;
    QTest::newRow("3011 is not 3010") << 3011 << QString() << QString()
                                      << QStringLiteral("  Exit code: 3011\n") << false;
    QTest::newRow("nothing at all, exit 0") << 0 << QString() << QString()
                                            << QStringLiteral("  Exit code: 0\n") << true;
}

void TestPnputilReport::report()
{
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QFETCH(QString, report);
    QFETCH(bool, succeeded);
    QCOMPARE(pnputilreport::report(exitCode, output, errors), report);
    QCOMPARE(pnputilreport::succeeded(exitCode), succeeded);
}

void TestPnputilReport::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("text");

    // Qt reads the 8-bit code page of a POSIX system as UTF-8.
    QTest::newRow("UTF-8 Chinese") << QStringLiteral(u"驱动程序包总数: 1").toUtf8() << false
                                   << QStringLiteral(u"驱动程序包总数: 1");
    // \xff and \xfe are each replaced. The trailing \xc3 begins a two-byte sequence that never
    // completes, which gives a third replacement character.
    QTest::newRow("invalid bytes become replacement characters")
        << QByteArray("\xff\xfe added \xc3") << false
        << QStringLiteral(u"\ufffd\ufffd added \ufffd");
    // Line ends are unified before trimming, so the leading CR LF and space and the trailing CR LF
    // all vanish.
    QTest::newRow("CR LF and a lone CR become line feeds, the ends trimmed")
        << QByteArray("\r\n one\r\ntwo\rthree\r\n") << false
        << QStringLiteral("one\ntwo\nthree");
    // The literal is split after \x01 so that 'b' is not read as part of the hex escape. Of the 10
    // bytes, \x01, ESC and DEL each become U+FFFD, while the tab stays.
    QTest::newRow("control characters shown, tabs kept")
        << QByteArray("a\x01" "b\tc\x1b[0m\x7f", 10) << false
        << QStringLiteral(u"a\ufffdb\tc\ufffd[0m\ufffd");
    // The explicit length 12 keeps the NUL and the text after it in the input.
    QTest::newRow("NUL bytes do not end the text")
        << QByteArray("before\0after", 12) << false << QStringLiteral(u"before\ufffdafter");
    // With cut set, everything up to the first line end is dropped as the remnant of a line begun
    // before the kept tail, and a marker line takes its place.
    QTest::newRow("a cut stream loses its partial first line")
        << QByteArray("tial line\r\nwhole line\r\nlast line\r\n") << true
        << QStringLiteral("[earlier output left out]\nwhole line\nlast line");
    // With no line end at all, the whole text is a remnant, so only the marker is left.
    QTest::newRow("a cut stream of one partial line")
        << QByteArray("no line end here") << true
        << QStringLiteral("[earlier output left out]");
}

void TestPnputilReport::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, cut);
    QFETCH(QString, text);
    // decode takes a std::string, so the bytes, any NUL included, pass through toStdString.
    QCOMPARE(pnputilreport::decode(bytes.toStdString(), cut), text);
}

QTEST_GUILESS_MAIN(TestPnputilReport)
#include "tst_pnputilreport.moc"
