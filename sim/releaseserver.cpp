/*
 * Answers the update client's HTTP requests with GitHub-shaped JSON written by hand, member by
 * member. respond checks the path against the latest-release query, the changelog contents query,
 * an asset's API address, its browser download address and its storage address, in that order;
 * anything unmatched, and any method other than GET, gets a 404 error object. Each asset record's
 * id is FirstAssetId plus its list index, and assetIndex turns an id in a path back into that
 * index. Both asset addresses redirect to the storage address, which is the only one that serves
 * bytes and the only one a stalled download affects. The setters only store state, which the next
 * request reads.
 */
#include "releaseserver.h"

#include "jsontext.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>

namespace {

using jsontext::object;

constexpr char JsonType[] = "application/json; charset=utf-8";
// Shared by browserDownloadUrl and respond's matching: the tag and the asset name follow it as two
// percent-encoded segments.
constexpr char BrowserPath[] = "/orvalde1907/NORV_K715-Release/releases/download/";
// The redirects point here. It is followed by the asset id and the encoded name.
constexpr char StoragePath[] = "/download/";
// GitHub's own stamps are fixed for a release; so are ours.
constexpr char Created[] = "\"2025-03-14T08:00:00Z\"";
constexpr char Published[] = "\"2025-03-14T08:05:00Z\"";

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

// A JSON string of UTF-8 bytes.
QByteArray str(const QByteArray &text)
{
    // The bytes are read as UTF-8 and then escaped as a JSON string.
    return jsontext::string(QString::fromUtf8(text));
}

QByteArray percent(const QString &segment)
{
    // Encodes every byte except the unreserved ones, '/' included. A tag like "a/b" therefore
    // stays one path segment, and respond decodes it again before comparing.
    return QUrl::toPercentEncoding(segment);
}

// The status is written as a JSON string, e.g. "404", not as a number.
QByteArray errorJson(const QByteArray &message, const char *docs, int status)
{
    return object({{"message", str(message)},
                   {"documentation_url", str(QByteArray(docs))},
                   {"status", str(number(status))}});
}

// GitHub hands out file contents as Base64 broken into lines of 60
// characters, each ending in "\n"; clients must skip the breaks.
QByteArray wrappedBase64(const QByteArray &data)
{
    // Example: 100 bytes give 136 Base64 characters, written as lines of 60, 60 and 16, each
    // ending in '\n'. Empty data gives an empty result.
    const QByteArray flat = data.toBase64();
    QByteArray out;
    for (qsizetype at = 0; at < flat.size(); at += 60)
        out += flat.mid(at, 60) + '\n';
    return out;
}

// Git's blob id, which the contents API reports as "sha".
QByteArray blobSha(const QByteArray &data)
{
    // The hashed text is "blob ", the size in decimal, one zero byte, then the content. For 5
    // bytes that is "blob 5" and a zero byte ahead of them.
    return QCryptographicHash::hash("blob " + number(data.size()) + '\0' + data,
                                    QCryptographicHash::Sha1)
        .toHex();
}

// 6004 bytes in all: the ZIP local-header signature, then filler from (i*7+3)&0xFF. For example
// i=0 gives 3, i=1 gives 10 and i=37 gives 262&0xFF = 6.
QByteArray defaultPackage()
{
    QByteArray bytes("PK\x03\x04", 4);
    for (int i = 0; i < 6000; ++i)
        bytes += char((i * 7 + 3) & 0xFF);
    return bytes;
}

} // namespace

// The defaults give one release with language-marked notes, one .zip asset and a two-version
// changelog, so a test that sets nothing still gets a complete update.
ReleaseServer::ReleaseServer(QObject *parent)
    : HttpStandIn(parent)
{
    setRelease(QStringLiteral("v1.2.0"), QStringLiteral("v1.2.0"),
               QStringLiteral("<!-- lang:zh -->\n- 升级中断后可从断点继续\n<!-- lang:en -->\n"
                              "- A firmware upgrade resumes after a lost port\n"));
    m_assets = {{QStringLiteral("K715_UpperComputer_v1.2.0.zip"), defaultPackage(), {}}};
    m_changelog = QStringLiteral(
                      "# Changelog\n\n"
                      "## v1.2.0 (2025-03-14)\n"
                      "<!-- lang:zh -->\n- 升级中断后可从断点继续\n- 新增 WiFi 设置\n"
                      "<!-- lang:en -->\n- A firmware upgrade resumes after a lost port\n"
                      "- WiFi settings\n\n"
                      "## v1.1.7 (2025-01-20)\n"
                      "<!-- lang:zh -->\n- 修复摄像头测试数据显示\n"
                      "<!-- lang:en -->\n- Camera test data shown correctly\n")
                      .toUtf8();
}

