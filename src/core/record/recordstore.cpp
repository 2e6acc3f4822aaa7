/*
 * Keeps entries in an SQLite file or a PostgreSQL database behind one type. Opening adds a fresh
 * named Qt connection, sets it up and runs migrate under a lock before the store is handed out.
 * Writes go through begin, insert and commit, so an entry and its owed mark are kept together or
 * not at all. Reads pass a WHERE text to select, which maps each row back to an Entry by column
 * position in kColumns. The owed table exists only in the local file: owed lists what is still to
 * send and settle releases it.
 */
#include "recordstore.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

using record::Entry;

namespace {

// The columns in the order every select reads them.
constexpr char kColumns[] = "id, at_utc, station, account, usb_serial, cpu_id, operation, "
                            "version_before, version_after, camera_serial, bind_model, ssid, "
                            "verdict, reason";

// Taken by the first station to open a shared record while it creates or
// updates its tables; the others wait and then find them made.
constexpr qint64 kSchemaLock = 0x4b373135; // "K715"

// A schema statement, the version that brings it in, and whether only the station's file gets it.
struct Step
{
    int version;
    bool localOnly;
    const char *sql;
};

// Each version's statements, applied in order from the record's version on.
constexpr Step kSteps[] = {
    {1, false,
     "CREATE TABLE IF NOT EXISTS entries ("
     " id TEXT PRIMARY KEY, at_utc TEXT NOT NULL, station TEXT NOT NULL,"
     " account TEXT NOT NULL, usb_serial TEXT NOT NULL, cpu_id TEXT NOT NULL,"
     " operation TEXT NOT NULL, version_before TEXT NOT NULL, version_after TEXT NOT NULL,"
     " camera_serial TEXT NOT NULL, bind_model TEXT NOT NULL, ssid TEXT NOT NULL,"
     " verdict TEXT NOT NULL, reason TEXT NOT NULL)"},
    {1, false, "CREATE INDEX IF NOT EXISTS entries_at ON entries (at_utc)"},
    {1, false, "CREATE INDEX IF NOT EXISTS entries_camera ON entries (camera_serial)"},
    // Entries made here and not yet in the shared record.
    {1, true, "CREATE TABLE IF NOT EXISTS owed (id TEXT PRIMARY KEY)"},
};

// Stored times are compared as text (at_utc >= ?); since every one has this single UTC form, text
// order is time order.
QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString failure(const QString &what, const QSqlError &error)
{
    // A driver error with no text leaves just the description of what failed.
    const QString detail = error.text().trimmed();
    return detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
}

Entry readEntry(const QSqlQuery &query)
{
    Entry entry;
    entry.id = query.value(0).toString();
    // Text that does not parse gives an invalid time rather than failing the read.
    entry.time = QDateTime::fromString(query.value(1).toString(), Qt::ISODateWithMs).toUTC();
    entry.station = query.value(2).toString();
    entry.account = query.value(3).toString();
    entry.usbSerial = query.value(4).toString();
    entry.cpuId = query.value(5).toString();
    // An operation word this program does not know reads as Upgrade.
    entry.operation = record::operationFromName(query.value(6).toString())
                          .value_or(record::Operation::Upgrade);
    entry.versionBefore = query.value(7).toString();
    entry.versionAfter = query.value(8).toString();
    entry.cameraSerial = query.value(9).toString();
    entry.bindModel = query.value(10).toString();
    entry.ssid = query.value(11).toString();
    entry.verdict = query.value(12).toString();
    entry.reason = query.value(13).toString();
    return entry;
}

QString newConnectionName()
{
    // A fresh name per store, so two stores, even on one file, never share or replace each other's
    // Qt connection.
    return QStringLiteral("k715-record-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

RecordStore::RecordStore(const QString &connection, bool shared)
    : m_connection(connection)
    , m_shared(shared)
{
}

RecordStore::~RecordStore()
{
    // The handle returned by database() is a temporary gone by the next line, so no handle of this
    // connection is still held when it is removed.
    database().close();
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase RecordStore::database() const
{
    // false: a connection that was closed is not opened again here.
    return QSqlDatabase::database(m_connection, false);
}

std::unique_ptr<RecordStore> RecordStore::openLocal(const QString &path, QString *error)
{
    // SQLite makes the file but not its folders, so the folder is made first.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("Cannot make the folder of %1").arg(path);
        return nullptr;
    }
    const QString name = newConnectionName();
    // The store exists before its connection is added, so each early return below destroys it and
    // its destructor removes that connection again.
    std::unique_ptr<RecordStore> store(new RecordStore(name, false));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    // Another connection (the shared record's sender) may hold the file.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        *error = failure(QStringLiteral("Cannot open the record %1").arg(path), db.lastError());
        return nullptr;
    }
    // A write-ahead log, flushed at each commit: an entry written is kept
    // whatever becomes of the program or the machine after.
    QSqlQuery pragma(db);
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
        || !pragma.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
        *error = failure(QStringLiteral("Cannot set up the record %1").arg(path),
                         pragma.lastError());
        return nullptr;
    }
    if (!store->migrate(error))
        return nullptr;
    return store;
}

std::unique_ptr<RecordStore> RecordStore::openShared(const record::SharedAddress &address,
                                                     QString *error)
{
    const QString name = newConnectionName();
    std::unique_ptr<RecordStore> store(new RecordStore(name, true));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    // addDatabase gives an invalid handle when no QPSQL driver can be loaded.
    if (!db.isValid()) {
        *error = QStringLiteral("This program has no PostgreSQL driver");
        return nullptr;
    }
    db.setHostName(address.host);
    db.setPort(address.port);
    db.setUserName(address.user);
    db.setPassword(address.password);
    db.setDatabaseName(address.database);
    // Three seconds to connect, and 5000 ms of silence on an open connection before it is dropped,
    // so a lost server fails an attempt instead of hanging it.
    db.setConnectOptions(QStringLiteral("connect_timeout=%1;tcp_user_timeout=%2;"
                                        "application_name=k715")
                             .arg(SharedConnectTimeoutSeconds)
                             .arg(SharedSilenceTimeoutMs));
    if (!db.open()) {
        *error = failure(QStringLiteral("Cannot reach the shared record %1").arg(address.shown()),
                         db.lastError());
        return nullptr;
    }
    // The schema's "already there" notices are for nobody.
    QSqlQuery(db).exec(QStringLiteral("SET client_min_messages TO WARNING"));
    if (!store->migrate(error))
        return nullptr;
    return store;
}

bool RecordStore::begin(QString *error)
{
    QSqlDatabase db = database();
    if (db.transaction())
        return true;
    *error = failure(QStringLiteral("Cannot write to the record"), db.lastError());
    return false;
}

bool RecordStore::commit(QString *error)
{
    QSqlDatabase db = database();
    if (db.commit())
        return true;
    *error = failure(QStringLiteral("The record did not keep the change"), db.lastError());
    // Rolled back after a failed commit, so the connection is not left inside a transaction.
    db.rollback();
    return false;
}

bool RecordStore::migrate(QString *error)
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    const auto fail = [&](const QString &what) {
        *error = failure(what, query.lastError());
        db.rollback();
        return false;
    };
    // In PostgreSQL the lock lasts until the transaction ends, so a second station waits in
    // pg_advisory_xact_lock until the first has committed, then reads the version it wrote and
    // skips every step.
    if (m_shared) {
        if (!db.transaction() || !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)")
                                                 .arg(kSchemaLock)))
            return fail(QStringLiteral("Cannot lock the record's schema"));
    } else if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return fail(QStringLiteral("Cannot lock the record's schema"));
    }
    if (!query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS record_schema (version INTEGER NOT NULL)"))
        || !query.exec(QStringLiteral("SELECT version FROM record_schema")))
        return fail(QStringLiteral("Cannot read the record's schema"));
    // No row means a new record: version 0, so every step runs and a version row is inserted; a
    // fresh shared record runs three steps and skips owed.
    const bool hasVersion = query.next();
    const int version = hasVersion ? query.value(0).toInt() : 0;
    if (version > SchemaVersion) {
        // Rolling back ends the transaction and with it the lock, leaving the newer record
        // untouched.
        db.rollback();
        *error = QStringLiteral("The record has schema version %1, newer than this program's "
                                "(%2): update the program")
                     .arg(version)
                     .arg(SchemaVersion);
        return false;
    }
    for (const Step &step : kSteps) {
        // Steps at or below the record's version are already applied; at version 1 every step is
        // skipped.
        if (step.version <= version || (step.localOnly && m_shared))
            continue;
        if (!query.exec(QString::fromLatin1(step.sql)))
            return fail(QStringLiteral("Cannot bring the record to schema version %1")
                            .arg(step.version));
    }
    // The version row is written only when it changes, inserted if there was none and updated
    // otherwise.
    if (version != SchemaVersion) {
        const QString write = hasVersion ? QStringLiteral("UPDATE record_schema SET version = %1")
                                         : QStringLiteral("INSERT INTO record_schema VALUES (%1)");
        if (!query.exec(write.arg(SchemaVersion)))
            return fail(QStringLiteral("Cannot write the record's schema version"));
    }
    query.finish();
    // Each kind ends its transaction the way it began it: the shared one through Qt's commit, the
    // local one with an SQL COMMIT.
    if (m_shared)
        return commit(error);
    if (!query.exec(QStringLiteral("COMMIT")))
        return fail(QStringLiteral("Cannot write the record's schema"));
    return true;
}

