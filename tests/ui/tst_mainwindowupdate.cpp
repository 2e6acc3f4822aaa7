#include "boxanswerer.h"
#include "core/app/application.h"
#include "core/update/updateprovider.h"
#include "firetimer.h"
#include "releaseserver.h"
#include "ui/update/changelogdialog.h"
#include "ui/window/customtitlebar.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"
#include "ui/window/resources.h"

#include <QFile>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

// The window's side of the application update, against the release API
// stand-in on loopback: the quiet first check, the question with the
// release notes, the download with its progress, cancel and failure, the
// updater script, and the changelog behind the title bar.
class TestMainWindowUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstCheckIsQuiet();
    void failedCheckIsNoUpToDate();
    void questionCarriesTheNotes_data();
    void questionCarriesTheNotes();
    void downloadEndsInTheUpdaterScript();
    void refusedPackageIsReported();
    void cancelledDownloadReportsNothingMore();
    void changelogLinkOpensTheLog();

private:
    // A newer release with notes in both languages and one package.
    void offerRelease(const QString &tag);
    static QStringList logLines(MainWindow &window);
    static QPushButton *updateButton(MainWindow &window)
    {
        return window.findChild<QPushButton *>(QStringLiteral("btnCheckUpdate"));
    }

    ReleaseServer *m_server = nullptr;
};

namespace {

// What the window's progress dialog showed when it came up.
class ShownProgress : public QObject
{
public:
    QString title;
    QString label;
    Qt::WindowModality modality = Qt::NonModal;
    int maximum = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A child is polished as it is first shown, fully built.
        if (event->type() == QEvent::ChildPolished) {
            auto *progress =
                qobject_cast<QProgressDialog *>(static_cast<QChildEvent *>(event)->child());
            if (progress && title.isEmpty()) {
                title = progress->windowTitle();
                label = progress->labelText();
                modality = progress->windowModality();
                maximum = progress->maximum();
            }
        }
        return false;
    }
};

const QByteArray kPackage = QByteArray("PK\x03\x04", 4) + QByteArray(200000, 'p');
const QString kNotes = QStringLiteral("<!-- lang:zh -->\n启动更快\n<!-- lang:en -->\nFaster start\n");

} // namespace

void TestMainWindowUpdate::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    app::setIdentity();
    initResources();
}

void TestMainWindowUpdate::init()
{
    LanguageManager::instance()->switchToEnglish();
    QFile::remove(GitHubUpdateProvider::packagePath());
    QFile::remove(UpdateProvider::updaterScriptPath());
    m_server = new ReleaseServer;
    QVERIFY(m_server->start());
    GitHubUpdateProvider::setDefaultApiBase(m_server->baseUrl());
}

void TestMainWindowUpdate::cleanup()
{
    delete m_server;
    m_server = nullptr;
}

void TestMainWindowUpdate::offerRelease(const QString &tag)
{
    m_server->setRelease(tag, tag, kNotes);
    m_server->setAssets({{"K715_UpperComputer.zip", kPackage, {}}});
}

QStringList TestMainWindowUpdate::logLines(MainWindow &window)
{
    QStringList lines;
    QTextDocument *log = window.findChild<QTextEdit *>(QStringLiteral("txtLog"))->document();
    for (QTextBlock block = log->begin(); block.isValid(); block = block.next())
        lines << block.text().section(QLatin1Char(' '), 1); // without the time stamp
    return lines;
}

// Three seconds after start, coarse and once, a check that writes nothing
// unless it finds something.
void TestMainWindowUpdate::firstCheckIsQuiet()
{
    offerRelease(QCoreApplication::applicationVersion());
    MainWindow window;
    auto *timer = window.findChild<QTimer *>(QStringLiteral("firstUpdateCheckTimer"));
    QVERIFY(timer);
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->timerType(), Qt::CoarseTimer);
    QVERIFY(fireTimer(timer, 3000));

    QTRY_VERIFY(logLines(window).last().startsWith("Already up to date"));
    QCOMPARE(logLines(window).last(),
             QString("Already up to date (current: %1)").arg(QCoreApplication::applicationVersion()));
    QVERIFY(!logLines(window).contains("Checking for updates..."));
    QVERIFY(updateButton(window)->isEnabled());
    QCOMPARE(m_server->requests().size(), 1);
}