// The tag also feeds html_url, the tarball and zipball addresses and the browser-path matching.
// After a change, browser URLs built for the old tag get a 404.
void ReleaseServer::setRelease(const QString &tag, const QString &name, const QString &body)
{
    m_tag = tag;
    m_name = name;
    m_body = body;
}

void ReleaseServer::setReleaseNotes(const QString &body)
{
    m_body = body;
}

// Indices and ids follow list order, so replacing the list renumbers the assets. An empty list
// gives "assets":[].
void ReleaseServer::setAssets(const QList<Asset> &assets)
{
    m_assets = assets;
}

// Pure arithmetic, not checked against the list: index 2 gives id 204800003. An id past the list
// gets a 404 from respond.
QString ReleaseServer::assetApiUrl(int index) const
{
    return urlFor(QLatin1String(RepoPath) + QStringLiteral("/releases/assets/")
                  + QString::number(FirstAssetId + index));
}

// Unlike assetApiUrl, this one reads the asset's name, so index must be within the list.
QString ReleaseServer::browserDownloadUrl(int index) const
{
    return urlFor(QLatin1String(BrowserPath) + QString::fromLatin1(percent(m_tag)) + u'/'
                  + QString::fromLatin1(percent(m_assets.at(index).name)));
}

void ReleaseServer::setDigest(Digest digest)
{
    m_digest = digest;
}

void ReleaseServer::setChangelog(const QByteArray &markdown)
{
    m_changelog = markdown;
}

void ReleaseServer::setReleaseAnswer(Answer answer)
{
    m_releaseAnswer = answer;
}

void ReleaseServer::setChangelogAnswer(Answer answer)
{
    m_changelogAnswer = answer;
}

// Applies to every later request. stallAfter matters only when a StalledDownload is served from
// the storage path.
void ReleaseServer::setBehaviour(Behaviour behaviour, qsizetype stallAfter)
{
    m_behaviour = behaviour;
    m_stallAfter = stallAfter;
}

qsizetype ReleaseServer::stallPoint(int index) const
{
    const qsizetype size = m_assets.at(index).bytes.size();
    // Example for the 6004-byte default asset: -1 gives 3002, and 10000 is clamped to 6004, i.e.
    // the whole body.
    return m_stallAfter < 0 ? size / 2 : qMin(m_stallAfter, size);
}

QByteArray ReleaseServer::assetJson(int index) const
{
    const Asset &asset = m_assets.at(index);
    QByteArray type = asset.contentType;
    // The suffix test ignores case, so "X.ZIP" also becomes application/zip.
    if (type.isEmpty()) {
        const QString lower = asset.name.toLower();
        type = lower.endsWith(QLatin1String(".zip"))   ? "application/zip"
               : lower.endsWith(QLatin1String(".txt")) ? "text/plain"
                                                       : "application/octet-stream";
    }
    // The JSON literal null, not a string. Wrong hashes the bytes plus a newline, so the digest is
    // well-formed but never matches the bytes served.
    QByteArray digest = "null";
    if (m_digest != Digest::Absent) {
        const QByteArray hashed = m_digest == Digest::Wrong ? asset.bytes + '\n' : asset.bytes;
        digest = str("sha256:" + QCryptographicHash::hash(hashed, QCryptographicHash::Sha256)
                                        .toHex());
    }
    const qint64 id = FirstAssetId + index;
    return object({{"url", jsontext::string(assetApiUrl(index))},
                   {"id", number(id)},
                   {"node_id", str("RA_kwDOK715" + number(id))},
                   {"name", jsontext::string(asset.name)},
                   {"label", str(QByteArray())},
                   {"content_type", str(type)},
                   {"state", str("uploaded")},
                   {"size", number(asset.bytes.size())},
                   {"digest", digest},
                   {"download_count", number(0)},
                   {"created_at", Created},
                   {"updated_at", Published},
                   {"browser_download_url", jsontext::string(browserDownloadUrl(index))}});
}