int RecordStore::schemaVersion() const
{
    QSqlQuery query(database());
    // 0 when the table, its row or the query is missing.
    if (query.exec(QStringLiteral("SELECT version FROM record_schema")) && query.next())
        return query.value(0).toInt();
    return 0;
}

bool RecordStore::insert(const Entry &entry, bool keepExisting, QString *error)
{
    const QStringList values{entry.id,           timeText(entry.time),
                             entry.station,      entry.account,
                             entry.usbSerial,    entry.cpuId,
                             record::operationName(entry.operation),
                             entry.versionBefore, entry.versionAfter,
                             entry.cameraSerial, entry.bindModel,
                             entry.ssid,         entry.verdict,
                             entry.reason};
    // An unset field is stored empty, never NULL.
    QStringList placeholders;
    placeholders.fill(QStringLiteral("COALESCE(?, '')"), values.size());
    QSqlQuery query(database());
    // keepExisting makes a duplicate id insert nothing and still succeed; without it a duplicate
    // fails on the primary key and the write is refused.
    query.prepare(QStringLiteral("INSERT INTO entries (%1) VALUES (%2)%3")
                      .arg(QLatin1String(kColumns), placeholders.join(QLatin1String(", ")),
                           keepExisting ? QStringLiteral(" ON CONFLICT (id) DO NOTHING")
                                        : QString()));
    for (const QString &value : values)
        query.addBindValue(value);
    if (query.exec())
        return true;
    *error = failure(QStringLiteral("Cannot write to the record"), query.lastError());
    return false;
}

