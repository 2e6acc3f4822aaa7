#pragma once

#include "recordaddress.h"
#include "recordstore.h"

#include <QObject>
#include <QTimer>

#include <memory>

// Sends the entries the station's file owes to the line's shared record, on
// a thread of its own, so that a slow or lost server never holds up the
// window or an upgrade. An entry is released from the file only once the
// server has committed it; one sent twice (an answer lost) is kept once.
// While something is owed and the server cannot be reached, it tries again.
class RecordSender : public QObject
{
    Q_OBJECT

public:
    static constexpr int RetryMs = 10000;
    static constexpr int BatchSize = 200;

    RecordSender(const QString &localPath, const record::SharedAddress &address);
    ~RecordSender() override;

    // Sends all that is owed; true when nothing is left owed.
    bool sendAll();

signals:
    // After each attempt: whether the server took what was sent, why not,
    // and how many entries are still owed.
    void attempted(bool reachable, QString error, int owed);

private:
    bool sendBatches(QString *error);

    QString m_localPath;
    record::SharedAddress m_address;
    std::unique_ptr<RecordStore> m_local;
    std::unique_ptr<RecordStore> m_shared;
    QTimer m_retry;
};
