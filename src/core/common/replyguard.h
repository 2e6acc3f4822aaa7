#pragma once

#include <QString>
#include <QtGlobal>

class QNetworkReply;

// Bounds for a network reply: a server that goes quiet, or sends more than
// we will keep, must not leave a request pending for ever or fill memory.
namespace replyguard {

// Aborts the reply when nothing arrives for timeoutMs (from the start, and
// between arrivals), or when its body grows or is announced beyond maxBytes;
// the reason given is left on the reply for failureOf. The timer is the
// reply's child "silenceTimer".
void guard(QNetworkReply *reply, int timeoutMs, qint64 maxBytes, const QString &stalled,
           const QString &tooLarge);

// Why a reply failed, our reason before the network layer's; empty when it
// did not fail.
QString failureOf(QNetworkReply *reply);

} // namespace replyguard
