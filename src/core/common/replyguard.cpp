#include "core/common/replyguard.h"

#include <QNetworkReply>
#include <QTimer>

namespace replyguard {

namespace {

constexpr char kFailureProperty[] = "k715Failure";

} // namespace

void guard(QNetworkReply *reply, int timeoutMs, qint64 maxBytes, const QString &stalled,
           const QString &tooLarge)
{
    auto *timer = new QTimer(reply);
    timer->setObjectName(QStringLiteral("silenceTimer"));
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, stalled] {
        reply->setProperty(kFailureProperty, stalled);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, timer, timeoutMs, maxBytes, tooLarge](qint64 received, qint64 total) {
                         if (received > maxBytes || total > maxBytes) {
                             reply->setProperty(kFailureProperty, tooLarge);
                             reply->abort();
                             return;
                         }
                         timer->start(timeoutMs);
                     });
    timer->start(timeoutMs);
}

QString failureOf(QNetworkReply *reply)
{
    const QString ours = reply->property(kFailureProperty).toString();
    if (!ours.isEmpty())
        return ours;
    return reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
}

} // namespace replyguard
