/*
 * Tests the language filtering of changelog text and release notes, and ChangelogDialog fetching
 * the changelog through GitHubUpdateProvider from a local ReleaseServer. Data rows drive the pure
 * functions languageView and releaseNotesSection directly. The dialog tests build a Rig, start its
 * server with the markdown to serve, and wait on the provider's changelogFetched signal.
 * LanguageManager is a shared singleton, so initTestCase and cleanup reset it to English, and
 * every English expectation depends on that reset.
 */
#include "core/update/changelogtext.h"
#include "core/update/updateprovider.h"
#include "releaseserver.h"
#include "ui/update/changelogdialog.h"
#include "ui/window/languagemanager.h"
#include "ui/window/resources.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>

// The changelog's language sections, the release notes' section, and the
// dialog that shows the changelog, against the release API stand-in.
class TestChangelog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void languageView_data();
    void languageView();
    void releaseNotesSection_data();
    void releaseNotesSection();
    void dialogShowsTheFetchedLog();
    void dialogShowsFailures_data();
    void dialogShowsFailures();
    void languageSwitchBeforeTheReply();
};

namespace {

// Two version blocks, each with a Chinese and an English section after its lang markers; the
// expected views below keep each heading and drop the markers and the other language.
const QString kTwoVersions = QStringLiteral("# Update log\n\n"
                                            "## v1.1.8 (2026-12-01)\n"
                                            "<!-- lang:zh -->\n- 升级更稳\n"
                                            "<!-- lang:en -->\n- Steadier upgrades\n\n"
                                            "## v1.1.7\n"
                                            "<!-- lang:zh -->\n- 首个版本\n"
                                            "<!-- lang:en -->\n- First release\n");

// A provider asking the stand-in, which serves the given changelog.
struct Rig
{
    ReleaseServer server;
    GitHubUpdateProvider provider;
    // Connected when the Rig is built, before any dialog exists; the dialog tests wait on it to
    // know the reply has arrived.
    QSignalSpy fetched{&provider, &UpdateProvider::changelogFetched};

    // Returns false if the server cannot start, so callers wrap it in QVERIFY; with the default
    // Normal answer the markdown is served as given, and the provider is pointed at the server's
    // base URL.
    bool start(const QByteArray &markdown,
               ReleaseServer::Answer answer = ReleaseServer::Answer::Normal)
    {
        if (!server.start())
            return false;
        server.setChangelog(markdown);
        server.setChangelogAnswer(answer);
        provider.setApiBase(server.baseUrl());
        return true;
    }
};

bool chinese()
{
    // Used after a switch to confirm that it took effect before the dialog's text is checked.
    return LanguageManager::instance()->currentLanguage() == LanguageManager::Chinese;
}

} // namespace

void TestChangelog::initTestCase()
{
    // Test mode keeps QStandardPaths away from the user's real folders while the singleton and
    // provider run.
    QStandardPaths::setTestModeEnabled(true);
    initResources();
    // Fixes the starting language so the English expectations hold whatever language the singleton
    // started with.
    LanguageManager::instance()->switchToEnglish();
}

void TestChangelog::cleanup()
{
    // Undoes any switch to Chinese made by a dialog test, since the singleton outlives each test
    // function.
    LanguageManager::instance()->switchToEnglish();
}