bool RecordStore::add(const Entry &entry, bool owedToShared, QString *error)
{
    if (!begin(error))
        return false;
    bool written = insert(entry, false, error);
    // The shared record has no owed table, so only the station's file gets the mark, in the same
    // transaction as the entry.
    if (written && owedToShared && !m_shared) {
        QSqlQuery query(database());
        query.prepare(QStringLiteral("INSERT INTO owed (id) VALUES (?)"));
        query.addBindValue(entry.id);
        written = query.exec();
        if (!written)
            *error = failure(QStringLiteral("Cannot write to the record"), query.lastError());
    }
    if (!written) {
        // Undoes the entry's insert too when its owed mark could not be written.
        database().rollback();
        return false;
    }
    return commit(error);
}

bool RecordStore::addAll(const QList<Entry> &entries, QString *error)
{
    if (!begin(error))
        return false;
    for (const Entry &entry : entries) {
        // One failing entry rolls back the whole batch, so the sender settles none of it.
        if (!insert(entry, true, error)) {
            database().rollback();
            return false;
        }
    }
    return commit(error);
}

QList<Entry> RecordStore::select(const QString &where, const QVariantList &values,
                                 QString *error) const
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // `where` is pasted into the statement as text; every outside value goes into `values` and is
    // bound.
    query.prepare(QStringLiteral("SELECT %1 FROM entries %2")
                      .arg(QLatin1String(kColumns), where));
    for (const QVariant &value : values)
        query.addBindValue(value);
    QList<Entry> found;
    if (!query.exec()) {
        *error = failure(QStringLiteral("Cannot read the record"), query.lastError());
        return found;
    }
    while (query.next())
        found << readEntry(query);
    return found;
}

