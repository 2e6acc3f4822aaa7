/*
 * Implements the self-update against the GitHub releases API. A check reads the latest release and
 * records its tag, its notes and the chosen package asset with its digest. A download fetches that
 * package, verifies it against the digest when its URL is the recorded one, and stores it in the
 * temp folder. Applying writes an updater script, starts it and quits. The steps depend on that
 * order: m_downloadUrl and m_downloadDigest pass from check to download, and m_zipPath passes from
 * download to apply. Each reply is bounded by replyguard's time and size limits and deleted after
 * its finished slot.
 */
#include "core/update/updateprovider.h"

#include "core/common/replyguard.h"
#include "core/platform/platform.h"
#include "core/update/updaterscript.h"
#include "core/update/updaterules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

using namespace updaterules;

namespace {

const QString kReleasePath = QStringLiteral("/repos/orvalde1907/NORV_K715-Release/releases/latest");
const QString kChangelogPath =
    QStringLiteral("/repos/orvalde1907/NORV_K715-Release/contents/CHANGELOG.md");
const QByteArray kUserAgent = QByteArrayLiteral("K715_UpperComputer");

// A process-wide base that setDefaultApiBase changes; each provider copies it when constructed, so
// a change reaches only providers built afterwards.
QString &defaultApiBase()
{
    static QString base = QStringLiteral("https://api.github.com");
    return base;
}

// Zero when the reply carries no HTTP status, because an invalid attribute converts to 0.
int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Null when the slot was not invoked by a reply's signal; deleteLater keeps the reply readable
// until control returns to the event loop.
QNetworkReply *finishedReply(QObject *sender)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender);
    if (reply)
        reply->deleteLater();
    return reply;
}

} // namespace

UpdateProvider::UpdateProvider(QObject *parent)
    : QObject(parent)
    , m_appDir(QCoreApplication::applicationDirPath())
{
}

// The base provider ignores tokens; GitHubUpdateProvider overrides this to keep one.
void UpdateProvider::setAccessToken(const QString &) {}

QString UpdateProvider::updaterScriptPath()
{
    // A fixed temp path, so each apply overwrites the previous script.
    return QDir::tempPath() + QStringLiteral("/K715_UpperComputer_updater.bat");
}

UpdateProvider::Applied UpdateProvider::applyUpdate()
{
    // Only outright failures emit updateApplyFailed; a script that was written but not started is
    // reported through the return value alone.
    const auto fail = [this](const QString &error) {
        emit updateApplyFailed(error);
        return Applied{ApplyResult::Failed, {}};
    };
    if (m_zipPath.isEmpty() || !QFile::exists(m_zipPath))
        return fail(QStringLiteral("No update package found"));
    // compose yields nothing when it cannot express the folder, and then nothing is written.
    const std::optional<QString> script = updaterscript::compose(
        {m_appDir + QStringLiteral("/K715_UpperComputer.exe"), m_zipPath, m_appDir});
    if (!script)
        return fail(QStringLiteral("The updater script cannot name this folder: ") + m_appDir);

    // The script's lines end in CR LF already: written as bytes, not as text.
    const QString path = updaterScriptPath();
    QFile file(path);
    const QByteArray bytes = script->toUtf8();
    // A short write or a failed flush removes the partial script, so no truncated updater is left
    // behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        file.close();
        QFile::remove(path);
        return fail(QStringLiteral("Cannot create updater script"));
    }
    file.close();

    const std::wstring startError =
        platform::startUpdater(QDir::toNativeSeparators(path).toStdWString());
    // WrittenOnly leaves the script on disk and hands back the platform's error text.
    if (!startError.empty())
        return Applied{ApplyResult::WrittenOnly, QString::fromStdWString(startError)};
    // quit only asks the event loop to end, so the result still reaches the caller.
    QCoreApplication::quit();
    return Applied{ApplyResult::Started, {}};
}

