// The record view: the entries as the table shows them, the filters, the
// CSV export through the file choice, the shared record's address, the
// language, and the window's status-bar button that opens it.

#include "boxanswerer.h"
#include "core/record/operationrecord.h"
#include "firetimer.h"
#include "mainwindowrig.h"
#include "ui/common/modal.h"
#include "ui/record/recorddialog.h"
#include "ui/window/languagemanager.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace record;

class TestRecordDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsEntriesNewestFirst();
    void filters_data();
    void filters();
    void exportsWhatIsShown_data();
    void exportsWhatIsShown();
    void exportThroughQtsOwnFileDialog();
    void languageSwitch();
    void sharedAddress_data();
    void sharedAddress();
    void unreachableSharedRecord();
    void windowButtonOpensTheRecord();

private:
    QString recordPath() const { return m_temp->filePath("record.sqlite"); }

    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<OperationRecord> m_record;
};

namespace {

// Four entries over three days, seen from a station eight hours east of
// UTC: two of them fall on another local day than their UTC one.
QList<Entry> benchEntries()
{
    const auto at = [](const char *utc) {
        return QDateTime::fromString(QLatin1String(utc), Qt::ISODate);
    };
    Entry upgrade;
    upgrade.time = at("2026-03-03T10:00:00Z");
    upgrade.account = "operator-a";
    upgrade.usbSerial = "NORV_K715_A1";
    upgrade.cpuId = "0A0B0C";
    upgrade.versionBefore = "1.1.0";
    upgrade.versionAfter = "1.2.0";
    upgrade.verdict = verdict::kDone;
    Entry wifi;
    wifi.time = at("2026-03-04T15:30:00Z"); // local 23:30 on the 4th
    wifi.station = "bench-2";
    wifi.account = "operator-b";
    wifi.usbSerial = "NORV_K715_B2";
    wifi.cpuId = "0D0E0F";
    wifi.operation = Operation::WifiStation;
    wifi.ssid = "Line 4, west";
    wifi.verdict = verdict::kDeclined;
    Entry camera;
    camera.time = at("2026-03-04T17:30:00Z"); // local 01:30 on the 5th
    camera.account = "operator-a";
    camera.usbSerial = "NORV_K715_A1";
    camera.cpuId = "0A0B0C";
    camera.operation = Operation::CameraWrite;
    camera.cameraSerial = "6KBFLBQ0A320HR";
    camera.bindModel = "Air3S";
    camera.verdict = verdict::kFailed;
    camera.reason = "The camera module did not answer";
    Entry second = upgrade;
    second.time = at("2026-03-05T02:00:00Z");
    second.usbSerial = "NORV_K715_B2";
    second.cpuId = "0D0E0F";
    second.versionBefore = "1.2.0";
    second.versionAfter = "1.2.4";
    return {upgrade, wifi, camera, second};
}

QTableView *table(QWidget *dialog)
{
    return dialog->findChild<QTableView *>("tblEntries");
}

QStringList row(QWidget *dialog, int row)
{
    const QAbstractItemModel *model = table(dialog)->model();
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column)
        cells << model->index(row, column).data().toString();
    return cells;
}

QStringList headers(QWidget *dialog)
{
    const QAbstractItemModel *model = table(dialog)->model();
    QStringList texts;
    for (int column = 0; column < model->columnCount(); ++column)
        texts << model->headerData(column, Qt::Horizontal).toString();
    return texts;
}

// Each row's device and local time, top down.
QStringList devicesAndTimes(QWidget *dialog)
{
    QStringList shown;
    for (int r = 0; r < table(dialog)->model()->rowCount(); ++r)
        shown << row(dialog, r).at(3) + " " + row(dialog, r).at(0);
    return shown;
}

QString summary(QWidget *dialog)
{
    return dialog->findChild<QLabel *>("lblSummary")->text();
}

// The record's own answer to a filter, newest first: what the view must show.
QList<Entry> newestFirst(OperationRecord &record, const Filter &filter)
{
    QList<Entry> entries = record.entries(filter);
    std::reverse(entries.begin(), entries.end());
    return entries;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestRecordDialog::initTestCase()
{
    // The saved place and the settings land in a home of the test's own.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("TZ", "CST-8");
    prepareWindowTests();
    const QDateTime probe = QDateTime::fromString("2026-03-04T17:30:00Z", Qt::ISODate);
    QCOMPARE(probe.toLocalTime().offsetFromUtc(), 8 * 3600);
}

void TestRecordDialog::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    m_record = std::make_unique<OperationRecord>(
        OperationRecord::Place{recordPath(), QString(), "bench-1"});
    for (const Entry &entry : benchEntries())
        QVERIFY(m_record->add(entry));
}

