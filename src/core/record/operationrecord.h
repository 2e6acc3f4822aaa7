#pragma once

#include "recordaddress.h"
#include "recordentry.h"
#include "recordstore.h"

#include <QObject>
#include <QThread>

#include <memory>

class RecordSender;

// The record of every operation on a device made from this station: kept in
// the station's own SQLite file and, where a line shares one, sent on to the
// line's PostgreSQL record. The file takes each entry at once; the shared
// record gets it as soon as it can be reached, so that a server down for a
// while loses nothing.
class OperationRecord : public QObject
{
    Q_OBJECT

public:
    struct Place
    {
        QString localPath;
        QString sharedUrl; // empty: this station's file only
        QString station;
    };

    // The file in the user's data folder, the shared record and the
    // station's name as set here (the machine's name by default).
    static Place savedPlace();
    static void saveSharedUrl(const QString &url);

    explicit OperationRecord(const Place &place, QObject *parent = nullptr);
    ~OperationRecord() override;

    // Why entries cannot be kept; empty when they can.
    QString error() const { return m_error; }
    const Place &place() const { return m_place; }
    bool hasShared() const { return m_sender != nullptr; }

    // Stamps the entry (id, time, station, account) and keeps it.
    bool add(record::Entry entry, QString *error = nullptr);

    // The line's entries where the shared record can be reached, with this
    // station's entries still on their way; this station's alone otherwise,
    // and `note` says so.
    QList<record::Entry> entries(const record::Filter &filter, QString *note = nullptr);

    // Where a camera serial number went before.
    struct SerialCheck
    {
        enum class Result { Free, Elsewhere, Unknown };
        Result result = Result::Free;
        record::Entry earlier; // Elsewhere: the write to the other module
        QString why;           // Unknown: why the line could not be asked
    };
    SerialCheck checkCameraSerial(const QString &cameraSerial, const QString &cpuId);

    // Sends what is owed now, waiting at most the shared record's connection
    // time; true when nothing is left owed.
    bool flush();
    int owedCount() const;

signals:
    // The shared record was reached or lost; `owed` entries wait for it.
    void sharedStateChanged(bool reachable, QString error, int owed);

private:
    RecordStore *sharedReader();
    // A read failed: this thread's connection goes, and the line is out of
    // reach until the sender reaches it again.
    void loseShared(const QString &error);

    Place m_place;
    QString m_error;
    record::SharedAddress m_address;
    std::unique_ptr<RecordStore> m_local;
    // This thread's own connection to the shared record, for reading; the
    // sender writes on its own.
    std::unique_ptr<RecordStore> m_shared;
    bool m_sharedReachable = true;
    bool m_addressWrong = false;
    QString m_sharedError;
    QThread m_thread;
    RecordSender *m_sender = nullptr;
};