// A server that answers nothing useful is a failed check, not the news
// that the application is up to date.
void TestMainWindowUpdate::failedCheckIsNoUpToDate()
{
    offerRelease("v9.0.0");
    m_server->setReleaseAnswer(ReleaseServer::Answer::Garbage);
    MainWindow window;
    updateButton(window)->click();
    QTRY_VERIFY(updateButton(window)->isEnabled());
    QVERIFY(logLines(window).last().startsWith("Update check failed: "));
    QVERIFY(!logLines(window).join('\n').contains("Already up to date"));
}

void TestMainWindowUpdate::questionCarriesTheNotes_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("notes");
    QTest::newRow("English") << false << "Faster start";
    QTest::newRow("Chinese") << true << "启动更快";
}

// The button is busy while it asks; the question shows the notes of the
// interface language; No downloads nothing.
void TestMainWindowUpdate::questionCarriesTheNotes()
{
    QFETCH(bool, chinese);
    QFETCH(QString, notes);
    if (chinese)
        LanguageManager::instance()->switchToChinese();
    offerRelease("v9.0.0");
    MainWindow window;
    BoxAnswerer answerer({QMessageBox::No});

    updateButton(window)->click();
    QVERIFY(!updateButton(window)->isEnabled());
    QVERIFY(updateButton(window)->icon().isNull());
    QCOMPARE(logLines(window).last(), MainWindow::tr("Checking for updates..."));
    QTRY_COMPARE(answerer.seen.size(), 1);

    const SeenBox &box = answerer.seen.first();
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.title, MainWindow::tr("Update Available"));
    QCOMPARE(box.text, MainWindow::tr("New version available!\n\nCurrent: %1\nLatest:  %2\n\n%3\n\n"
                                      "Download and install?")
                           .arg(QCoreApplication::applicationVersion(), "v9.0.0", notes));
    QCOMPARE(box.buttons, QStringList({MainWindow::tr("No"), MainWindow::tr("Yes")}));
    QVERIFY(updateButton(window)->isEnabled());
    QVERIFY(!updateButton(window)->icon().isNull());
    QCOMPARE(updateButton(window)->iconSize(), QSize(16, 16));
    QCOMPARE(updateButton(window)->layoutDirection(), Qt::RightToLeft); // the badge after the text
    QVERIFY(logLines(window).contains(MainWindow::tr("New version found: %1").arg("v9.0.0")));
    QVERIFY(!window.findChild<QProgressDialog *>());

    // A check asked afterwards is the next request the server sees: nothing
    // was fetched in between.
    updateButton(window)->click();
    QTRY_COMPARE(answerer.seen.size(), 2);
    QCOMPARE(m_server->requests().size(), 2);
    QCOMPARE(m_server->requests().at(1).path, QByteArray(ReleaseServer::ReleasePath));
}