// The asset records are joined with commas inside one array, in list order.
QByteArray ReleaseServer::releaseJson() const
{
    QByteArray assets = "[";
    for (int i = 0; i < m_assets.size(); ++i)
        assets += (i ? "," : "") + assetJson(i);
    assets += ']';
    const QString repo = urlFor(QLatin1String(RepoPath));
    // The release's own id: 204800001 - 1000 = 204799001.
    const QString id = QString::number(FirstAssetId - 1000);
    const QString tag = QString::fromLatin1(percent(m_tag));
    return object(
        {{"url", jsontext::string(repo + QStringLiteral("/releases/") + id)},
         {"assets_url", jsontext::string(repo + QStringLiteral("/releases/") + id + "/assets")},
         {"upload_url", jsontext::string(repo + QStringLiteral("/releases/") + id
                                         + QStringLiteral("/assets{?name,label}"))},
         {"html_url", jsontext::string(urlFor(QStringLiteral(
                                           "/orvalde1907/NORV_K715-Release/releases/tag/"))
                                       + tag)},
         {"id", id.toLatin1()},
         {"node_id", str("RE_kwDOK715" + id.toLatin1())},
         {"tag_name", jsontext::string(m_tag)},
         {"target_commitish", str("main")},
         {"name", jsontext::string(m_name)},
         {"draft", "false"},
         {"prerelease", "false"},
         {"created_at", Created},
         {"published_at", Published},
         {"assets", assets},
         {"tarball_url", jsontext::string(repo + QStringLiteral("/tarball/") + tag)},
         {"zipball_url", jsontext::string(repo + QStringLiteral("/zipball/") + tag)},
         {"body", jsontext::string(m_body)}});
}

// sha and size describe m_changelog's raw bytes, so non-ASCII text counts each UTF-8 byte. content
// carries those same bytes, wrapped Base64.
QByteArray ReleaseServer::changelogJson() const
{
    const QString self = urlFor(QLatin1String(ChangelogPath)) + QStringLiteral("?ref=main");
    const QByteArray sha = blobSha(m_changelog);
    const QString git = urlFor(QLatin1String(RepoPath)) + QStringLiteral("/git/blobs/")
                        + QString::fromLatin1(sha);
    const QString html =
        urlFor(QStringLiteral("/orvalde1907/NORV_K715-Release/blob/main/CHANGELOG.md"));
    return object({{"name", str("CHANGELOG.md")},
                   {"path", str("CHANGELOG.md")},
                   {"sha", str(sha)},
                   {"size", number(m_changelog.size())},
                   {"url", jsontext::string(self)},
                   {"html_url", jsontext::string(html)},
                   {"git_url", jsontext::string(git)},
                   {"download_url", jsontext::string(urlFor(QStringLiteral(
                                        "/raw/orvalde1907/NORV_K715-Release/main/CHANGELOG.md")))},
                   {"type", str("file")},
                   {"content", str(wrappedBase64(m_changelog))},
                   {"encoding", str("base64")},
                   {"_links", object({{"self", jsontext::string(self)},
                                      {"git", jsontext::string(git)},
                                      {"html", jsontext::string(html)}})}});
}

// Every answer carries the JSON content type, the Garbage one included.
ReleaseServer::Response ReleaseServer::apiAnswer(Answer answer, const QByteArray &json,
                                                 const char *docs, const QString &client) const
{
    Response response;
    response.headers = {{"Content-Type", JsonType}};
    switch (answer) {
    case Answer::Normal:
        response.body = json;
        break;
    case Answer::NotFound:
        response.status = 404;
        response.body = errorJson("Not Found", docs, 404);
        break;
    case Answer::RateLimited: {
        // The reset time is one hour after now, in epoch seconds. The message names the client's
        // address.
        const qint64 reset = QDateTime::currentSecsSinceEpoch() + 3600;
        response.status = 403;
        response.headers += QList<QPair<QByteArray, QByteArray>>{
            {"X-RateLimit-Limit", number(RateLimit)},
            {"X-RateLimit-Remaining", "0"},
            {"X-RateLimit-Reset", number(reset)},
            {"X-RateLimit-Used", number(RateLimit)},
            {"X-RateLimit-Resource", "core"}};
        response.body = errorJson(
            "API rate limit exceeded for " + client.toLatin1()
                + ". (But here's the good news: Authenticated requests get a higher rate "
                  "limit. Check out the documentation for more details.)",
            "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api", 403);
        break;
    }
    // Example: a 300-byte record keeps its first 100 bytes before the appended tail.
    case Answer::Garbage:
        // Cut off mid-record and followed by bytes no JSON text holds.
        response.body = json.left(json.size() / 3) + QByteArray("\xff\xfe\x00<html>", 9);
        break;
    }
    return response;
}