void TestChangelog::languageView_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("expected");

    // English view of kTwoVersions: each heading line is kept and only the English lines follow
    // it. Blocks are separated by one blank line and the trailing newline is dropped.
    QTest::newRow("two versions, English")
        << kTwoVersions << false
        << "## v1.1.8 (2026-12-01)\n- Steadier upgrades\n\n## v1.1.7\n- First release";
    QTest::newRow("two versions, Chinese")
        << kTwoVersions << true << "## v1.1.8 (2026-12-01)\n- 升级更稳\n\n## v1.1.7\n- 首个版本";
    QTest::newRow("no markers: whole") << "## v1.0.0\nplain\n" << true << "## v1.0.0\nplain\n";
    const QString englishOnly = "## v1.1.8\n<!-- lang:en -->\nOnly English\n";
    // A block with no section in the requested language is returned unchanged, markers included.
    QTest::newRow("no section in the language: the whole block")
        << englishOnly << true << englishOnly;
    QTest::newRow("markers without a version heading")
        << "Notes\n<!-- lang:zh -->\n中文\n<!-- lang:en -->\nEnglish\n" << false << "English";
    // Neither is a version heading; the section of the whole text is shown.
    QTest::newRow("upper-case V and two numbers")
        << "## V1.2.0\n<!-- lang:en -->\nA\n## v1.2\nB\n" << false << "A\n## v1.2\nB";
    // Only the exactly spaced marker counts here; the loose one is plain text, so with no section
    // the whole input comes back.
    QTest::newRow("loosely spaced marker is no section")
        << "## v1.0.0\n<!--lang:en-->\nLoose\n" << false << "## v1.0.0\n<!--lang:en-->\nLoose\n";
    // The English section before the first heading is dropped, so only the v2.0.0 block is shown.
    QTest::newRow("text before the first version is left out")
        << "Intro\n<!-- lang:en -->\nLeft out\n## v2.0.0\n<!-- lang:en -->\nTwo\n" << false
        << "## v2.0.0\nTwo";
}

void TestChangelog::languageView()
{
    QFETCH(QString, content);
    QFETCH(bool, chinese);
    QFETCH(QString, expected);
    QCOMPARE(changelogtext::languageView(content, chinese), expected);
}

void TestChangelog::releaseNotesSection_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("expected");

    const QString both = "<!-- lang:zh -->\n修复\n<!-- lang:en -->\nFixes\n";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("no markers") << "  Plain notes \n" << true << "  Plain notes \n";
    QTest::newRow("English of both") << both << false << "Fixes";
    QTest::newRow("Chinese of both") << both << true << "修复";
    QTest::newRow("Chinese only, English interface")
        << "Heading\n<!-- lang:zh -->\n只有中文\n" << false << "只有中文";
    // Only the first marker is exact, so the English section runs to the end. The loose markers
    // inside it are deleted, leaving One, a blank line, Two, and trailing newlines that trimming
    // removes.
    QTest::newRow("loose markers removed from the section")
        << "<!-- lang:en -->\nOne\n<!--lang:zh-->\nTwo\n<!--  lang:en-->\n" << false << "One\n\nTwo";
    // Removing the inner zh marker joins '<!-- lang:e' and 'n -->' into a new en marker, which
    // must be removed in turn; the two spaces in 'A  B' remain.
    QTest::newRow("a marker joined by taking one out is taken out too")
        << "<!-- lang:zh -->\nA <!-- lang:e<!-- lang:zh -->n --> B" << true << "A  B";
    QString nested = "<!--lang:zh-->";
    // Each even depth wraps the text in '<!-- lang:e' … 'n -->' and each odd depth in '<!-' … '-
    // lang:zh-->'. Every removal therefore exposes the next marker, and 64 rounds are needed to
    // reach 'AB'.
    for (int depth = 0; depth < 64; ++depth)
        nested = (depth % 2 ? "<!-" : "<!-- lang:e") + nested + (depth % 2 ? "- lang:zh-->" : "n -->");
    QTest::newRow("markers nested 64 deep") << "<!-- lang:zh -->\nA" + nested + "B" << true << "AB";
    // A single-dash close, a single-dash open and a no-break space each spoil a marker, so those
    // three survive while the valid English marker at the start is removed.
    QTest::newRow("a broken marker stays")
        << "<!-- lang:en -->\n<!-- lang:zh -> <!- lang:en --> <!--\u00a0lang:en-->" << false
        << "<!-- lang:zh -> <!- lang:en --> <!--\u00a0lang:en-->";
    // A section ends at the next marker of any language, and only the first English one is kept,
    // so 'B' is dropped.
    QTest::newRow("only the first section of the language")
        << "<!-- lang:en -->\nA\n<!-- lang:zh -->\n甲\n<!-- lang:en -->\nB\n" << false << "A";
}

void TestChangelog::releaseNotesSection()
{
    QFETCH(QString, body);
    QFETCH(bool, chinese);
    QFETCH(QString, expected);
    QCOMPARE(changelogtext::releaseNotesSection(body, chinese), expected);
}