void TestRecordDialog::cleanup()
{
    m_record.reset();
    m_temp.reset();
    modal::setFileChooser({});
    LanguageManager::instance()->switchToEnglish();
}

void TestRecordDialog::showsEntriesNewestFirst()
{
    RecordDialog dialog(m_record.get());
    QCOMPARE(headers(&dialog), QStringList({"Time", "Station", "Account", "Device", "CPU ID",
                                            "Operation", "Details", "Verdict", "Reason"}));
    const QList<QStringList> expected{
        {"2026-03-05 10:00:00", "bench-1", "operator-a", "NORV_K715_B2", "0D0E0F", "Upgrade",
         "1.2.0 \u2192 1.2.4", "Done", ""},
        {"2026-03-05 01:30:00", "bench-1", "operator-a", "NORV_K715_A1", "0A0B0C", "Camera write",
         "6KBFLBQ0A320HR, bind model Air3S", "Failed", "The camera module did not answer"},
        {"2026-03-04 23:30:00", "bench-2", "operator-b", "NORV_K715_B2", "0D0E0F", "WiFi station",
         "Line 4, west", "Declined", ""},
        {"2026-03-03 18:00:00", "bench-1", "operator-a", "NORV_K715_A1", "0A0B0C", "Upgrade",
         "1.1.0 \u2192 1.2.0", "Done", ""},
    };
    QCOMPARE(table(&dialog)->model()->rowCount(), expected.size());
    for (int r = 0; r < expected.size(); ++r)
        QCOMPARE(row(&dialog, r), expected[r]);
    QCOMPARE(summary(&dialog), "4 entries");
}

// Typing waits for the operator to pause (the armed timer), Enter applies
// at once; the since date is a day of the station's clock.
void TestRecordDialog::filters_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QDate>("since"); // invalid: left unchecked
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QStringList>("shown");

    const QString b2Second = "NORV_K715_B2 2026-03-05 10:00:00";
    const QString a1Camera = "NORV_K715_A1 2026-03-05 01:30:00";
    const QString b2Wifi = "NORV_K715_B2 2026-03-04 23:30:00";
    const QString a1First = "NORV_K715_A1 2026-03-03 18:00:00";
    QTest::newRow("the end of a USB serial number")
        << "A1" << QDate() << false << QStringList{a1Camera, a1First};
    QTest::newRow("a whole USB serial number, with blanks around")
        << " NORV_K715_B2 " << QDate() << false << QStringList{b2Second, b2Wifi};
    QTest::newRow("a camera serial number") << "6KBFLBQ0A320HR" << QDate() << false
                                            << QStringList{a1Camera};
    QTest::newRow("Enter applies at once") << "A1" << QDate() << true
                                           << QStringList{a1Camera, a1First};
    QTest::newRow("since a local day: its first hours kept, the evening before left out")
        << "" << QDate(2026, 3, 5) << false << QStringList{b2Second, a1Camera};
    QTest::newRow("since the first day") << "" << QDate(2026, 3, 3) << false
                                         << QStringList{b2Second, a1Camera, b2Wifi, a1First};
    QTest::newRow("serial number and since") << "B2" << QDate(2026, 3, 5) << false
                                             << QStringList{b2Second};
    QTest::newRow("nothing matches") << "ZZ9" << QDate() << false << QStringList{};
}

void TestRecordDialog::filters()
{
    QFETCH(QString, serial);
    QFETCH(QDate, since);
    QFETCH(bool, enter);
    QFETCH(QStringList, shown);

    RecordDialog dialog(m_record.get());
    dialog.show();
    const QStringList before = devicesAndTimes(&dialog);
    QCOMPARE(before.size(), 4);
    auto *timer = dialog.findChild<QTimer *>("filterTimer");
    auto *field = dialog.findChild<QLineEdit *>("txtSerial");
    if (since.isValid()) {
        dialog.findChild<QDateEdit *>("dateSince")->setDate(since);
        dialog.findChild<QCheckBox *>("chkSince")->setChecked(true);
        QVERIFY(dialog.findChild<QDateEdit *>("dateSince")->isEnabled());
    }
    if (enter) {
        field->setText(serial);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!timer->isActive());
        QVERIFY(dialog.isVisible());
    } else {
        QTest::keyClicks(field, serial);
        QCOMPARE(devicesAndTimes(&dialog), before);
        QVERIFY(fireTimer(timer, RecordDialog::FilterDelayMs));
    }
    QCOMPARE(devicesAndTimes(&dialog), shown);
    QCOMPARE(summary(&dialog), QString("%1 entries").arg(shown.size()));
}

