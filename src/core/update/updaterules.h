#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What the application update makes of the release repository's answers:
// pure rules, no network.
namespace updaterules {

// The release differs from the running version once one leading lower-case
// "v" is dropped from each. Any difference counts: there is no ordering.
bool releaseDiffers(const QString &current, const QString &latest);

// The package of a release: the first asset whose name ends in ".zip", else
// the first asset. Its API address (which answers with the bytes), and its
// "sha256:<hex>" digest when the release reports one.
struct Asset
{
    QString url;
    QString digest;
};
std::optional<Asset> chooseAsset(const QJsonArray &assets);

// Checks bytes against a "sha256:<hex>" digest. False for any other form.
bool digestMatches(const QByteArray &bytes, const QString &digest);

// A download's progress in whole percent, rising only: each report gives the
// new percentage, or nothing when it would not rise (so 0 never shows, and
// 100 at most once). Reports without a known total give nothing.
class ProgressRule
{
public:
    std::optional<int> report(qint64 received, qint64 total);

private:
    int m_last = 0;
};

// A network error text without addresses and host names, for the operator.
QString sanitizeNetworkError(const QString &error);

// The changelog file from a repository-content answer: its Base64 "content"
// (line breaks and all) as UTF-8. Empty when there is none.
QString changelogText(const QJsonObject &answer);

} // namespace updaterules
