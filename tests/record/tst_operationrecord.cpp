/*
 * Tests the station's SQLite record through OperationRecord. Entries added in one session are read
 * back in a later one, with id, UTC time, station and account stamped on. A station process that
 * aborts mid-run leaves an intact file holding what it had kept. Camera serial checks answer Free,
 * Elsewhere or Unknown from past writes. A newer schema, a folder in the file's place and a
 * malformed shared address each limit the record in their own way. Each test uses its own file in
 * one temporary folder, and withFile reads or alters that file apart from OperationRecord.
 */
#include "core/record/operationrecord.h"
#include "recordentries.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace record;

// The station's own record, in a SQLite file.
class TestOperationRecord : public QObject
{
    Q_OBJECT

private slots:
    void keepsEachOperation();
    void aCrashLosesNothingKept();
    void cameraSerialElsewhere();
    void aNewerSchemaIsLeftAlone();
    void aFileThatCannotBeMade();
    void aWrongSharedAddressKeepsTheFile();

private:
    // The same name always gives the same file, so a second OperationRecord built from place()
    // reopens what the first one wrote. The empty shared address means there is no shared record.
    OperationRecord::Place place(const QString &name = "record.sqlite") const
    {
        return {m_temp.filePath(name), QString(), "bench-1"};
    }

    QTemporaryDir m_temp;
};