void TestRecordDialog::exportsWhatIsShown_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("name"); // in the test's folder; empty: nothing chosen
    QTest::addColumn<bool>("written");

    QTest::newRow("everything") << "" << "all.csv" << true;
    QTest::newRow("filtered") << "A1" << "a1.csv" << true;
    QTest::newRow("nothing shown: the header row") << "ZZ9" << "none.csv" << true;
    QTest::newRow("a folder that does not exist") << "" << "missing/all.csv" << false;
    QTest::newRow("a folder in the file's place") << "" << "folder" << false;
    QTest::newRow("nothing chosen") << "" << "" << false;
}

void TestRecordDialog::exportsWhatIsShown()
{
    QFETCH(QString, serial);
    QFETCH(QString, name);
    QFETCH(bool, written);

    QTemporaryDir out;
    QVERIFY(QDir(out.path()).mkdir("folder"));
    const QString path = name.isEmpty() ? QString() : out.filePath(name);
    QStringList asked;
    modal::setFileChooser([&](modal::FileMode mode, const QString &caption, const QString &filter) {
        asked << QString("%1|%2|%3").arg(mode == modal::FileMode::Save ? "save" : "open", caption,
                                         filter);
        return path;
    });
    RecordDialog dialog(m_record.get());
    auto *field = dialog.findChild<QLineEdit *>("txtSerial");
    field->setText(serial);
    QTest::keyClick(field, Qt::Key_Return);
    BoxAnswerer boxes;
    dialog.findChild<QPushButton *>("btnExport")->click();

    QCOMPARE(asked, QStringList{"save|Export CSV|CSV files (*.csv)"});
    if (written) {
        QVERIFY(boxes.seen.isEmpty());
        const QByteArray csv = toCsv(newestFirst(*m_record, {QDate(), serial})).toUtf8();
        QCOMPARE(fileContent(path), csv);
        QCOMPARE(toCsv(dialog.shownEntries()).toUtf8(), csv);
    } else if (path.isEmpty()) {
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
    } else {
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.seen[0].title, "Export failed");
        QVERIFY2(boxes.seen[0].text.startsWith("Cannot write " + QDir::toNativeSeparators(path)
                                               + ":\n"),
                 qPrintable(boxes.seen[0].text));
        QVERIFY(!QFileInfo(path).isFile());
    }
}

// Qt's own file dialog runs its loop inside the export; a language switch
// meanwhile retranslates the view, and the answer still writes the file.
void TestRecordDialog::exportThroughQtsOwnFileDialog()
{
    QTemporaryDir out;
    const QString path = out.filePath("record.csv");
    RecordDialog dialog(m_record.get());
    dialog.show();
    bool answered = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto *files = dialog.findChild<QFileDialog *>();
        if (!files || !files->isVisible() || answered)
            return;
        answered = true;
        LanguageManager::instance()->switchToChinese();
        // As typed: selectFile() leaves a focused name field alone.
        files->selectFile(path);
        files->findChild<QLineEdit *>("fileNameEdit")->setText(path);
        static_cast<QDialog *>(files)->accept(); // QFileDialog hides it
    });
    poll.start(10);
    dialog.findChild<QPushButton *>("btnExport")->click();
    QVERIFY(answered);
    QCOMPARE(headers(&dialog).first(), "时间");
    QCOMPARE(fileContent(path), toCsv(newestFirst(*m_record, {})).toUtf8());
}

void TestRecordDialog::languageSwitch()
{
    RecordDialog dialog(m_record.get());
    const auto texts = [&dialog] {
        return QStringList{dialog.windowTitle(),
                           dialog.findChild<QPushButton *>("btnRefresh")->text(),
                           dialog.findChild<QPushButton *>("btnExport")->text(),
                           dialog.findChild<QCheckBox *>("chkSince")->text(),
                           summary(&dialog)}
               + headers(&dialog) + row(&dialog, 1).mid(5, 3);
    };
    const QStringList english = texts();
    QCOMPARE(english, QStringList({"Operation record", "Refresh", "Export CSV...", "Since",
                                   "4 entries", "Time", "Station", "Account", "Device", "CPU ID",
                                   "Operation", "Details", "Verdict", "Reason", "Camera write",
                                   "6KBFLBQ0A320HR, bind model Air3S", "Failed"}));
    // The language change reaches the widgets as a posted event.
    LanguageManager::instance()->switchToChinese();
    const QStringList chinese{"操作记录", "刷新", "导出 CSV...", "起始日期", "共 4 条记录",
                              "时间", "工位", "账户", "设备", "CPU ID", "操作", "详情", "结果",
                              "原因", "摄像头写入", "6KBFLBQ0A320HR，绑定机型 Air3S", "失败"};
    QTRY_COMPARE(texts(), chinese);
    LanguageManager::instance()->switchToEnglish();
    QTRY_COMPARE(texts(), english);
}

