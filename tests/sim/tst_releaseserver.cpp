/*
 * Runs a local ReleaseServer over real HTTP and checks what a plain QNetworkAccessManager client
 * gets from it: the latest-release JSON, asset records, asset redirects and bytes, the changelog
 * contents record, error answers, and the silent and stalled behaviours. Each test starts its own
 * server, configures it through setters, reads one or more URLs with fetch(), and then checks two
 * things: the Fetched result the client saw, and the Request list the server recorded. fetch()
 * runs its own event loop until the reply finishes or Timeout passes.
 */
#include "releaseserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// Registered so QFETCH can carry the server's Digest and Answer enums as data columns.
Q_DECLARE_METATYPE(ReleaseServer::Digest)
Q_DECLARE_METATYPE(ReleaseServer::Answer)

namespace {

// Longest wait for one exchange in fetch(); passing it only logs a warning, and the checks that
// follow then fail on whatever the reply holds.
constexpr int Timeout = 5000;
// The client's own transfer time-out for the silent and stalled cases.
constexpr int TransferTimeout = 300;

using Assets = QList<ReleaseServer::Asset>;

// What a plain client saw of one exchange, redirects followed or not.
struct Fetched
{
    // Error the reply ended with; NoError for HTTP error statuses is not given, since Qt maps 404
    // and 403 to their own codes.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // HTTP status, or 0 when no status line arrived, as with the silent server.
    int status = 0;
    QByteArray body;
    // Keys are lower-cased in fetch(), so lookups like "content-type" match whatever case the
    // server wrote.
    QHash<QByteArray, QByteArray> headers; // names in lower case
    // Every (received, total) pair from downloadProgress, in arrival order.
    QList<QPair<qint64, qint64>> progress;
    // Time from sending the request until finished, or until Timeout ran out.
    qint64 elapsedMs = 0;
};

// With follow false the redirect policy is manual, so a 302 comes back as-is with its Location
// header instead of being followed; a transferTimeout of 0 leaves Qt's transfer time-out off.
Fetched fetch(const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers = {},
              bool follow = true, int transferTimeout = 0)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         follow ? QNetworkRequest::NoLessSafeRedirectPolicy
                                : QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(transferTimeout);
    Fetched fetched;
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = manager.get(request);
    // Bytes are taken as they arrive, so a download cut off before its end still shows what came;
    // both lambdas use the reply as context and are disconnected when it is deleted.
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [&] { fetched.body += reply->readAll(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [&](qint64 received, qint64 total) {
                         fetched.progress.append({received, total});
                     });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(Timeout))
        qWarning("no answer within %d ms", Timeout);
    fetched.elapsedMs = clock.elapsed();
    fetched.error = reply->error();
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Anything still buffered once finished fires is added, but only while the device is open.
    if (reply->isOpen())
        fetched.body += reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        fetched.headers.insert(pair.first.toLower(), pair.second);
    delete reply;
    return fetched;
}

// Returns an empty object when the body is not a JSON object, so the field checks fail on values
// instead of crashing; the warning shows at most 200 bytes.
QJsonObject objectOf(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", body.left(200).constData());
    return document.object();
}

// Builds the asset "digest" form: "sha256:" plus 64 lower-case hex digits, 71 characters in all.
QByteArray sha256(const QByteArray &bytes)
{
    return "sha256:" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Deterministic filler whose seed sets it apart from other assets; size 3, seed 1 gives bytes 1,
// 32, 63.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes += char((i * 31 + seed) & 0xFF);
    return bytes;
}

} // namespace

// Each slot builds a fresh server, so nothing carries over between rows or tests.
class TestReleaseServer : public QObject
{
    Q_OBJECT

private slots:
    void latestRelease_data();
    void latestRelease();
    void assetBytes_data();
    void assetBytes();
    void assetRecord();
    void changelog_data();
    void changelog();
    void failures_data();
    void failures();
    void silentServer();
    void stalledDownload_data();
    void stalledDownload();
};