GitHubUpdateProvider::GitHubUpdateProvider(QObject *parent)
    : UpdateProvider(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_apiBase(defaultApiBase())
    , m_currentVersion(QCoreApplication::applicationVersion())
{
    // The fallback gives releaseDiffers a version to compare with when the application sets none.
    if (m_currentVersion.isEmpty())
        m_currentVersion = QStringLiteral("v1.0.0");
}

void GitHubUpdateProvider::setDefaultApiBase(const QString &base)
{
    defaultApiBase() = base;
}

// The same temp path every time, so each download replaces the previous package.
QString GitHubUpdateProvider::packagePath()
{
    return QDir::tempPath() + QStringLiteral("/K715_UpperComputer_update.zip");
}

void GitHubUpdateProvider::setAccessToken(const QString &token)
{
    m_accessToken = token;
}

QNetworkReply *GitHubUpdateProvider::get(const QString &url, const QByteArray &accept)
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept", accept);
    request.setRawHeader("User-Agent", kUserAgent);
    // The Authorization header is added only when a token is set; otherwise the request goes out
    // without one.
    if (!m_accessToken.isEmpty())
        request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(m_accessToken).toUtf8());
    return m_network->get(request);
}

// ---------------------------------------------------------------- release check

void GitHubUpdateProvider::checkForUpdate()
{
    QNetworkReply *reply = get(m_apiBase + kReleasePath, "application/json");
    // The two texts are the messages for a timeout and for an oversized answer.
    replyguard::guard(reply, RequestTimeoutMs, MaxAnswerBytes,
                      QStringLiteral("The release server did not answer"),
                      QStringLiteral("The release server's answer is too large"));
    connect(reply, &QNetworkReply::finished, this, &GitHubUpdateProvider::onCheckReplyFinished);
}

void GitHubUpdateProvider::onCheckReplyFinished()
{
    QNetworkReply *reply = finishedReply(sender());
    if (!reply)
        return;
    const QString failure = replyguard::failureOf(reply);
    if (!failure.isEmpty()) {
        // A 404 emits only empty values, which UpdateController reports as no update available
        // rather than as a failed check.
        if (httpStatus(reply) == 404) {
            qWarning("[Updater] No releases found (404)");
            emit checkFinished(false, {}, {}, {});
            return;
        }
        const QString clean = sanitizeNetworkError(failure);
        qWarning("[Updater] API error: %s", qPrintable(clean));
        // An empty URL together with a text makes UpdateController emit checkFailed with that
        // text.
        emit checkFinished(false, {}, {}, clean);
        return;
    }
    // A garbled answer says nothing about the latest release: it is a
    // failed check, not a release without a package.
    const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
    if (!answer.isObject()) {
        const QString error = QStringLiteral("The release server's answer is not JSON");
        qWarning("[Updater] %s", qPrintable(error));
        emit checkFinished(false, {}, {}, error);
        return;
    }
    const QJsonObject release = answer.object();
    // An answer whose message mentions Not Found is treated like the 404 above.
    if (release.value(QLatin1String("message")).toString().contains(QLatin1String("Not Found"))) {
        qWarning("[Updater] No releases found");
        emit checkFinished(false, {}, {}, {});
        return;
    }
    // Version and notes are recorded before the asset checks, so they stay set even when no
    // package is offered.
    m_latestVersion = release.value(QLatin1String("tag_name")).toString();
    m_releaseNotes = release.value(QLatin1String("body")).toString();
    const QJsonArray assets = release.value(QLatin1String("assets")).toArray();
    if (assets.isEmpty()) {
        qWarning("[Updater] Release has no assets");
        // A version with no URL and no text: UpdateController treats this as no update available.
        emit checkFinished(false, m_latestVersion, {}, {});
        return;
    }
    // Cleared first so a package chosen by an earlier check cannot be downloaded for this release.
    m_downloadUrl.clear();
    m_downloadDigest.clear();
    const std::optional<Asset> asset = chooseAsset(assets);
    if (!asset) {
        // The text with an empty URL turns this into checkFailed in UpdateController.
        emit checkFinished(false, m_latestVersion, {}, QStringLiteral("No downloadable asset"));
        return;
    }
    m_downloadUrl = asset->url;
    m_downloadDigest = asset->digest;
    // hasUpdate follows releaseDiffers on the two tags; the notes travel as the description.
    emit checkFinished(releaseDiffers(m_currentVersion, m_latestVersion), m_latestVersion,
                       m_downloadUrl, m_releaseNotes);
}

// ---------------------------------------------------------------- package

