/*
 * Runs GitHubUpdateProvider and UpdateController against a ReleaseServer on loopback. It checks
 * what each update check, download, changelog fetch and apply reports through signals, and what
 * the server recorded as requests. Each test starts its own server and provider, and init deletes
 * any package or updater script left on disk, so a file from one row cannot satisfy the next. The
 * application version is fixed at v1.1.7, so tags compare against a known value. Timeouts are not
 * waited out: fireSilence finds the provider's silence timer and fires it directly.
 */
#include "core/update/updatecontroller.h"
#include "core/update/updateprovider.h"
#include "core/update/updaterscript.h"
#include "firetimer.h"
#include "releaseserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The provider against the release API stand-in over real HTTP on loopback.
class TestUpdateProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void check_data();
    void check();
    void download_data();
    void download();
    void changelog_data();
    void changelog();
    void controllerForwardsOneDownload();
    void applyWritesTheUpdaterScript();

private:
    // Ends the wait of the provider's one pending request as its silence
    // timer would, after checking the time it was given.
    static bool fireSilence(GitHubUpdateProvider &provider);
};

namespace {

// The zip signature followed by filler; the download test compares the stored file with these
// exact bytes.
const QByteArray kPackage = QByteArray("PK\x03\x04", 4) + QByteArray(300000, 'z');

// A newer release whose one asset is the package.
bool offerPackage(ReleaseServer &server)
{
    if (!server.start())
        return false;
    server.setRelease("v1.1.8", "v1.1.8", "notes");
    server.setAssets({{"K715_UpperComputer.zip", kPackage, {}}});
    return true;
}

} // namespace

// Registers the server's enums with the meta-type system so they can serve as columns in data
// rows.
Q_DECLARE_METATYPE(ReleaseServer::Answer)
Q_DECLARE_METATYPE(ReleaseServer::Digest)
Q_DECLARE_METATYPE(ReleaseServer::Behaviour)

void TestUpdateProvider::initTestCase()
{
    // Sets v1.1.7 as the current version that every fetched tag is compared with.
    QCoreApplication::setApplicationVersion(QStringLiteral("v1.1.7"));
}

void TestUpdateProvider::init()
{
    // Runs before each test function and each data row, so no stored package or script from a
    // previous run can make a check pass.
    QFile::remove(GitHubUpdateProvider::packagePath());
    QFile::remove(UpdateProvider::updaterScriptPath());
}

bool TestUpdateProvider::fireSilence(GitHubUpdateProvider &provider)
{
    QTimer *timer = nullptr;
    // Polls for up to 2 s until a child timer named 'silenceTimer' exists and is running, which
    // means a request is pending.
    if (!QTest::qWaitFor([&] {
            timer = provider.findChild<QTimer *>(QStringLiteral("silenceTimer"));
            return timer && timer->isActive();
        }, 2000)) {
        return false;
    }
    return fireTimer(timer, GitHubUpdateProvider::RequestTimeoutMs);
}

void TestUpdateProvider::check_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<ReleaseServer::Answer>("answer");
    QTest::addColumn<bool>("withAssets");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QVariantList>("expected"); // hasUpdate, version, url ("*": the .zip's API address), desc

    using A = ReleaseServer::Answer;
    // Tag v1.1.8 is newer than v1.1.7, so hasUpdate is true; the url is asset 1, because
    // README.txt is listed first.
    QTest::newRow("newer") << "v1.1.8" << A::Normal << true << false
                           << QVariantList{true, "v1.1.8", "*", "notes"};
    // '1.1.7' equals v1.1.7 once the leading v is ignored, so there is no update, yet the version,
    // url and notes are still reported.
    QTest::newRow("same, without the v") << "1.1.7" << A::Normal << true << false
                                         << QVariantList{false, "1.1.7", "*", "notes"};
    // Without assets there is no update and no url or description, though the tag is still
    // reported.
    QTest::newRow("no assets") << "v1.1.8" << A::Normal << false << false
                               << QVariantList{false, "v1.1.8", "", ""};
    // A NotFound release answer yields an empty result with no message.
    QTest::newRow("no release") << "v1.1.8" << A::NotFound << true << false
                                << QVariantList{false, "", "", ""};
    QTest::newRow("not JSON")
        << "v1.1.8" << A::Garbage << true << false
        << QVariantList{false, "", "", "The release server's answer is not JSON"};
    // '?' stands for a message whose text comes from Qt; it is checked loosely below.
    QTest::newRow("rate limited") << "v1.1.8" << A::RateLimited << true << false
                                  << QVariantList{false, "", "", "?"};
    // The server never answers; the silence timer fired by the test produces the 'did not answer'
    // message.
    QTest::newRow("silent server") << "v1.1.8" << A::Normal << true << true
                                   << QVariantList{false, "", "", "The release server did not answer"};
}