void TestReleaseServer::latestRelease_data()
{
    QTest::addColumn<Assets>("assets");
    QTest::addColumn<ReleaseServer::Digest>("digest");
    QTest::addColumn<QStringList>("contentTypes");

    // Asset fields are name, bytes and content type; an empty type lets the server choose one, and
    // the contentTypes column gives the type expected for each asset in order.
    const Assets package{{"K715_UpperComputer_v1.3.0.zip", pattern(5000, 1), {}}};
    const Assets textFirst{{"SHA256SUMS.txt", "ab12  K715_UpperComputer_v1.3.0.zip\n", {}},
                           {"K715_UpperComputer_v1.3.0.zip", pattern(7000, 2), {}}};
    // An upper-case ".ZIP" is still expected to be listed as application/zip, while an explicit
    // type such as application/pdf is expected to pass through unchanged.
    const Assets upperCase{{"K715_UpperComputer_v1.3.0.ZIP", pattern(3000, 3), {}},
                           {"notes.pdf", pattern(10, 4), "application/pdf"}};

    QTest::newRow("one package, digest") << package << ReleaseServer::Digest::Sha256
                                         << QStringList{"application/zip"};
    QTest::newRow("text then package, digest")
        << textFirst << ReleaseServer::Digest::Sha256
        << QStringList{"text/plain", "application/zip"};
    QTest::newRow("upper-case suffix, no digest")
        << upperCase << ReleaseServer::Digest::Absent
        << QStringList{"application/zip", "application/pdf"};
    QTest::newRow("wrong digest") << package << ReleaseServer::Digest::Wrong
                                  << QStringList{"application/zip"};
}

// The release as GitHub documents it, and the client's headers as sent.
void TestReleaseServer::latestRelease()
{
    QFETCH(Assets, assets);
    QFETCH(ReleaseServer::Digest, digest);
    QFETCH(QStringList, contentTypes);

    ReleaseServer server;
    QVERIFY(server.start());
    // The notes include non-ASCII text so the "body" comparison also checks the UTF-8 round trip.
    const QString notes = QStringLiteral("## English\n- Faster upgrade\n\n## 中文\n- 升级更快\n");
    server.setRelease(QStringLiteral("v1.3.0"), QStringLiteral("K715 v1.3.0"), notes);
    server.setAssets(assets);
    server.setDigest(digest);

    // The Authorization value is arbitrary; it is sent only to check that the server records it as
    // received.
    const Fetched fetched =
        fetch(server.baseUrl() + QLatin1String(ReleaseServer::ReleasePath),
              {{"Accept", "application/json"},
               {"User-Agent", "K715_UpperComputer"},
               {"Authorization", "Bearer t0ken"}});
    QCOMPARE(fetched.error, QNetworkReply::NoError);
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));

    const QJsonObject release = objectOf(fetched.body);
    QCOMPARE(release.value("tag_name").toString(), QStringLiteral("v1.3.0"));
    QCOMPARE(release.value("name").toString(), QStringLiteral("K715 v1.3.0"));
    QCOMPARE(release.value("body").toString(), notes);
    const QJsonArray listed = release.value("assets").toArray();
    QCOMPARE(listed.size(), assets.size());
    const QString assetsBase =
        server.baseUrl() + QLatin1String(ReleaseServer::RepoPath) + "/releases/assets/";
    // Collecting the API urls lets the size check after the loop prove that no two assets share
    // one.
    QSet<QString> urls;
    for (int i = 0; i < assets.size(); ++i) {
        const QJsonObject asset = listed.at(i).toObject();
        QCOMPARE(asset.value("name").toString(), assets.at(i).name);
        QCOMPARE(asset.value("size").toInteger(), assets.at(i).bytes.size());
        QCOMPARE(asset.value("content_type").toString(), contentTypes.at(i));
        QCOMPARE(asset.value("url").toString(), server.assetApiUrl(i));
        QVERIFY2(asset.value("url").toString().startsWith(assetsBase),
                 qPrintable(asset.value("url").toString()));
        QCOMPARE(asset.value("browser_download_url").toString(), server.browserDownloadUrl(i));
        QVERIFY(asset.value("browser_download_url").toString().endsWith(
            QStringLiteral("/releases/download/v1.3.0/") + assets.at(i).name));
        urls << asset.value("url").toString();

        const QJsonValue listedDigest = asset.value("digest");
        switch (digest) {
        case ReleaseServer::Digest::Sha256:
            QCOMPARE(listedDigest.toString().toLatin1(), sha256(assets.at(i).bytes));
            break;
        case ReleaseServer::Digest::Absent:
            // Absent must appear as an explicit JSON null; a missing key would read as undefined,
            // and isNull would then be false.
            QVERIFY(listedDigest.isNull());
            break;
        case ReleaseServer::Digest::Wrong:
            // A wrong digest is still well formed, 7 + 64 characters, so only its value differs
            // from the bytes' real hash.
            QCOMPARE(listedDigest.toString().size(), 7 + 64);
            QVERIFY(listedDigest.toString().startsWith(QLatin1String("sha256:")));
            QVERIFY(listedDigest.toString().toLatin1() != sha256(assets.at(i).bytes));
            break;
        }
    }
    QCOMPARE(urls.size(), assets.size());

    // One GET and nothing else; the recorded header names are lower case, like those in Fetched.
    QCOMPARE(server.requests().size(), 1);
    const ReleaseServer::Request request = server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray(ReleaseServer::ReleasePath));
    QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
    QCOMPARE(request.headers.value("user-agent"), QByteArray("K715_UpperComputer"));
    QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer t0ken"));
}

