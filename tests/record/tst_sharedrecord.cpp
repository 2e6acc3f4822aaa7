#include "core/record/operationrecord.h"
#include "recordentries.h"
#include "pgserver.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace record;

// A line's shared record on a real PostgreSQL server of the test's own,
// with stations as processes and as objects here.
class TestSharedRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoStationsAtOnce();
    void aSerialNumberTakenAtAnotherStation();
    void theServerStoppedAndBack();

private:
    OperationRecord::Place station(const QString &name) const
    {
        return {m_temp.filePath(name + ".sqlite"), m_server.url(), name};
    }
    // The ids in the shared record, read as a third party would.
    QStringList sharedIds();

    PgServer m_server;
    QTemporaryDir m_temp;
};

void TestSharedRecord::initTestCase()
{
    QVERIFY2(m_server.error().isEmpty(), qPrintable(m_server.error()));
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
}

QStringList TestSharedRecord::sharedIds()
{
    QString error;
    const SharedAddress address = parseSharedAddress(m_server.url(), &error);
    QStringList ids;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "observer");
        db.setHostName(address.host);
        db.setPort(address.port);
        db.setUserName(address.user);
        db.setDatabaseName(address.database);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec("SELECT id FROM entries ORDER BY id");
            while (query.next())
                ids << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase("observer");
    return ids;
}

void TestSharedRecord::twoStationsAtOnce()
{
    const int each = 60;
    QProcess stations[2];
    for (int i = 0; i < 2; ++i) {
        const QString name = QString("line-%1").arg(i + 1);
        stations[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
        stations[i].start(RECORD_STATION, {m_temp.filePath(name + ".sqlite"), m_server.url(),
                                           name, QString::number(each)});
    }
    for (QProcess &process : stations) {
        QVERIFY(process.waitForFinished(90000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
    // Every entry there once, both stations' alike.
    const QStringList ids = sharedIds();
    QCOMPARE(ids.size(), 2 * each);
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 2 * each);
    OperationRecord reader(station("reader"));
    QString note;
    const QList<Entry> line = reader.entries({}, &note);
    QCOMPARE(note, QString());
    QCOMPARE(line.size(), 2 * each);
    for (const char *name : {"line-1", "line-2"}) {
        QCOMPARE(std::count_if(line.begin(), line.end(),
                               [name](const Entry &entry) { return entry.station == name; }),
                 each);
    }
    QCOMPARE(reader.entries({QDate(), "line-2-7"}).size(), 1);
}

void TestSharedRecord::aSerialNumberTakenAtAnotherStation()
{
    using Result = OperationRecord::SerialCheck::Result;
    OperationRecord first(station("first"));
    QVERIFY(first.add(cameraWrite("CAM-SHARED", "AA")));
    QVERIFY(first.flush());

    OperationRecord second(station("second"));
    const OperationRecord::SerialCheck check = second.checkCameraSerial("CAM-SHARED", "BB");
    QCOMPARE(int(check.result), int(Result::Elsewhere));
    QCOMPARE(check.earlier.station, "first");
    QCOMPARE(check.earlier.cpuId, "AA");
    QCOMPARE(int(second.checkCameraSerial("CAM-SHARED", "AA").result), int(Result::Free));
    // The operator said no: that answer is on the record too, and gives the
    // number to nobody.
    Entry declined = cameraWrite("CAM-SHARED", "BB");
    declined.verdict = verdict::kDeclined;
    QVERIFY(second.add(declined));
    QVERIFY(second.flush());
    QCOMPARE(first.checkCameraSerial("CAM-SHARED", "CC").earlier.cpuId, "AA");
}

void TestSharedRecord::theServerStoppedAndBack()
{
    using Result = OperationRecord::SerialCheck::Result;
    const int before = sharedIds().size();
    OperationRecord record(station("restarted"));
    QSignalSpy states(&record, &OperationRecord::sharedStateChanged);
    for (int i = 0; i < 5; ++i)
        QVERIFY(record.add(cameraWrite(QString("CAM-R%1").arg(i), "AA")));
    QVERIFY(record.flush());
    QCOMPARE(sharedIds().size(), before + 5);

    QVERIFY(m_server.stop());
    for (int i = 5; i < 12; ++i) {
        QString error;
        QVERIFY2(record.add(cameraWrite(QString("CAM-R%1").arg(i), "AA"), &error),
                 qPrintable(error));
    }
    QVERIFY(!record.flush());
    QCOMPARE(record.owedCount(), 7);
    QTRY_VERIFY(!states.isEmpty() && !states.last().at(0).toBool());
    QCOMPARE(states.last().at(2).toInt(), 7);
    // The station still lists its own, says why, and cannot vouch for a
    // serial number.
    QString note;
    QCOMPARE(record.entries({QDate(), "CAM-R9"}, &note).size(), 1);
    QVERIFY2(note.startsWith("The shared record cannot be reached"), qPrintable(note));
    QCOMPARE(int(record.checkCameraSerial("CAM-NEW", "AA").result), int(Result::Unknown));

    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QVERIFY(record.flush());
    QCOMPARE(record.owedCount(), 0);
    QStringList ids = sharedIds();
    QCOMPARE(ids.size(), before + 12);

    // An answer lost on the way: the station sends again what the server
    // already has, and the server keeps it once.
    const QString localPath = station("restarted").localPath;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "resend");
        db.setDatabaseName(localPath);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec("INSERT INTO owed SELECT id FROM entries"));
    }
    QSqlDatabase::removeDatabase("resend");
    QCOMPARE(record.owedCount(), 12);
    QVERIFY(record.flush());
    QCOMPARE(sharedIds(), ids);
    QCOMPARE(int(record.checkCameraSerial("CAM-R3", "BB").result), int(Result::Elsewhere));
}

QTEST_GUILESS_MAIN(TestSharedRecord)
#include "tst_sharedrecord.moc"