void TestUpdateProvider::check()
{
    QFETCH(QString, tag);
    QFETCH(ReleaseServer::Answer, answer);
    QFETCH(bool, withAssets);
    QFETCH(bool, silent);
    QFETCH(QVariantList, expected);

    ReleaseServer server;
    QVERIFY(server.start());
    server.setRelease(tag, tag, "notes");
    if (withAssets)
        server.setAssets({{"README.txt", "read me", {}}, {"K715_UpperComputer.zip", kPackage, {}}});
    else
        server.setAssets({});
    server.setReleaseAnswer(answer);
    if (silent)
        server.setBehaviour(ReleaseServer::Behaviour::Silent);
    GitHubUpdateProvider provider;
    provider.setApiBase(server.baseUrl());
    QSignalSpy finished(&provider, &UpdateProvider::checkFinished);

    provider.checkForUpdate();
    if (silent)
        QVERIFY(fireSilence(provider));
    // The signal may already have fired inside fireSilence, and waiting again would then time out,
    // so the count is checked first.
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    QVariantList got = finished.first();
    // assetApiUrl(1) is the .zip's address, since README.txt is asset 0.
    if (expected.at(2) == "*")
        expected[2] = server.assetApiUrl(1);
    if (expected.at(3) == "?") {
        // Qt's text for the refusal, without the address it names.
        QVERIFY(!got.at(3).toString().isEmpty());
        QVERIFY(!got.at(3).toString().contains("http"));
        expected[3] = got.at(3);
    }
    QCOMPARE(got, expected);

    // The header checks cover only the rows where the server answered.
    if (silent)
        return;
    // value(0) gives a default Request when none was recorded, so a missing request fails the path
    // comparison instead of crashing.
    const ReleaseServer::Request request = server.requests().value(0);
    QCOMPARE(request.path, QByteArray(ReleaseServer::ReleasePath));
    QCOMPARE(request.headers.value("accept"), "application/json");
    QCOMPARE(request.headers.value("user-agent"), "K715_UpperComputer");
    QVERIFY(!request.headers.contains("authorization"));
}

void TestUpdateProvider::download_data()
{
    QTest::addColumn<ReleaseServer::Digest>("digest");
    QTest::addColumn<ReleaseServer::Behaviour>("behaviour");
    QTest::addColumn<QString>("error"); // empty: the package is stored

    using D = ReleaseServer::Digest;
    using B = ReleaseServer::Behaviour;
    QTest::newRow("published digest matches") << D::Sha256 << B::Normal << "";
    // With no digest published the package is stored without a checksum check.
    QTest::newRow("no digest published") << D::Absent << B::Normal << "";
    QTest::newRow("digest mismatch")
        << D::Wrong << B::Normal << "The downloaded package does not match its published checksum";
    QTest::newRow("stalled") << D::Sha256 << B::StalledDownload
                             << "The download stalled: nothing arrived for 30 s";
}