void TestReleaseServer::assetBytes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("browser"); // browser_download_url, else the API url

    // The second asset's name holds a space, so its rows also check how the path is encoded.
    QTest::newRow("API url, first asset") << 0 << false;
    QTest::newRow("API url, second asset") << 1 << false;
    QTest::newRow("browser url, second asset") << 1 << true;
}

// A redirect to another path of the same server, then exactly the bytes.
void TestReleaseServer::assetBytes()
{
    QFETCH(int, index);
    QFETCH(bool, browser);

    ReleaseServer server;
    QVERIFY(server.start());
    server.setAssets({{"readme.txt", "Unpack over the installation.\n", {}},
                      {"K715 UpperComputer.zip", pattern(70000, 9), {}}});
    const QByteArray bytes = server.assets().at(index).bytes;
    const QString url = browser ? server.browserDownloadUrl(index) : server.assetApiUrl(index);
    const QList<QPair<QByteArray, QByteArray>> headers{
        {"Accept", "application/octet-stream"}, {"User-Agent", "K715_UpperComputer"}};

    // First pass without following, to see the 302 itself: its Location must stay on this server
    // (same host and port) but name a different path.
    const Fetched redirect = fetch(url, headers, false);
    QCOMPARE(redirect.status, 302);
    const QUrl location(QString::fromLatin1(redirect.headers.value("location")));
    QCOMPARE(location.port(), int(server.port()));
    QCOMPARE(location.host(), QStringLiteral("127.0.0.1"));
    QVERIFY(location.path() != QUrl(url).path());

    // Second pass follows the redirect; together with the first pass the server sees three
    // requests, so entries 1 and 2 are this pass's original url and the redirect target.
    const Fetched fetched = fetch(url, headers);
    QCOMPARE(fetched.error, QNetworkReply::NoError);
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.headers.value("content-type"), QByteArray("application/octet-stream"));
    QCOMPARE(fetched.headers.value("content-length"), QByteArray::number(bytes.size()));
    QCOMPARE(fetched.body, bytes);

    const QList<ReleaseServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 3);
    // Compared in encoded form because the space in "K715 UpperComputer.zip" travels as %20 in the
    // request line.
    QCOMPARE(requests.at(1).path, QUrl(url).path(QUrl::FullyEncoded).toLatin1());
    QCOMPARE(requests.at(2).path, location.path(QUrl::FullyEncoded).toLatin1());
    // The client's User-Agent must also reach the redirect target, not only the first url.
    QCOMPARE(requests.at(2).headers.value("user-agent"), QByteArray("K715_UpperComputer"));
}

