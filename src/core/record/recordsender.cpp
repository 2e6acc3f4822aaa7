/*
 * Moves the entries the station's file owes to the shared record in batches, opening each store at
 * first need and keeping it between attempts. Each attempt reports through `attempted`; when it
 * fails or leaves entries owed, the single-shot timer calls sendAll again after RetryMs.
 */
#include "recordsender.h"

RecordSender::RecordSender(const QString &localPath, const record::SharedAddress &address)
    : m_localPath(localPath)
    , m_address(address)
{
    m_retry.setParent(this);
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &RecordSender::sendAll);
}

RecordSender::~RecordSender() = default;

bool RecordSender::sendAll()
{
    // A direct call cancels a pending retry, so two attempts never queue up.
    m_retry.stop();
    QString error;
    const bool sent = sendBatches(&error);
    if (!sent)
        m_shared.reset(); // a broken connection is made anew next time
    // Counted after the attempt; with no local store open, nothing is counted as owed.
    const int owed = m_local ? m_local->owedCount() : 0;
    if (!sent || owed > 0)
        m_retry.start();
    emit attempted(sent, error, owed);
    return sent && owed == 0;
}

bool RecordSender::sendBatches(QString *error)
{
    if (!m_local)
        m_local = RecordStore::openLocal(m_localPath, error);
    if (!m_local)
        return false;
    if (!m_shared)
        m_shared = RecordStore::openShared(m_address, error);
    if (!m_shared)
        return false;
    // An entry leaves `owed` only after addAll has committed its batch; if settling then fails,
    // the batch goes again and the server's keep-existing insert skips it.
    for (;;) {
        const QList<record::Entry> batch = m_local->owed(BatchSize, error);
        if (!error->isEmpty())
            return false;
        if (batch.isEmpty())
            return true;
        if (!m_shared->addAll(batch, error))
            return false;
        QStringList ids;
        for (const record::Entry &entry : batch)
            ids << entry.id;
        if (!m_local->settle(ids, error))
            return false;
    }
}