void TestUpdateProvider::download()
{
    QFETCH(ReleaseServer::Digest, digest);
    QFETCH(ReleaseServer::Behaviour, behaviour);
    QFETCH(QString, error);

    ReleaseServer server;
    QVERIFY(offerPackage(server));
    server.setDigest(digest);
    GitHubUpdateProvider provider;
    provider.setApiBase(server.baseUrl());
    QSignalSpy checked(&provider, &UpdateProvider::checkFinished);
    provider.checkForUpdate();
    QVERIFY(checked.wait(5000));
    // The download uses the address the check reported; with only the package offered, it is asset
    // 0.
    const QString url = checked.first().at(2).toString();
    QCOMPARE(url, server.assetApiUrl(0));

    // A package of an earlier attempt must not survive a refused one.
    {
        // The inner block closes the file before the download starts, so the provider can replace
        // or remove it.
        QFile stale(GitHubUpdateProvider::packagePath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
    }
    server.setBehaviour(behaviour);
    QSignalSpy progress(&provider, &UpdateProvider::downloadProgress);
    QSignalSpy finished(&provider, &UpdateProvider::downloadFinished);
    QSignalSpy failed(&provider, &UpdateProvider::downloadError);
    provider.downloadUpdate(url);
    // Request 0 is the release check and request 1 the asset download; the silence timer is fired
    // only once a third request has arrived.
    if (behaviour == ReleaseServer::Behaviour::StalledDownload) {
        // The bytes themselves are being sent when the server goes quiet.
        QTRY_VERIFY(server.requests().size() == 3);
        QVERIFY(fireSilence(provider));
    }
    // Exactly one of success or failure must be reported.
    QTRY_COMPARE(finished.size() + failed.size(), 1);

    QList<int> percents;
    for (const QVariantList &args : progress)
        percents << args.first().toInt();
    // The percentages must never include 0, never fall and never repeat a value in a row.
    QVERIFY(!percents.contains(0));
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    QCOMPARE(std::adjacent_find(percents.begin(), percents.end()), percents.end());
    if (error.isEmpty()) {
        // A stored package ends at 100 percent, is reported and remembered by its path, and holds
        // exactly the served bytes in place of the 'stale' text.
        QCOMPARE(percents.last(), 100);
        QCOMPARE(finished.first().first().toString(), GitHubUpdateProvider::packagePath());
        QCOMPARE(provider.zipPath(), GitHubUpdateProvider::packagePath());
        QFile file(provider.zipPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kPackage);
    } else {
        QCOMPARE(failed.first().first().toString(), error);
        // On a digest mismatch both the stale file and the download are gone and zipPath is empty;
        // the stall row checks only its message.
        if (digest == ReleaseServer::Digest::Wrong) {
            QVERIFY(!QFile::exists(GitHubUpdateProvider::packagePath()));
            QVERIFY(provider.zipPath().isEmpty());
        }
    }
    // Request 1 is the asset download, which must ask for raw bytes rather than JSON.
    const ReleaseServer::Request asked = server.requests().value(1);
    QCOMPARE(asked.headers.value("accept"), "application/octet-stream");

    QSignalSpy empty(&provider, &UpdateProvider::downloadError);
    // An empty URL is reported synchronously through downloadError, so the count is read without
    // waiting.
    provider.downloadUpdate(QString());
    QCOMPARE(empty.size(), 1);
    QCOMPARE(empty.first().first().toString(), "Download URL is empty");
}

void TestUpdateProvider::changelog_data()
{
    QTest::addColumn<QByteArray>("markdown");
    QTest::addColumn<ReleaseServer::Answer>("answer");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("error");

    const QByteArray file = "# Update log\n\n## v1.1.8\n<!-- lang:zh -->\n更稳定\n<!-- lang:en -->\n"
                            "Steadier upgrades, and a longer line so that the Base64 wraps "
                            "over several lines as the API sends it.\n";
    using A = ReleaseServer::Answer;
    // A served file comes back as its exact UTF-8 text with no error; each failure gives empty
    // content and a message.
    QTest::newRow("file") << file << A::Normal << QString::fromUtf8(file) << "";
    QTest::newRow("empty file") << QByteArray() << A::Normal << "" << "CHANGELOG.md is empty";
    QTest::newRow("no file") << file << A::NotFound << "" << "Changelog not found";
}

void TestUpdateProvider::changelog()
{
    QFETCH(QByteArray, markdown);
    QFETCH(ReleaseServer::Answer, answer);
    QFETCH(QString, content);
    QFETCH(QString, error);

    ReleaseServer server;
    QVERIFY(server.start());
    server.setChangelog(markdown);
    server.setChangelogAnswer(answer);
    GitHubUpdateProvider provider;
    provider.setApiBase(server.baseUrl());
    QSignalSpy fetched(&provider, &UpdateProvider::changelogFetched);
    provider.fetchChangelog();
    QVERIFY(fetched.wait(5000));
    QCOMPARE(fetched.first(), QVariantList({content, error}));
    // The changelog request asks for the v3 JSON media type, unlike the check's plain JSON and the
    // download's octet-stream.
    QCOMPARE(server.requests().value(0).headers.value("accept"), "application/vnd.github.v3+json");
}

// The controller forwards the reports of the download it started until that
// ends or is cancelled; a cancelled transfer still stores its package.
void TestUpdateProvider::controllerForwardsOneDownload()
{
    ReleaseServer server;
    QVERIFY(offerPackage(server));
    UpdateController controller;
    controller.provider()->setApiBase(server.baseUrl());
    QSignalSpy available(&controller, &UpdateController::updateAvailable);
    QSignalSpy none(&controller, &UpdateController::noUpdateAvailable);
    controller.checkForUpdate();
    QVERIFY(available.wait(5000));
    // updateAvailable carries the version, the notes and the package address, in that order.
    QCOMPARE(available.first(), QVariantList({"v1.1.8", "notes", server.assetApiUrl(0)}));

    QSignalSpy progress(&controller, &UpdateController::downloadProgress);
    QSignalSpy finished(&controller, &UpdateController::downloadFinished);
    QSignalSpy failed(&controller, &UpdateController::downloadError);
    QSignalSpy stored(controller.provider(), &UpdateProvider::downloadFinished);
    controller.startDownload(server.assetApiUrl(0), "v1.1.8");
    // Cancelling right after the start stops forwarding: none of the controller's three download
    // signals may fire, while the spy on the provider still sees the transfer end.
    controller.cancelDownload();
    QVERIFY(stored.wait(5000));
    QVERIFY(QFile::exists(GitHubUpdateProvider::packagePath()));
    QCOMPARE(progress.size() + finished.size() + failed.size(), 0);

    // A second download is forwarded to the end, its last progress report being 100.
    controller.startDownload(server.assetApiUrl(0), "v1.1.8");
    QVERIFY(finished.wait(5000));
    QCOMPARE(progress.last().first().toInt(), 100);
    // An empty URL makes the provider report an error at once; the controller forwards it, and
    // that ends its forwarding.
    controller.startDownload(QString(), "v1.1.9");
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), "Download URL is empty");
    // Forwarding ended with the error: a later report of the provider stays there.
    emit controller.provider()->downloadFinished("elsewhere");
    QCOMPARE(finished.size(), 1);

    // Tag 1.1.7 matches v1.1.7, so the next check reports no update and names the current version
    // with its v.
    server.setRelease("1.1.7", "1.1.7", "notes");
    controller.checkForUpdate();
    QVERIFY(none.wait(5000));
    QCOMPARE(none.first(), QVariantList({"v1.1.7"}));

    // A check that fails says why, and is not "up to date".
    QSignalSpy checkFailed(&controller, &UpdateController::checkFailed);
    // A rate-limited answer must raise checkFailed with a message and leave noUpdateAvailable at
    // its single earlier emission.
    server.setReleaseAnswer(ReleaseServer::Answer::RateLimited);
    controller.checkForUpdate();
    QVERIFY(checkFailed.wait(5000));
    QVERIFY(!checkFailed.first().first().toString().isEmpty());
    QCOMPARE(none.size(), 1);
}