// Without asking for the bytes, the API url answers the asset's record.
void TestReleaseServer::assetRecord()
{
    ReleaseServer server;
    QVERIFY(server.start());
    const QByteArray bytes = pattern(1234, 5);
    server.setAssets({{"K715_UpperComputer_v1.3.0.zip", bytes, {}}});

    const Fetched fetched =
        fetch(server.assetApiUrl(0), {{"Accept", "application/vnd.github+json"}});
    QCOMPARE(fetched.status, 200);
    const QJsonObject asset = objectOf(fetched.body);
    QCOMPARE(asset.value("url").toString(), server.assetApiUrl(0));
    QCOMPARE(asset.value("name").toString(), QStringLiteral("K715_UpperComputer_v1.3.0.zip"));
    QCOMPARE(asset.value("size").toInteger(), bytes.size());
    QCOMPARE(asset.value("digest").toString().toLatin1(), sha256(bytes));
    QCOMPARE(server.requests().size(), 1);
}

void TestReleaseServer::changelog_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("sha"); // git's blob id; empty: only its length is checked

    // Published blob ids of git.
    QTest::newRow("empty") << QByteArray()
                           << QByteArray("e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    QTest::newRow("one line") << QByteArray("hello world\n")
                              << QByteArray("3b18e512dba79e4c8300dd08aeb37f8e728b8dad");
    // Multi-byte UTF-8 text, so "size" must count bytes of the file, not characters.
    QTest::newRow("two versions, two languages")
        << QStringLiteral("# Changelog\n\n## v1.3.0 (2025-05-02)\n<!-- lang:zh -->\n"
                          "- 固件升级更快，断线后自动重连\n<!-- lang:en -->\n"
                          "- Faster firmware upgrade, reconnects after a lost port\n\n"
                          "## v1.2.0 (2025-03-14)\n<!-- lang:zh -->\n- 新增 WiFi 设置\n"
                          "<!-- lang:en -->\n- WiFi settings\n")
               .toUtf8()
        << QByteArray();
    // 45 bytes make exactly one line of 60 Base64 characters.
    QTest::newRow("exactly one line") << QByteArray(45, 'x') << QByteArray();
}