namespace {

// Reads a record file with a connection of its own, as another program would.
template<typename Read>
auto withFile(const QString &path, Read read)
{
    // The connection name is fixed, so calls must not nest. The database handle lives only inside
    // the lambda, so it is gone before removeDatabase runs; otherwise Qt warns that the connection
    // is still in use.
    const QString name = "reader";
    auto result = [&] {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.open();
        return read(db);
    }();
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace

void TestOperationRecord::keepsEachOperation()
{
    Entry upgrade;
    upgrade.operation = Operation::Upgrade;
    upgrade.usbSerial = "NORV_K715_A1";
    upgrade.cpuId = "0A0B0C";
    upgrade.versionBefore = "1.1.0";
    upgrade.versionAfter = "1.2.0";
    upgrade.verdict = verdict::kDone;
    Entry camera = cameraWrite("CAM-1", "0A0B0C", verdict::kDone);
    Entry wifi;
    wifi.operation = Operation::WifiStation;
    wifi.usbSerial = "NORV_K715_B2";
    wifi.cpuId = "0D0E0F";
    wifi.ssid = "Line 4, west";
    wifi.verdict = verdict::kFailed;
    wifi.reason = "The WiFi module did not answer";
    {
        // This record is destroyed at the closing brace, so the one below opens the file afresh,
        // as a new session would.
        OperationRecord record(place());
        QCOMPARE(record.error(), QString());
        for (const Entry &entry : {upgrade, camera, wifi}) {
            QString error;
            QVERIFY2(record.add(entry, &error), qPrintable(error));
        }
    }
    // Another session finds them, stamped, in the order they were made.
    OperationRecord record(place());
    QString note;
    const QList<Entry> kept = record.entries({}, &note);
    QCOMPARE(note, QString());
    QCOMPARE(kept.size(), 3);
    QSet<QString> ids;
    const QList<Entry> made{upgrade, camera, wifi};
    // The record stamps id, time, station and account itself. These are copied into the expected
    // entry, so the final comparison checks that every other field came back exactly as it was
    // added.
    for (int i = 0; i < kept.size(); ++i) {
        Entry expected = made[i];
        QVERIFY(!kept[i].id.isEmpty());
        ids << kept[i].id;
        QCOMPARE(kept[i].time.timeSpec(), Qt::UTC);
        QVERIFY(qAbs(kept[i].time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        // Times never go down with the index, so entries() lists the oldest first.
        QVERIFY(i == 0 || kept[i - 1].time <= kept[i].time);
        QCOMPARE(kept[i].station, "bench-1");
        QCOMPARE(kept[i].account, accountName());
        expected.id = kept[i].id;
        expected.time = kept[i].time;
        expected.station = kept[i].station;
        expected.account = kept[i].account;
        QCOMPARE(kept[i], expected);
    }
    QCOMPARE(ids.size(), 3);
    // "B2" occurs only in the WiFi entry's USB serial, and "CAM-1" only in the camera write. A
    // date two days ahead finds nothing, because every entry was made today.
    QCOMPARE(record.entries({QDate(), "B2"}).size(), 1);
    QCOMPARE(record.entries({QDate(), "CAM-1"}).size(), 1);
    QCOMPARE(record.entries({QDate::currentDate().addDays(2), QString()}).size(), 0);
    QCOMPARE(record.owedCount(), 0); // no shared record: nothing owed
}

void TestOperationRecord::aCrashLosesNothingKept()
{
    const QString path = m_temp.filePath("crash.sqlite");
    QProcess station;
    // Arguments: the file, "-" for no shared record, station bench-2, ten writes, abort after the
    // sixth. The process must therefore end by crashing.
    station.start(RECORD_STATION, {path, "-", "bench-2", "10", "6"});
    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitStatus(), QProcess::CrashExit);

    // The file is read directly. integrity_check answers "ok" on an intact file, and only the six
    // entries kept before the abort may be there.
    const auto [check, count] = withFile(path, [](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.exec("PRAGMA integrity_check");
        query.next();
        const QString check = query.value(0).toString();
        query.exec("SELECT COUNT(*) FROM entries");
        query.next();
        return std::make_pair(check, query.value(0).toInt());
    });
    QCOMPARE(check, "ok");
    QCOMPARE(count, 6);
    OperationRecord record({path, QString(), "bench-2"});
    const QList<Entry> kept = record.entries({});
    QCOMPARE(kept.size(), 6);
    // With i running from 0, the sixth and last kept write is number 5.
    QCOMPARE(kept.last().cameraSerial, "bench-2-5");
    // And the file goes on taking entries.
    QVERIFY(record.add(cameraWrite("CAM-9", "99", verdict::kDone)));
    QCOMPARE(record.entries({}).size(), 7);
}

void TestOperationRecord::cameraSerialElsewhere()
{
    OperationRecord record(place("serials.sqlite"));
    using Result = OperationRecord::SerialCheck::Result;
    QCOMPARE(int(record.checkCameraSerial("CAM-1", "AA").result), int(Result::Free));
    QVERIFY(record.add(cameraWrite("CAM-1", "AA", verdict::kDone)));
    // Written again to the same module: nothing to ask.
    QCOMPARE(int(record.checkCameraSerial("CAM-1", "AA").result), int(Result::Free));
    // A write that failed, or one the operator declined, gave the number to nobody.
    QVERIFY(record.add(cameraWrite("CAM-2", "AA", verdict::kFailed)));
    QVERIFY(record.add(cameraWrite("CAM-2", "BB", verdict::kDeclined)));
    // CAM-2 has only a failed and a declined write, so a third module may still take it.
    QCOMPARE(int(record.checkCameraSerial("CAM-2", "CC").result), int(Result::Free));

    // CAM-1 was done on AA, so BB asking for it gets Elsewhere, naming AA and the station that
    // wrote it.
    const OperationRecord::SerialCheck check = record.checkCameraSerial("CAM-1", "BB");
    QCOMPARE(int(check.result), int(Result::Elsewhere));
    QCOMPARE(check.earlier.cpuId, "AA");
    QCOMPARE(check.earlier.station, "bench-1");
    QVERIFY(check.earlier.time.isValid());
    // The latest of several modules is the one named.
    QVERIFY(record.add(cameraWrite("CAM-1", "CC", verdict::kDone)));
    // Once CC also holds CAM-1, the check names CC, the latest, rather than AA.
    QCOMPARE(record.checkCameraSerial("CAM-1", "BB").earlier.cpuId, "CC");
}

void TestOperationRecord::aNewerSchemaIsLeftAlone()
{
    const QString path = m_temp.filePath("newer.sqlite");
    { OperationRecord made({path, QString(), "bench-1"}); }
    withFile(path, [](QSqlDatabase &db) {
        return QSqlQuery(db).exec("UPDATE record_schema SET version = 99");
    });
    OperationRecord record({path, QString(), "bench-1"});
    // The program knows schema 1. On a file with 99 it refuses all work and changes nothing.
    QCOMPARE(record.error(), "The record has schema version 99, newer than this program's (1): "
                             "update the program");
    QString error;
    QVERIFY(!record.add(cameraWrite("CAM-1", "AA", verdict::kDone), &error));
    QCOMPARE(error, record.error());
    QCOMPARE(withFile(path, [](QSqlDatabase &db) {
                 QSqlQuery query(db);
                 query.exec("SELECT COUNT(*) FROM entries");
                 query.next();
                 return query.value(0).toInt();
             }),
             0);
}

void TestOperationRecord::aFileThatCannotBeMade()
{
    // A folder where the file should be.
    const QString path = m_temp.filePath("taken");
    // mkpath leaves a folder at path/sub, so no SQLite file can be opened there.
    QVERIFY(QDir().mkpath(path + "/sub"));
    OperationRecord record({path + "/sub", QString(), "bench-1"});
    QVERIFY(record.error().startsWith("Cannot open the record " + path + "/sub"));
    QString error;
    QVERIFY(!record.add(cameraWrite("CAM-1", "AA", verdict::kDone), &error));
    QVERIFY(!error.isEmpty());
    // Without a file there is nothing to look in, so the answer is Unknown rather than Free.
    QCOMPARE(int(record.checkCameraSerial("CAM-1", "BB").result),
             int(OperationRecord::SerialCheck::Result::Unknown));
}

void TestOperationRecord::aWrongSharedAddressKeepsTheFile()
{
    // A mysql URL is not taken as a shared record. Construction still reports no error, and the
    // local file works alone.
    OperationRecord record({m_temp.filePath("wrong.sqlite"), "mysql://db/line", "bench-1"});
    QCOMPARE(record.error(), QString());
    QVERIFY(!record.hasShared());
    QVERIFY(record.add(cameraWrite("CAM-1", "AA", verdict::kDone)));
    QString note;
    QCOMPARE(record.entries({}, &note).size(), 1);
    QCOMPARE(note, "The shared record's address is wrong (not a PostgreSQL URL "
                   "(postgresql://user@host:port/database)): this station's entries only");
    // The line cannot be asked where a serial number went.
    const OperationRecord::SerialCheck check = record.checkCameraSerial("CAM-1", "BB");
    // CAM-1 was done locally on AA, so Elsewhere comes from the file. CAM-2 has no local trace,
    // but with a shared record named and unreachable the answer is Unknown, where
    // cameraSerialElsewhere, with none named, got Free.
    QCOMPARE(int(check.result), int(OperationRecord::SerialCheck::Result::Elsewhere));
    QCOMPARE(int(record.checkCameraSerial("CAM-2", "BB").result),
             int(OperationRecord::SerialCheck::Result::Unknown));
}

QTEST_GUILESS_MAIN(TestOperationRecord)
#include "tst_operationrecord.moc"