// Yes: the package comes down under a progress dialog, is checked against
// its published digest, and the updater script is written; here it is not
// run, and the log says so.
void TestMainWindowUpdate::downloadEndsInTheUpdaterScript()
{
    offerRelease("v9.0.0");
    m_server->setDigest(ReleaseServer::Digest::Sha256);
    MainWindow window;
    BoxAnswerer answerer({QMessageBox::Yes});
    // On loopback the package may be down before a poll would see the
    // progress dialog: it is looked at as it is shown.
    ShownProgress shown;
    window.installEventFilter(&shown);

    updateButton(window)->click();
    QTRY_VERIFY(answerer.find("Update"));
    QCOMPARE(shown.title, "Update");
    QCOMPARE(shown.label, "Downloading update...");
    QCOMPARE(shown.modality, Qt::WindowModal);
    QCOMPARE(shown.maximum, 100);
    QTRY_VERIFY(!window.findChild<QProgressDialog *>()); // closed and gone

    const SeenBox *done = answerer.find("Update");
    QCOMPARE(done->icon, QMessageBox::Information);
    QCOMPARE(done->text, "Download complete. The application will now restart to apply the update.");
    const QStringList lines = logLines(window);
    QVERIFY(lines.contains("Downloading update v9.0.0..."));
    QVERIFY(lines.contains("Download complete. Applying update..."));
    QTRY_VERIFY(QFile::exists(UpdateProvider::updaterScriptPath()));
    QTRY_VERIFY(logLines(window).last().startsWith("The updater script is written to"));
    QVERIFY(!logLines(window).contains("Update download cancelled"));
}

void TestMainWindowUpdate::refusedPackageIsReported()
{
    offerRelease("v9.0.0");
    m_server->setDigest(ReleaseServer::Digest::Wrong);
    MainWindow window;
    BoxAnswerer answerer({QMessageBox::Yes});
    updateButton(window)->click();
    QTRY_VERIFY(answerer.find("Update Failed"));
    const QString error = "The downloaded package does not match its published checksum";
    QCOMPARE(answerer.find("Update Failed")->icon, QMessageBox::Critical);
    QCOMPARE(answerer.find("Update Failed")->text, "Failed to download update:\n" + error);
    QVERIFY(logLines(window).contains("Download failed: " + error));
    QTRY_VERIFY(!window.findChild<QProgressDialog *>());
    QVERIFY(!QFile::exists(GitHubUpdateProvider::packagePath()));
    QVERIFY(!QFile::exists(UpdateProvider::updaterScriptPath()));
}

// The operator's cancel ends the dialog and the reports: the transfer's end
// afterwards shows nothing.
void TestMainWindowUpdate::cancelledDownloadReportsNothingMore()
{
    offerRelease("v9.0.0");
    m_server->setBehaviour(ReleaseServer::Behaviour::StalledDownload);
    MainWindow window;
    BoxAnswerer answerer({QMessageBox::Yes});
    updateButton(window)->click();
    QPointer<QProgressDialog> progress;
    QTRY_VERIFY(progress = window.findChild<QProgressDialog *>());
    QTRY_COMPARE(m_server->requests().size(), 3); // the bytes are on their way

    progress->findChild<QPushButton *>()->click();
    QTRY_VERIFY(!progress);
    QCOMPARE(logLines(window).count("Update download cancelled"), 1);

    // The stalled transfer ends with its error, which nobody is told of.
    auto *provider = window.findChild<GitHubUpdateProvider *>();
    QSignalSpy failed(provider, &UpdateProvider::downloadError);
    QVERIFY(fireTimer(provider->findChild<QTimer *>(QStringLiteral("silenceTimer"))));
    QTRY_COMPARE(failed.size(), 1);
    // The window would have reacted within that report.
    QCOMPARE(answerer.seen.size(), 1); // the question only
    QVERIFY(!logLines(window).last().startsWith("Download failed"));
}

// Any button's release on the link opens the log, not modal, gone on close.
void TestMainWindowUpdate::changelogLinkOpensTheLog()
{
    m_server->setChangelog("## v1.0.0\n<!-- lang:en -->\nFirst\n");
    MainWindow window;
    window.show();
    auto *link = window.findChild<QLabel *>(QStringLiteral("changelogLabel"));
    QTest::mouseClick(link, Qt::RightButton);
    QPointer<ChangelogDialog> dialog = window.findChild<ChangelogDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QTRY_VERIFY(dialog->findChild<QTextBrowser *>()->toPlainText().contains("First"));
    dialog->close();
    QTRY_VERIFY(!dialog);
}

QTEST_MAIN(TestMainWindowUpdate)
#include "tst_mainwindowupdate.moc"