// The contents record with its Base64 broken into 60-character lines, as
// GitHub sends it; joined again it is the file.
void TestReleaseServer::changelog()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, sha);

    ReleaseServer server;
    QVERIFY(server.start());
    server.setChangelog(file);

    const Fetched fetched = fetch(server.baseUrl() + QLatin1String(ReleaseServer::ChangelogPath),
                                  {{"Accept", "application/vnd.github.v3+json"}});
    QCOMPARE(fetched.status, 200);
    const QJsonObject record = objectOf(fetched.body);
    QCOMPARE(record.value("type").toString(), QStringLiteral("file"));
    QCOMPARE(record.value("encoding").toString(), QStringLiteral("base64"));
    QCOMPARE(record.value("name").toString(), QStringLiteral("CHANGELOG.md"));
    QCOMPARE(record.value("path").toString(), QStringLiteral("CHANGELOG.md"));
    QCOMPARE(record.value("size").toInteger(), file.size());
    // A known sha is compared exactly; otherwise only its 40-character length is checked.
    if (!sha.isEmpty())
        QCOMPARE(record.value("sha").toString().toLatin1(), sha);
    else
        QCOMPARE(record.value("sha").toString().size(), 40);

    const QByteArray content = record.value("content").toString().toLatin1();
    // An empty file has empty content with no trailing newline, so the line checks would not
    // apply.
    if (file.isEmpty()) {
        QVERIFY(content.isEmpty());
        return;
    }
    // Every line but the last must be exactly 60 characters and the last at most 60. For example,
    // 46 bytes give 64 Base64 characters, which arrive as a line of 60 and a line of 4, each
    // followed by a newline.
    QVERIFY(content.endsWith('\n'));
    const QList<QByteArray> lines = content.chopped(1).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QVERIFY2(i + 1 == lines.size() ? lines.at(i).size() <= 60 : lines.at(i).size() == 60,
                 lines.at(i).constData());
    }
    // Strict decoding of the joined lines fails on any stray character; the optional-like result
    // is false when decoding fails.
    const auto decoded = QByteArray::fromBase64Encoding(
        lines.join(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(decoded);
    QCOMPARE(*decoded, file);
    // Decoding the raw content, newlines included, must also give the file, since the default
    // decoder skips characters outside the alphabet.
    QCOMPARE(QByteArray::fromBase64(content), file);
}

void TestReleaseServer::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<ReleaseServer::Answer>("releaseAnswer");
    QTest::addColumn<ReleaseServer::Answer>("changelogAnswer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    // For each row, the route in path is the one expected to fail, while the answer for the other
    // route stays Normal.
    QTest::addColumn<QString>("message"); // start of "message"; empty: not JSON at all

    const QString release = QLatin1String(ReleaseServer::ReleasePath);
    const QString changelog = QLatin1String(ReleaseServer::ChangelogPath);
    using A = ReleaseServer::Answer;
    // Matched as a prefix of "message", so text the server adds after it does not matter.
    const QString limit = QStringLiteral("API rate limit exceeded for 127.0.0.1.");

    QTest::newRow("release not found") << release << A::NotFound << A::Normal << 404
                                       << QNetworkReply::ContentNotFoundError << "Not Found";
    QTest::newRow("changelog not found") << changelog << A::Normal << A::NotFound << 404
                                         << QNetworkReply::ContentNotFoundError << "Not Found";
    QTest::newRow("release rate-limited") << release << A::RateLimited << A::Normal << 403
                                          << QNetworkReply::ContentAccessDenied << limit;
    QTest::newRow("changelog rate-limited") << changelog << A::Normal << A::RateLimited << 403
                                            << QNetworkReply::ContentAccessDenied << limit;
    // Garbage keeps status 200 and no network error; only the body fails to parse.
    QTest::newRow("release garbage") << release << A::Garbage << A::Normal << 200
                                     << QNetworkReply::NoError << QString();
    // A route the server does not serve answers 404 even with both answers left Normal.
    QTest::newRow("unknown path")
        << QString::fromLatin1(ReleaseServer::RepoPath) + "/releases/tags/v0.0.1" << A::Normal
        << A::Normal << 404 << QNetworkReply::ContentNotFoundError << "Not Found";
}

// GitHub's error objects and headers; the route not set to fail still answers.
void TestReleaseServer::failures()
{
    QFETCH(QString, path);
    QFETCH(ReleaseServer::Answer, releaseAnswer);
    QFETCH(ReleaseServer::Answer, changelogAnswer);
    QFETCH(int, status);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(QString, message);

    ReleaseServer server;
    QVERIFY(server.start());
    server.setReleaseAnswer(releaseAnswer);
    server.setChangelogAnswer(changelogAnswer);

    const Fetched fetched = fetch(server.baseUrl() + path);
    QCOMPARE(fetched.status, status);
    QCOMPARE(fetched.error, error);
    // Every error and garbage answer, too, claims JSON as its content type.
    QCOMPARE(fetched.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
    // An empty expected message means the body must be non-empty and not parse as JSON.
    if (message.isEmpty()) {
        QJsonParseError parse;
        QJsonDocument::fromJson(fetched.body, &parse);
        QVERIFY(parse.error != QJsonParseError::NoError);
        QVERIFY(!fetched.body.isEmpty());
    } else {
        const QJsonObject object = objectOf(fetched.body);
        QVERIFY2(object.value("message").toString().startsWith(message),
                 qPrintable(object.value("message").toString()));
        QVERIFY(object.value("documentation_url").toString().startsWith(
            QLatin1String("https://docs.github.com/rest")));
    }

    // The rate-limit headers come only with 403 answers, and with none of the others.
    QCOMPARE(fetched.headers.contains("x-ratelimit-remaining"), status == 403);
    if (status == 403) {
        // The reset time is in epoch seconds and must fall within the next hour.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(fetched.headers.value("x-ratelimit-limit"), QByteArray("60"));
        QCOMPARE(fetched.headers.value("x-ratelimit-remaining"), QByteArray("0"));
        const qint64 reset = fetched.headers.value("x-ratelimit-reset").toLongLong();
        QVERIFY2(reset > now && reset <= now + 3600, fetched.headers.value("x-ratelimit-reset"));
    }

    const bool releaseFails = path == QLatin1String(ReleaseServer::ReleasePath);
    const QString other = QLatin1String(releaseFails ? ReleaseServer::ChangelogPath
                                                     : ReleaseServer::ReleasePath);
    // When one route is set to fail, the other must still answer 200 with a JSON object; rows
    // where both answers are Normal skip this.
    if (releaseAnswer != changelogAnswer) {
        const Fetched healthy = fetch(server.baseUrl() + other);
        QCOMPARE(healthy.status, 200);
        QVERIFY(!objectOf(healthy.body).isEmpty());
    }
}

// The request is read and recorded, no answer ever comes: only the client's
// own time-out ends it.
void TestReleaseServer::silentServer()
{
    ReleaseServer server;
    QVERIFY(server.start());
    // Silent must be set before the fetch, since the request is recorded but no answer is ever
    // written.
    server.setBehaviour(ReleaseServer::Behaviour::Silent);

    const Fetched fetched = fetch(server.baseUrl() + QLatin1String(ReleaseServer::ReleasePath),
                                  {{"User-Agent", "K715_UpperComputer"}}, true, TransferTimeout);
    // Either error code is accepted for the client's own time-out.
    QVERIFY2(fetched.error == QNetworkReply::OperationCanceledError
                 || fetched.error == QNetworkReply::TimeoutError,
             qPrintable(QString::number(fetched.error)));
    // Qt arms that time-out as a coarse timer, which may fire 5 % early;
    // the margin also covers the millisecond clock.
    QVERIFY2(fetched.elapsedMs >= TransferTimeout * 9 / 10,
             qPrintable(QString::number(fetched.elapsedMs)));
    // No status line was ever sent, so status stays 0 and the body is empty.
    QCOMPARE(fetched.status, 0);
    QVERIFY(fetched.body.isEmpty());
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().headers.value("user-agent"),
             QByteArray("K715_UpperComputer"));
}

void TestReleaseServer::stalledDownload_data()
{
    // A negative stallAfter leaves the stop point to the server; received is the count expected
    // from stallPoint, 20000 for the 40000-byte asset used here.
    QTest::addColumn<qsizetype>("stallAfter");
    QTest::addColumn<qsizetype>("received");

    QTest::newRow("half") << qsizetype(-1) << qsizetype(20000);
    QTest::newRow("a few bytes") << qsizetype(100) << qsizetype(100);
}

// The redirect is answered, then the bytes stop part way while the length
// promises the whole file.
void TestReleaseServer::stalledDownload()
{
    QFETCH(qsizetype, stallAfter);
    QFETCH(qsizetype, received);

    ReleaseServer server;
    QVERIFY(server.start());
    const QByteArray bytes = pattern(40000, 7);
    server.setAssets({{"K715_UpperComputer_v1.3.0.zip", bytes, {}}});
    server.setBehaviour(ReleaseServer::Behaviour::StalledDownload, stallAfter);
    // The stop point is checked before fetching, so a wrong point is reported on its own rather
    // than as a body mismatch.
    QCOMPARE(server.stallPoint(0), received);

    const Fetched fetched = fetch(server.assetApiUrl(0), {{"Accept", "application/octet-stream"}},
                                  true, TransferTimeout);
    QVERIFY2(fetched.error == QNetworkReply::OperationCanceledError
                 || fetched.error == QNetworkReply::TimeoutError,
             qPrintable(QString::number(fetched.error)));
    // Status 200 because the headers, with the full Content-Length, went out before the bytes
    // stopped.
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.body, bytes.left(received));
    QVERIFY(!fetched.progress.isEmpty());
    // The last progress step that reports received bytes must show exactly the stop point out of
    // the promised 40000; later steps with no bytes received are skipped.
    const auto last = std::find_if(fetched.progress.crbegin(), fetched.progress.crend(),
                                   [](const auto &step) { return step.first > 0; });
    QVERIFY(last != fetched.progress.crend());
    QCOMPARE(*last, (QPair<qint64, qint64>(received, bytes.size())));
    // One request to the API url and one to its redirect target.
    QCOMPARE(server.requests().size(), 2);
}

// No widgets are used, but QNetworkAccessManager and QSignalSpy::wait still need the event loop
// this main provides.
QTEST_GUILESS_MAIN(TestReleaseServer)
#include "tst_releaseserver.moc"