void GitHubUpdateProvider::downloadUpdate(const QString &url)
{
    if (url.isEmpty()) {
        emit downloadError(QStringLiteral("Download URL is empty"));
        return;
    }
    // Built here rather than through get, because this request also follows redirects under
    // NoLessSafeRedirectPolicy, which refuses a move from HTTPS to HTTP, and turns HTTP/2 off.
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept", "application/octet-stream");
    if (!m_accessToken.isEmpty())
        request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(m_accessToken).toUtf8());
    request.setRawHeader("User-Agent", kUserAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The digest rides on the reply, so a later check that changes m_downloadUrl cannot alter what
    // this download is verified against; any other URL gets an empty digest and skips
    // verification.
    QNetworkReply *reply = m_network->get(request);
    // The digest belongs to the package it was published with.
    reply->setProperty("k715Digest", url == m_downloadUrl ? m_downloadDigest : QString());
    // The messages are built from the limits: seconds as RequestTimeoutMs / 1000, and MiB as
    // MaxPackageBytes >> 20, since 2^20 bytes make one MiB.
    replyguard::guard(reply, RequestTimeoutMs, MaxPackageBytes,
                      QStringLiteral("The download stalled: nothing arrived for %1 s")
                          .arg(RequestTimeoutMs / 1000),
                      QStringLiteral("The update package is larger than %1 MiB")
                          .arg(MaxPackageBytes >> 20));
    // Shared so the copied lambda keeps one ProgressRule for the whole transfer; report yields a
    // percent only when one is to be emitted.
    auto progress = std::make_shared<ProgressRule>();
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, progress](qint64 received, qint64 total) {
                if (const std::optional<int> percent = progress->report(received, total))
                    emit downloadProgress(*percent);
            });
    connect(reply, &QNetworkReply::finished, this, &GitHubUpdateProvider::onDownloadFinished);
}

void GitHubUpdateProvider::onDownloadFinished()
{
    QNetworkReply *reply = finishedReply(sender());
    if (!reply)
        return;
    const QString failure = replyguard::failureOf(reply);
    if (!failure.isEmpty()) {
        // A failed transfer leaves m_zipPath as it was.
        emit downloadError(sanitizeNetworkError(failure));
        return;
    }
    const QByteArray body = reply->readAll();
    if (body.isEmpty()) {
        emit downloadError(QStringLiteral("Downloaded file is empty"));
        return;
    }
    const QString path = packagePath();
    const QString digest = reply->property("k715Digest").toString();
    // An empty digest skips verification.
    if (!digest.isEmpty() && !digestMatches(body, digest)) {
        // Nothing of a package that is not the published one may stay
        // where the updater would find it.
        QFile::remove(path);
        // With m_zipPath cleared, a later applyUpdate fails with "No update package found".
        m_zipPath.clear();
        emit downloadError(
            QStringLiteral("The downloaded package does not match its published checksum"));
        return;
    }
    QFile file(path);
    // A short write or a failed flush removes the partial file, so nothing incomplete is left at
    // the package path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(body) != body.size()
        || !file.flush()) {
        file.close();
        QFile::remove(path);
        emit downloadError(QStringLiteral("Cannot write to: ") + path);
        return;
    }
    file.close();
    // m_zipPath is set only here, after the whole package is on disk.
    m_zipPath = path;
    emit downloadFinished(m_zipPath);
}

// ---------------------------------------------------------------- changelog

void GitHubUpdateProvider::fetchChangelog()
{
    // Asks the contents endpoint for its JSON form; changelogText takes the text out of that
    // object.
    QNetworkReply *reply = get(m_apiBase + kChangelogPath, "application/vnd.github.v3+json");
    replyguard::guard(reply, RequestTimeoutMs, MaxAnswerBytes,
                      QStringLiteral("The release server did not answer"),
                      QStringLiteral("The changelog is too large"));
    connect(reply, &QNetworkReply::finished, this,
            &GitHubUpdateProvider::onChangelogReplyFinished);
}

void GitHubUpdateProvider::onChangelogReplyFinished()
{
    QNetworkReply *reply = finishedReply(sender());
    if (!reply)
        return;
    const QString failure = replyguard::failureOf(reply);
    if (!failure.isEmpty()) {
        // A missing changelog gets its own message; other failures are passed through
        // sanitizeNetworkError.
        const QString error = httpStatus(reply) == 404 ? QStringLiteral("Changelog not found")
                                                       : sanitizeNetworkError(failure);
        qWarning("[Changelog] Fetch error: %s", qPrintable(error));
        emit changelogFetched({}, error);
        return;
    }
    // An answer that is not JSON parses to a null document, whose object() is empty.
    const QString text = changelogText(QJsonDocument::fromJson(reply->readAll()).object());
    // changelogFetched carries either the text or an error, never both.
    if (text.isEmpty())
        emit changelogFetched({}, QStringLiteral("CHANGELOG.md is empty"));
    else
        emit changelogFetched(text, {});
}
