#pragma once

#include "httpstandin.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A stand-in for GitHub's REST API over real HTTP on loopback, as far as the
// application's update uses it: the latest release of the release repository,
// its assets (API address, redirect, bytes) and the repository's CHANGELOG.md.
// Answers carry GitHub's documented shapes; knobs make it fail the ways the
// real service does.
class ReleaseServer : public HttpStandIn
{
    Q_OBJECT

public:
    static constexpr char RepoPath[] = "/repos/orvalde1907/NORV_K715-Release";
    static constexpr char ReleasePath[] = "/repos/orvalde1907/NORV_K715-Release/releases/latest";
    static constexpr char ChangelogPath[] =
        "/repos/orvalde1907/NORV_K715-Release/contents/CHANGELOG.md";
    // Ids of the assets in list order start here, as GitHub's are large numbers.
    static constexpr qint64 FirstAssetId = 204800001;
    static constexpr int RateLimit = 60; // GitHub's hourly limit without a token

    using Request = HttpStandIn::Request;

    struct Asset
    {
        QString name;
        QByteArray bytes;
        QByteArray contentType; // empty: taken from the name's suffix
    };

    // What the release or the changelog query answers.
    enum class Answer {
        Normal,
        NotFound,    // 404 with GitHub's error object
        RateLimited, // 403 "API rate limit exceeded", X-RateLimit-Remaining: 0
        Garbage,     // 200 with a body that is not JSON
    };

    // The "digest" member of each asset.
    enum class Digest {
        Sha256, // "sha256:" and the hex of the asset's bytes
        Absent, // older releases carry none
        Wrong,  // a well-formed digest of other bytes
    };

    enum class Behaviour {
        Normal,
        Silent,          // accepts, reads, never answers
        StalledDownload, // asset bytes: headers and part of the body, then nothing
    };

    explicit ReleaseServer(QObject *parent = nullptr);

    void setRelease(const QString &tag, const QString &name, const QString &body);
    void setReleaseNotes(const QString &body);
    void setAssets(const QList<Asset> &assets);
    QList<Asset> assets() const { return m_assets; }
    // The addresses the release lists for asset index: its API "url" and its
    // "browser_download_url"; both end at the same bytes.
    QString assetApiUrl(int index) const;
    QString browserDownloadUrl(int index) const;
    void setDigest(Digest digest);

    void setChangelog(const QByteArray &markdown);
    void setReleaseAnswer(Answer answer);
    void setChangelogAnswer(Answer answer);
    // stallAfter: body bytes sent before a stalled download stops; negative
    // for half the asset.
    void setBehaviour(Behaviour behaviour, qsizetype stallAfter = -1);

    // The bytes a stalled download sends before it stops, for asset index.
    qsizetype stallPoint(int index) const;

protected:
    Response respond(const Request &request, const QString &client) const override;

private:
    Response apiAnswer(Answer answer, const QByteArray &json, const char *docs,
                       const QString &client) const;
    Response redirectToBytes(int index) const;
    QByteArray releaseJson() const;
    QByteArray assetJson(int index) const;
    QByteArray changelogJson() const;
    int assetIndex(const QByteArray &id) const;

    QString m_tag;
    QString m_name;
    QString m_body;
    QList<Asset> m_assets;
    Digest m_digest = Digest::Sha256;
    QByteArray m_changelog;
    Answer m_releaseAnswer = Answer::Normal;
    Answer m_changelogAnswer = Answer::Normal;
    Behaviour m_behaviour = Behaviour::Normal;
    qsizetype m_stallAfter = -1;
};