// Without a package nothing is written; with one the script lands in the
// temporary folder as composed for this installation, in CR LF lines and
// UTF-8 without a byte-order mark. This system does not run it: the
// application is told so and keeps running.
void TestUpdateProvider::applyWritesTheUpdaterScript()
{
    ReleaseServer server;
    QVERIFY(offerPackage(server));
    UpdateController controller;
    controller.provider()->setApiBase(server.baseUrl());
    QSignalSpy failed(controller.provider(), &UpdateProvider::updateApplyFailed);

    // Applying before any download finds no package: the result is Failed, one updateApplyFailed
    // is emitted and no script is written.
    QCOMPARE(controller.applyUpdate().result, UpdateProvider::ApplyResult::Failed);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), "No update package found");
    QVERIFY(!QFile::exists(UpdateProvider::updaterScriptPath()));

    QSignalSpy finished(&controller, &UpdateController::downloadFinished);
    controller.startDownload(server.assetApiUrl(0), "v1.1.8");
    QVERIFY(finished.wait(5000));
    const UpdateProvider::Applied applied = controller.applyUpdate();
    // WrittenOnly means the script is written but not started; startError says why, and
    // updateApplyFailed is not emitted a second time.
    QCOMPARE(applied.result, UpdateProvider::ApplyResult::WrittenOnly);
    QCOMPARE(applied.startError, "batch scripts run on Windows only");
    QCOMPARE(failed.size(), 1);

    QFile script(UpdateProvider::updaterScriptPath());
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QByteArray bytes = script.readAll();
    const QString appDir = QCoreApplication::applicationDirPath();
    // The file must equal compose() output, byte for byte as UTF-8, for the executable in the
    // application folder, the stored package and that folder as the target; this also excludes a
    // byte-order mark.
    const std::optional<QString> expected = updaterscript::compose(
        {appDir + "/K715_UpperComputer.exe", GitHubUpdateProvider::packagePath(), appDir});
    QVERIFY(expected);
    QCOMPARE(bytes, expected->toUtf8());
    QVERIFY(bytes.startsWith("\r\n@echo off\r\n"));
    // Every newline must belong to a CR LF pair.
    QCOMPARE(bytes.count("\n"), bytes.count("\r\n"));
    // The package path must appear with backslashes, as the script uses Windows separators.
    QVERIFY(bytes.contains(GitHubUpdateProvider::packagePath().replace('/', '\\').toUtf8()));
}

QTEST_GUILESS_MAIN(TestUpdateProvider)
#include "tst_updateprovider.moc"