// Loading until the reply, then the log in the interface language, shown
// again in the other language without a second request.
void TestChangelog::dialogShowsTheFetchedLog()
{
    Rig rig;
    QVERIFY(rig.start(kTwoVersions.toUtf8()));
    // The dialog starts the fetch itself; the test never calls fetchChangelog.
    ChangelogDialog dialog(&rig.provider);
    dialog.show();
    // findChild returns the first match, so these rely on the dialog holding one text browser and
    // the loading label as its first QLabel.
    auto *browser = dialog.findChild<QTextBrowser *>();
    auto *loading = dialog.findChild<QLabel *>();
    QCOMPARE(dialog.windowTitle(), "Update log");
    QCOMPARE(dialog.size(), QSize(500, 400));
    QCOMPARE(loading->text(), "Loading...");
    QVERIFY(loading->isVisible());
    QVERIFY(!browser->isVisible());

    // Waits up to 5 s for the reply; after it, the dialog has swapped the loading label for the
    // browser.
    QVERIFY(rig.fetched.wait(5000));
    QVERIFY(!loading->isVisible());
    QVERIFY(browser->isVisible());
    QVERIFY(browser->openExternalLinks());
    QVERIFY(browser->toPlainText().contains("Steadier upgrades"));
    QVERIFY(!browser->toPlainText().contains("升级更稳"));
    QVERIFY(!browser->toPlainText().contains("lang:"));

    // The switch re-renders the stored changelog, and the single recorded request shows that no
    // second fetch was made.
    LanguageManager::instance()->switchToChinese();
    QVERIFY(chinese());
    QVERIFY(browser->toPlainText().contains("升级更稳"));
    QVERIFY(!browser->toPlainText().contains("Steadier upgrades"));
    QCOMPARE(rig.server.requests().size(), 1);
}

void TestChangelog::dialogShowsFailures_data()
{
    QTest::addColumn<QByteArray>("markdown");
    QTest::addColumn<ReleaseServer::Answer>("answer");
    QTest::addColumn<QString>("shown");

    // NotFound sends an error answer, while an empty body with Normal serves a file of zero bytes;
    // the dialog shows the provider's message after 'load failed: '.
    QTest::newRow("no file") << QByteArray("x") << ReleaseServer::Answer::NotFound
                             << "load failed: Changelog not found";
    QTest::newRow("empty file") << QByteArray() << ReleaseServer::Answer::Normal
                                << "load failed: CHANGELOG.md is empty";
}

void TestChangelog::dialogShowsFailures()
{
    QFETCH(QByteArray, markdown);
    QFETCH(ReleaseServer::Answer, answer);
    QFETCH(QString, shown);

    Rig rig;
    QVERIFY(rig.start(markdown, answer));
    ChangelogDialog dialog(&rig.provider);
    // The dialog is never shown here, yet it still fetches on construction and writes the failure
    // into its browser.
    QVERIFY(rig.fetched.wait(5000));
    QCOMPARE(dialog.findChild<QTextBrowser *>()->toPlainText(), shown);
}

// Nothing received yet: the switch shows that there is no log, and the
// reply then takes its place.
void TestChangelog::languageSwitchBeforeTheReply()
{
    Rig rig;
    QVERIFY(rig.start(kTwoVersions.toUtf8()));
    ChangelogDialog dialog(&rig.provider);
    dialog.show();
    auto *browser = dialog.findChild<QTextBrowser *>();

    // Switching before the reply re-renders with no content, so the loading label is hidden and
    // the browser shows the translated 'No update log'.
    LanguageManager::instance()->switchToChinese();
    QVERIFY(!dialog.findChild<QLabel *>()->isVisible());
    QVERIFY(browser->isVisible());
    QCOMPARE(browser->toPlainText(), ChangelogDialog::tr("No update log"));
    QVERIFY(browser->toPlainText() != "No update log"); // and in Chinese

    // The reply still arrives afterwards and replaces that text with the Chinese view.
    QVERIFY(rig.fetched.wait(5000));
    QVERIFY(browser->toPlainText().contains("首个版本"));
}

QTEST_MAIN(TestChangelog)
#include "tst_changelog.moc"
