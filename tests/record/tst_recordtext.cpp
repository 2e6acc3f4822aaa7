#include "core/record/recordaddress.h"
#include "core/record/recordentry.h"

#include <QtTest>

using namespace record;

// The record's plain rules: the shared record's address, the CSV export, and
// what a listing keeps.
class TestRecordText : public QObject
{
    Q_OBJECT

private slots:
    void address_data();
    void address();
    void csv();
    void filter_data();
    void filter();
};

void TestRecordText::address_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("shown");

    QTest::newRow("whole") << "postgresql://line:s3cret@db.plant:6543/k715" << "" << "db.plant"
                           << 6543 << "line" << "s3cret" << "k715"
                           << "postgresql://line@db.plant:6543/k715";
    QTest::newRow("short scheme, default port")
        << "postgres://db/record" << "" << "db" << 5432 << "" << "" << "record"
        << "postgresql://db:5432/record";
    QTest::newRow("Unix socket") << "postgresql://k715@localhost:5999/postgres?host=/run/pg"
                                 << "" << "/run/pg" << 5999 << "k715" << "" << "postgres"
                                 << "postgresql://k715@:5999/postgres?host=/run/pg";
    QTest::newRow("escaped password") << "postgresql://a:p%40ss@h/d" << "" << "h" << 5432 << "a"
                                      << "p@ss" << "d" << "postgresql://a@h:5432/d";
    const QString notPostgres = "not a PostgreSQL URL (postgresql://user@host:port/database)";
    for (const char *url : {"mysql://h/d", "h/d", "", "postgresql://h:99999/d"})
        QTest::addRow("refused: %s", url) << url << notPostgres << "" << 5432 << "" << "" << ""
                                          << "";
    for (const char *url : {"postgresql://h", "postgresql://h/", "postgresql://h/a/b"})
        QTest::addRow("no database: %s", url) << url << "the URL names no database" << "" << 5432
                                              << "" << "" << "" << "";
}

void TestRecordText::address()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    QString said;
    const SharedAddress address = parseSharedAddress(url, &said);
    QCOMPARE(said, error);
    if (!error.isEmpty())
        return;
    QTEST(address.host, "host");
    QTEST(address.port, "port");
    QTEST(address.user, "user");
    QTEST(address.password, "password");
    QTEST(address.database, "database");
    QTEST(address.shown(), "shown");
}

void TestRecordText::csv()
{
    Entry upgrade;
    upgrade.id = "1";
    upgrade.time = QDateTime(QDate(2026, 12, 1), QTime(8, 30, 0, 250), Qt::UTC);
    upgrade.station = "bench-1";
    upgrade.account = "op";
    upgrade.usbSerial = "NORV_K715_A1";
    upgrade.cpuId = "0A0B";
    upgrade.versionBefore = "1.1.0";
    upgrade.versionAfter = "1.2.0";
    upgrade.verdict = verdict::kDone;
    Entry camera = upgrade;
    camera.id = "2";
    camera.operation = Operation::CameraWrite;
    camera.versionBefore.clear();
    camera.versionAfter.clear();
    camera.cameraSerial = "=HYPERLINK(\"x\")";
    camera.bindModel = "K715";
    camera.verdict = verdict::kDeclined;
    camera.reason = "Already written, to 0C0D\non line 2, a \"spare\"";

    QCOMPARE(toCsv({upgrade, camera}),
             "id,time,station,account,usb_serial,cpu_id,operation,version_before,version_after,"
             "camera_serial,bind_model,ssid,verdict,reason\r\n"
             "1,2026-12-01T08:30:00.250Z,bench-1,op,NORV_K715_A1,0A0B,upgrade,1.1.0,1.2.0,,,,"
             "done,\r\n"
             "2,2026-12-01T08:30:00.250Z,bench-1,op,NORV_K715_A1,0A0B,camera-write,,,"
             "\"'=HYPERLINK(\"\"x\"\")\",K715,,declined,"
             "\"Already written, to 0C0D\non line 2, a \"\"spare\"\"\"\r\n");
}

void TestRecordText::filter_data()
{
    QTest::addColumn<QDate>("since");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("kept");

    QTest::newRow("everything") << QDate() << "" << true;
    QTest::newRow("since the same day") << QDate(2026, 12, 1) << "" << true;
    QTest::newRow("since the next day") << QDate(2026, 12, 2) << "" << false;
    QTest::newRow("whole USB serial") << QDate() << "NORV_K715_A1" << true;
    QTest::newRow("USB serial after its model") << QDate() << "A1" << true;
    QTest::newRow("only the end of a part") << QDate() << "1" << false;
    QTest::newRow("camera serial") << QDate() << "CAM-7" << true;
    QTest::newRow("another") << QDate() << "CAM-8" << false;
    QTest::newRow("both, one fails") << QDate(2026, 12, 2) << "CAM-7" << false;
}

void TestRecordText::filter()
{
    QFETCH(QDate, since);
    QFETCH(QString, serial);
    Entry entry;
    // Late in the evening UTC: a listing's days are UTC days.
    entry.time = QDateTime(QDate(2026, 12, 1), QTime(23, 59, 59), Qt::UTC);
    entry.usbSerial = "NORV_K715_A1";
    entry.cameraSerial = "CAM-7";
    QTEST((Filter{since, serial}.keeps(entry)), "kept");
}

QTEST_GUILESS_MAIN(TestRecordText)
#include "tst_recordtext.moc"