// Saved for the next start only when it can be read; the record in use
// stays as it is.
void TestRecordDialog::sharedAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("note");

    const QString earlier = "postgresql://old@db.line3/record";
    const QString next = "Saved. The change takes effect at the next start.";
    const QString line4 = "postgresql://station:secret@db.line4:5433/record";
    QTest::newRow("a PostgreSQL address, blanks around") << " " + line4 + " " << line4 << next;
    QTest::newRow("a Unix socket folder") << "postgres:///record?host=/run/postgresql"
                                          << "postgres:///record?host=/run/postgresql" << next;
    QTest::newRow("empty: this station's file only") << "" << "" << next;
    QTest::newRow("not PostgreSQL")
        << "mysql://db.line4/record" << earlier
        << "Not saved: not a PostgreSQL URL (postgresql://user@host:port/database)";
    QTest::newRow("no database") << "postgresql://db.line4" << earlier
                                 << "Not saved: the URL names no database";
}

void TestRecordDialog::sharedAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QFETCH(QString, note);

    OperationRecord::saveSharedUrl("postgresql://old@db.line3/record");
    RecordDialog dialog(m_record.get());
    auto *field = dialog.findChild<QLineEdit *>("txtSharedUrl");
    auto *label = dialog.findChild<QLabel *>("lblSharedNote");
    QCOMPARE(field->text(), "postgresql://old@db.line3/record");
    QCOMPARE(label->text(), "In use now: this station's file only.");
    field->setText(typed);
    dialog.findChild<QPushButton *>("btnSaveShared")->click();
    QCOMPARE(OperationRecord::savedPlace().sharedUrl, saved);
    QCOMPARE(label->text(), note);
    QVERIFY(!m_record->hasShared());
}

// No server listens at the shared record's address: the station's own
// entries are shown and the line under the table says why.
void TestRecordDialog::unreachableSharedRecord()
{
    m_record.reset();
    m_record = std::make_unique<OperationRecord>(OperationRecord::Place{
        recordPath(), "postgresql://station:secret@127.0.0.1:1/record",
        "bench-1"});
    RecordDialog dialog(m_record.get());
    QCOMPARE(table(&dialog)->model()->rowCount(), 4);
    QVERIFY2(summary(&dialog).startsWith("The shared record cannot be reached"),
             qPrintable(summary(&dialog)));
    QCOMPARE(dialog.findChild<QLabel *>("lblSharedNote")->text(),
             "In use now: postgresql://station@127.0.0.1:1/record");
}

// The window's record where it has one; otherwise one at the saved place,
// made once and kept by the window.
void TestRecordDialog::windowButtonOpensTheRecord()
{
    MainWindow window;
    auto *button = window.findChild<QPushButton *>("btnRecord");
    QVERIFY(button);
    QCOMPARE(button->text(), "Record");
    const auto open = [&window] { return window.findChild<RecordDialog *>(); };
    button->click();
    QVERIFY(open() && open()->isVisible());
    const QList<OperationRecord *> records = window.findChildren<OperationRecord *>();
    QCOMPARE(records.size(), 1);
    const int rows = table(open())->model()->rowCount();
    open()->close();
    QTRY_VERIFY(!open());

    Entry entry = benchEntries().first();
    entry.usbSerial = "NORV_K715_C3";
    QVERIFY(records.first()->add(entry));
    button->click();
    QVERIFY(open());
    QCOMPARE(window.findChildren<OperationRecord *>(), records);
    QCOMPARE(table(open())->model()->rowCount(), rows + 1);
    LanguageManager::instance()->switchToChinese();
    QTRY_COMPARE(button->text(), "记录");
    QVERIFY(open());
    QTRY_COMPARE(headers(open()).first(), "时间");
}

QTEST_MAIN(TestRecordDialog)
#include "tst_recorddialog.moc"