// A 302 with an empty body. Location is the storage path, then the id, then the percent-encoded
// name, which respond's storage branch accepts.
ReleaseServer::Response ReleaseServer::redirectToBytes(int index) const
{
    Response response;
    response.status = 302;
    response.headers = {{"Location", (urlFor(QLatin1String(StoragePath))
                                      + QString::number(FirstAssetId + index) + u'/'
                                      + QString::fromLatin1(percent(m_assets.at(index).name)))
                                         .toLatin1()},
                        {"Content-Type", "text/html;charset=utf-8"}};
    return response;
}

int ReleaseServer::assetIndex(const QByteArray &id) const
{
    bool ok = false;
    // "204800001" gives 0. Text that does not parse sets ok to false, and ids below FirstAssetId
    // or past the list give -1.
    const qint64 index = id.toLongLong(&ok) - FirstAssetId;
    return ok && index >= 0 && index < m_assets.size() ? int(index) : -1;
}

ReleaseServer::Response ReleaseServer::respond(const Request &request,
                                               const QString &client) const
{
    // Checked before the path, so even unknown paths stay unanswered.
    if (m_behaviour == Behaviour::Silent) {
        Response response;
        response.silent = true;
        return response;
    }
    // Drops any query, e.g. "/x?per_page=1" is matched as "/x".
    const QByteArray path = request.path.split('?').first();
    const QByteArray assetsPrefix = QByteArray(RepoPath) + "/releases/assets/";
    const bool get = request.method == "GET";

    if (get && path == ReleasePath)
        return apiAnswer(m_releaseAnswer, releaseJson(),
                         "https://docs.github.com/rest/releases/releases#get-the-latest-release",
                         client);
    if (get && path == ChangelogPath)
        return apiAnswer(m_changelogAnswer, changelogJson(),
                         "https://docs.github.com/rest/repos/contents#get-repository-content",
                         client);
    // An unknown id falls through to the later checks and ends in the 404. The header key is
    // looked up in lower case, as the request's names are stored.
    if (get && path.startsWith(assetsPrefix)) {
        const int index = assetIndex(path.mid(assetsPrefix.size()));
        // The asset's API address gives its record, or its bytes by way of a
        // redirect when the client asks for them.
        if (index >= 0 && request.headers.value("accept").contains("application/octet-stream"))
            return redirectToBytes(index);
        if (index >= 0)
            return apiAnswer(Answer::Normal, assetJson(index), "", client);
    }
    if (get && path.startsWith(BrowserPath)) {
        const QList<QByteArray> rest = path.mid(qstrlen(BrowserPath)).split('/');
        // Exactly two segments are needed: the decoded tag, then a name. With duplicate names the
        // first asset in the list wins.
        if (rest.size() == 2 && QUrl::fromPercentEncoding(rest.at(0)) == m_tag) {
            for (int i = 0; i < m_assets.size(); ++i) {
                if (m_assets.at(i).name == QUrl::fromPercentEncoding(rest.at(1)))
                    return redirectToBytes(i);
            }
        }
    }
    if (get && path.startsWith(StoragePath)) {
        const QList<QByteArray> rest = path.mid(qstrlen(StoragePath)).split('/');
        const int index = assetIndex(rest.first());
        // Both the id and the decoded name must match the same asset.
        if (index >= 0 && rest.size() == 2
            && QUrl::fromPercentEncoding(rest.at(1)) == m_assets.at(index).name) {
            Response response;
            response.headers = {{"Content-Type", "application/octet-stream"}};
            response.body = m_assets.at(index).bytes;
            if (m_behaviour == Behaviour::StalledDownload)
                response.stallAt = stallPoint(index);
            return response;
        }
    }
    // The json argument is unused for NotFound, so it is empty here.
    return apiAnswer(Answer::NotFound, {}, "https://docs.github.com/rest", client);
}