// Entries made in the same millisecond keep the order they were written in
// where the store knows it (a station's file); the shared record orders
// them by id.
QString RecordStore::order() const
{
    return m_shared ? QStringLiteral("at_utc, id") : QStringLiteral("at_utc, rowid");
}

QList<Entry> RecordStore::entries(const record::Filter &filter, QString *error) const
{
    QList<Entry> found;
    if (filter.since.isValid()) {
        // The database narrows by the day's UTC midnight, e.g. since 3 March gives
        // "...-03-03T00:00:00.000Z"; keeps below then applies the serial test in memory.
        found = select(QStringLiteral("WHERE at_utc >= ? ORDER BY %1").arg(order()),
                       {QVariant(timeText(filter.since.startOfDay(Qt::UTC)))}, error);
    } else {
        found = select(QStringLiteral("ORDER BY %1").arg(order()), {}, error);
    }
    found.removeIf([&filter](const Entry &entry) { return !filter.keeps(entry); });
    return found;
}

QList<Entry> RecordStore::owed(int limit, QString *error) const
{
    // Oldest first, in the same order as a listing, so a batch is always the front of what is
    // owed.
    return select(QStringLiteral("WHERE id IN (SELECT id FROM owed) ORDER BY %1 LIMIT %2")
                      .arg(order())
                      .arg(limit),
                  {}, error);
}

bool RecordStore::settle(const QStringList &ids, QString *error)
{
    if (!begin(error))
        return false;
    QSqlQuery query(database());
    query.prepare(QStringLiteral("DELETE FROM owed WHERE id = ?"));
    for (const QString &id : ids) {
        query.addBindValue(id);
        // An id no longer owed deletes nothing and is not an error; all deletions are kept
        // together at the commit.
        if (!query.exec()) {
            *error = failure(QStringLiteral("Cannot write to the record"), query.lastError());
            database().rollback();
            return false;
        }
    }
    return commit(error);
}

int RecordStore::owedCount() const
{
    QSqlQuery query(database());
    // The shared store has no owed table and gives 0 without asking; a failed count gives 0 too.
    if (!m_shared && query.exec(QStringLiteral("SELECT COUNT(*) FROM owed")) && query.next())
        return query.value(0).toInt();
    return 0;
}

std::optional<Entry> RecordStore::cameraSerialElsewhere(const QString &cameraSerial,
                                                        const QString &cpuId,
                                                        QString *error) const
{
    // Only done camera writes count, and cpu_id <> ? leaves out this module, so writing a serial
    // again to the same module reports nothing; of the rest, the newest is taken, ties broken by
    // id.
    const QList<Entry> found = select(
        QStringLiteral("WHERE operation = ? AND camera_serial = ? AND cpu_id <> ? AND verdict = ? "
                       "ORDER BY at_utc DESC, id LIMIT 1"),
        {record::operationName(record::Operation::CameraWrite), cameraSerial, cpuId,
         QString::fromLatin1(record::verdict::kDone)},
        error);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}
