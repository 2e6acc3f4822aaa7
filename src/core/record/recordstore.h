#pragma once

#include "recordaddress.h"
#include "recordentry.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One connection to a record: the station's own SQLite file, or the line's
// shared PostgreSQL database. Opening creates the tables or brings an older
// schema up to date, under a lock, so that stations starting together do it
// once. Each write is one transaction. A store belongs to the thread that
// opened it.
class RecordStore
{
public:
    // The schema this program writes; a record of a newer one is not touched.
    static constexpr int SchemaVersion = 1;
    // How long a connection to the shared record may take before it is
    // given up, and how long the server may stay silent on an open one.
    static constexpr int SharedConnectTimeoutSeconds = 3;
    static constexpr int SharedSilenceTimeoutMs = 5000;

    // Null, with the reason in `error`, when it cannot be opened.
    static std::unique_ptr<RecordStore> openLocal(const QString &path, QString *error);
    static std::unique_ptr<RecordStore> openShared(const record::SharedAddress &address,
                                                   QString *error);
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    bool isShared() const { return m_shared; }
    int schemaVersion() const;

    // Adds an entry. In the local file, `owedToShared` also notes it as one
    // still to send to the shared record, in the same transaction.
    bool add(const record::Entry &entry, bool owedToShared, QString *error);
    // Adds entries in one transaction; one already there (by id) is left
    // as it is, so sending again after a lost answer doubles nothing.
    bool addAll(const QList<record::Entry> &entries, QString *error);

    QList<record::Entry> entries(const record::Filter &filter, QString *error) const;
    // The oldest entries still owed to the shared record, and their release.
    QList<record::Entry> owed(int limit, QString *error) const;
    bool settle(const QStringList &ids, QString *error);
    int owedCount() const;

    // The latest successful write of this camera serial number to another
    // module than `cpuId`, if any.
    std::optional<record::Entry> cameraSerialElsewhere(const QString &cameraSerial,
                                                       const QString &cpuId,
                                                       QString *error) const;

private:
    RecordStore(const QString &connection, bool shared);
    bool migrate(QString *error);
    bool insert(const record::Entry &entry, bool keepExisting, QString *error);
    QList<record::Entry> select(const QString &where, const QVariantList &values,
                                QString *error) const;
    QString order() const;
    bool begin(QString *error);
    bool commit(QString *error);
    QSqlDatabase database() const;

    QString m_connection;
    bool m_shared = false;
};
