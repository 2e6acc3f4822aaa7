#include "boxanswerer.h"
#include "camerarig.h"
#include "core/record/operationrecord.h"
#include "core/record/operationrecorder.h"
#include "firetimer.h"
#include "probe.h"

#include "core/esp32/esp32frames.h"
#include "simcipher.h"
#include "ui/camera/cameradialog.h"
#include "ui/common/modal.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

namespace {

const QString NotGenuine = QStringLiteral(
    "This flex cable is not an official genuine product. Functional defects may exist. "
    "Please contact the seller!");

// One paragraph of the dialog's log: its text after the time stamp, and
// how that text is drawn ("red bold", "green", or "plain").
struct LogLine
{
    QString text;
    QString look;
};

// The camera dialog on a rig whose module is linked, with every message box
// answered and written down.
struct DialogRig
{
    explicit DialogRig(const CameraProfile &camera = CameraProfile())
        : rig(camera)
    {
        linked = rig.opened && rig.linkCamera();
    }

    template<typename T = QWidget>
    T *widget(const char *name) const
    {
        return dialog.findChild<T *>(QLatin1String(name));
    }
    QString text(const char *name) const
    {
        if (auto *label = widget<QLabel>(name))
            return label->text();
        if (auto *edit = widget<QLineEdit>(name))
            return edit->text();
        return widget<QPushButton>(name)->text();
    }
    void click(const char *name) { widget<QPushButton>(name)->click(); }

    QList<LogLine> log() const
    {
        QList<LogLine> lines;
        const QTextDocument *document = widget<QTextEdit>("txtLog")->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            LogLine line;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.position() == block.position() && fragment.text().startsWith('['))
                    continue; // the time stamp
                line.text += fragment.text();
                const QTextCharFormat format = fragment.charFormat();
                const QColor colour = format.foreground().color();
                line.look = format.hasProperty(QTextFormat::ForegroundBrush)
                    ? (colour == QColor(Qt::red) ? "red" : colour == QColor(Qt::green) ? "green" : colour.name())
                    : "plain";
                if (format.fontWeight() == QFont::Bold)
                    line.look += " bold";
            }
            if (!line.text.isEmpty())
                lines << line;
        }
        return lines;
    }
    QString lastLog() const
    {
        const QList<LogLine> lines = log();
        return lines.isEmpty() ? QString() : lines.last().look + ": " + lines.last().text;
    }
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const SeenBox &box : boxes.seen)
            texts << box.title + ": " + box.text;
        return texts;
    }

    // Runs a test through the Test button and waits for its log line.
    bool runTest()
    {
        const int before = int(log().size());
        click("btnTest");
        return QTest::qWaitFor([&] { return log().size() > before && lastLog().contains("Test complete"); },
                               2000);
    }

    CameraRig rig;
    CameraDialog dialog{&rig.controller};
    BoxAnswerer boxes;
    bool linked = false;
};

CameraTestData testData(int make, int detId, int current = 1, int dataSta = 1, int iicSta = 0)
{
    CameraTestData data;
    data.make = make;
    data.detId = detId;
    data.currentSta = current;
    data.dataSta = dataSta;
    data.iicSta = iicSta;
    data.camSn = "6KBFLBQ0A320HR";
    data.bindName = "Air3S";
    return data;
}

} // namespace

class TestCameraDialog : public QObject
{
    Q_OBJECT

private slots:
    void init() { modal::setFileChooser({}); }
    void cleanup() { modal::setFileChooser({}); }

    void formAndStates();
    void serialNumberWhileTyping_data();
    void serialNumberWhileTyping();
    void testInterpretation_data();
    void testInterpretation();
    void resultWithoutRecordKeepsTheLastOne();
    void write_data();
    void write();
    void serialNumberGoesAgainOnlyOnTheOperatorsWord_data();
    void serialNumberGoesAgainOnlyOnTheOperatorsWord();
    void unansweredRequestsEnd_data();
    void unansweredRequestsEnd();
    void saveAndOpen();
    void openRefusals_data();
    void openRefusals();
    void extract_data();
    void extract();
    void closingDisconnects_data();
    void closingDisconnects();
    void wholeSessionAgainstTheModule();
};

void TestCameraDialog::formAndStates()
{
    CameraProfile camera;
    camera.silentOnConnect = true;
    CameraRig rig(camera);
    QVERIFY(rig.opened);
    CameraDialog dialog(&rig.controller);
    QCOMPARE(dialog.size(), QSize(600, 612));
    QCOMPARE(dialog.windowTitle(), "Camera Online Tool");
    QVERIFY(dialog.isModal());
    auto *combo = dialog.findChild<QComboBox *>("cmbBindModel");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(1), "Air3S");
    auto *status = dialog.findChild<QLabel *>("lblStatus");
    QCOMPARE(status->text(), "Disconnected");
    QCOMPARE(status->styleSheet(), "color: red");

    dialog.findChild<QPushButton *>("btnConnect")->click();
    QCOMPARE(status->text(), "Connecting...");
    QCOMPARE(status->styleSheet(), "color: orange");
    // Disconnect is offered only once the module is linked.
    QCOMPARE(dialog.findChild<QPushButton *>("btnConnect")->text(), "Connect");

    QVERIFY(fireTimer(rig.timer("connectTimer"), CameraController::ConnectTimeoutMs));
    QCOMPARE(status->text(), "Connect timeout");
    QCOMPARE(status->styleSheet(), "color: red");
    QCOMPARE(dialog.findChild<QPushButton *>("btnConnect")->text(), "Connect");
    QVERIFY(dialog.findChild<QTextEdit *>("txtLog")->toPlainText().endsWith(
        "Connect timeout, please try again"));

    emit rig.service.cameraConnectResponse("Camera connect:ok");
    QCOMPARE(status->text(), "Connected");
    QCOMPARE(status->styleSheet(), "color: green");
    QCOMPARE(dialog.findChild<QPushButton *>("btnConnect")->text(), "Disconnect");
}

void TestCameraDialog::serialNumberWhileTyping_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");

    QTest::newRow("valid") << "6KBFLBQ0A320HR" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("13 characters") << "6KBFLBQ0A320H" << "Please enter 14 characters";
    QTest::newRow("lower case") << "6kbflbq0a320hr" << "Lowercase not allowed";
    QTest::newRow("O for 0") << "6KBFLBQOA320HR" << "Invalid chars";
}

void TestCameraDialog::serialNumberWhileTyping()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    CameraRig rig;
    CameraDialog dialog(&rig.controller);
    auto *edit = dialog.findChild<QLineEdit *>("txtCamSNEdit");
    edit->setText("x"); // a message to clear
    edit->setText(typed);
    QCOMPARE(dialog.findChild<QLabel *>("lblCamSNError")->text(), message);
}

void TestCameraDialog::testInterpretation_data()
{
    QTest::addColumn<CameraTestData>("data");
    QTest::addColumn<QStringList>("redLines");   // red bold lines before the last
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("fields"); // type, camera sn, module, bind model

    const QStringList stored{"K715-CAM", "6KBFLBQ0A320HR", "Communication OK", "Air3S"};
    CameraTestData blank = testData(1, 1, 1, 0, 1);
    blank.bindName.clear();

    QTest::newRow("all well") << testData(1, 1) << QStringList() << "green: Test complete"
                              << QStringList() << stored;
    QTest::newRow("not genuine")
        << testData(2, 1) << QStringList() << "red bold: Test complete :Unofficial genuine flex cable"
        << QStringList{"Warning: " + NotGenuine} << stored;
    QTest::newRow("not genuine comes first")
        << testData(2, 0) << QStringList() << "red bold: Test complete :Unofficial genuine flex cable"
        << QStringList{"Warning: " + NotGenuine} << stored;
    QTest::newRow("no cable")
        << testData(1, 0) << QStringList{"No cable detected"}
        << "red bold: Test complete :No cable detected"
        << QStringList{"Warning: No cable detected"} << stored;
    QTest::newRow("two cables, large current")
        << testData(1, 255, 2) << QStringList{"Please connect a single cable"}
        << "red bold: Test complete :Please connect a single cable + Large current!"
        << QStringList{"Warning: Please connect a single cable"} << stored;
    QTest::newRow("large current alone")
        << testData(1, 1, 2) << QStringList() << "red bold: Test complete : + Large current!"
        << QStringList() << stored;
    QTest::newRow("incomplete data")
        << testData(1, 1, 1, 2) << QStringList() << "green: Test complete" << QStringList()
        << QStringList{"K715-CAM", "Incomplete data", "Communication OK", "Air3S"};
    QTest::newRow("nothing stored, module silent")
        << blank << QStringList() << "green: Test complete" << QStringList()
        << QStringList{"K715-CAM", "Null data", "Not detected", "-"};
}

void TestCameraDialog::testInterpretation()
{
    QFETCH(CameraTestData, data);
    QFETCH(QStringList, redLines);
    QFETCH(QString, last);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, fields);

    CameraProfile camera;
    camera.testData = data;
    DialogRig d(camera);
    QVERIFY(d.linked);
    QVERIFY(d.runTest());
    QTRY_COMPARE(d.boxTexts(), boxes);
    QCOMPARE(d.lastLog(), last);
    QStringList red;
    const QList<LogLine> log = d.log();
    for (int i = 0; i + 1 < log.size(); ++i) {
        if (log.at(i).look == "red bold")
            red << log.at(i).text;
    }
    QCOMPARE(red, redLines);
    QCOMPARE(QStringList({d.text("txtType"), d.text("txtCamSN"), d.text("txtIicSta"),
                          d.text("txtBindModelResult")}),
             fields);
    QCOMPARE(d.text("lblStatus"), "Connected");
}

// Test data the dialog cannot read changes only the status and the last line.
void TestCameraDialog::resultWithoutRecordKeepsTheLastOne()
{
    DialogRig d;
    QVERIFY(d.linked);
    QVERIFY(d.runTest());
    CameraProfile camera = d.rig.device.profile().camera;
    camera.testPlaintext = "not the module's JSON";
    camera.testData.make = 2;
    d.rig.setCamera(camera);
    QVERIFY(d.runTest());
    QCOMPARE(d.lastLog(), "green: Test complete");
    QCOMPARE(d.text("txtCamSN"), "Null data");
    QVERIFY(d.boxes.seen.isEmpty());
}

void TestCameraDialog::write_data()
{
    QTest::addColumn<CameraTestData>("data");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("bindIndex");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("snError");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("last");

    const QString sn = "6KBFLBQ0A320HR";
    QTest::newRow("written") << testData(1, 1) << sn << 1 << "11" << QStringList() << ""
                             << true << "green: Write success (msg:11)";
    QTest::newRow("written, padded serial sent as typed")
        << testData(1, 1) << " " + sn << 0 << "11" << QStringList() << "" << true
        << "green: Write success (msg:11)";
    QTest::newRow("module answers 1") << testData(1, 1) << sn << 1 << "1" << QStringList() << ""
                                      << true << "red bold: Write failure (msg:1)";
    QTest::newRow("module answers 110") << testData(1, 1) << sn << 1 << "110" << QStringList()
                                        << "" << true << "red bold: Write failure (msg:110)";
    QTest::newRow("not genuine: refused, and the test shows no box of its own")
        << testData(2, 1) << sn << 1 << "11" << QStringList{"Warning: " + NotGenuine} << ""
        << false << "red bold: Test complete : + Large current!";
    QTest::newRow("not an official cable")
        << testData(3, 1) << sn << 1 << "11" << QStringList{"Warning: Official cable not detected"}
        << "" << false << "green: Test complete";
    QTest::newRow("no cable")
        << testData(1, 0) << sn << 1 << "11"
        << QStringList{"Warning: Please connect the cable correctly"} << "" << false
        << "green: Test complete";
    QTest::newRow("two cables")
        << testData(1, 255) << sn << 1 << "11"
        << QStringList{"Warning: Please connect the cable correctly"} << "" << false
        << "green: Test complete";
    QTest::newRow("no serial number") << testData(1, 1) << "" << 1 << "11" << QStringList()
                                      << "Please enter camera SN" << false << "green: Test complete";
    QTest::newRow("lower-case serial number")
        << testData(1, 1) << sn.toLower() << 1 << "11" << QStringList() << "Lowercase not allowed"
        << false << "green: Test complete";
    // Index 2: a model name too long for the module's record, as a future
    // list might hold.
    QTest::newRow("record too small for the command")
        << testData(1, 1) << sn << 2 << "11" << QStringList{"Error: Encryption failed"} << ""
        << false << "green: Test complete";
    QTest::newRow("no bind model") << testData(1, 1) << sn << -1 << "11"
                                   << QStringList{"Warning: Please select a bind model"} << ""
                                   << false << "green: Test complete";
}

void TestCameraDialog::write()
{
    QFETCH(CameraTestData, data);
    QFETCH(QString, serial);
    QFETCH(int, bindIndex);
    QFETCH(QString, reply);
    QFETCH(QStringList, boxes);
    QFETCH(QString, snError);
    QFETCH(bool, written);
    QFETCH(QString, last);

    CameraProfile camera;
    camera.testData = data;
    if (data.make == 2)
        camera.testData.currentSta = 2;
    camera.writeOkMessage = reply;
    DialogRig d(camera);
    QVERIFY(d.linked);
    d.widget<QLineEdit>("txtCamSNEdit")->setText(serial);
    d.widget<QComboBox>("cmbBindModel")->addItem(QString(56, 'M'));
    d.widget<QComboBox>("cmbBindModel")->setCurrentIndex(bindIndex);

    d.click("btnAct");
    if (written) {
        QTRY_VERIFY(d.lastLog().contains("Write"));
        QCOMPARE(d.rig.device.cameraWrites().size(), 1);
        QCOMPARE(d.rig.device.cameraWrites().first().serial, serial);
        QCOMPARE(d.rig.device.cameraWrites().first().bindModel,
                 d.widget<QComboBox>("cmbBindModel")->currentText());
    } else {
        // A write, were one sent, reaches the module ahead of the probe.
        QVERIFY(probe::toDevice(d.rig.serial, d.rig.device));
        QVERIFY(d.rig.device.cameraWrites().isEmpty());
    }
    QCOMPARE(d.boxTexts(), boxes);
    // Every refusal here is a warning, "Encryption failed" too.
    for (const SeenBox &box : std::as_const(d.boxes.seen))
        QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(d.text("lblCamSNError"), snError);
    QCOMPARE(d.lastLog(), last);
    QCOMPARE(d.text("lblStatus"), "Connected");
}

// A serial number written before to another device is asked about, No by
// default, and the answer is on the record; the same device again is not.
void TestCameraDialog::serialNumberGoesAgainOnlyOnTheOperatorsWord_data()
{
    QTest::addColumn<QString>("earlierCpuId"); // empty: no earlier write
    QTest::addColumn<bool>("usableRecord");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("box"); // the title; empty: no question
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("reason");

    const QString asked = "Written before on 2026-11-30T08:00:00Z at bench-9 to CPU ID %1; ";
    QTest::newRow("first write") << "" << true << false << "" << "done" << "";
    QTest::newRow("the same device again") << "device" << true << false << "" << "done" << "";
    QTest::newRow("another device, no") << "0A0B0C" << true << false
                                        << "Serial number already written" << "declined"
                                        << asked.arg("0A0B0C") + "the operator said no";
    QTest::newRow("another device, yes") << "0A0B0C" << true << true
                                         << "Serial number already written" << "done"
                                         << asked.arg("0A0B0C") + "the operator said yes";
    QTest::newRow("no record to ask, no") << "" << false << false << "Serial number not checked"
                                          << "" << "";
}

void TestCameraDialog::serialNumberGoesAgainOnlyOnTheOperatorsWord()
{
    QFETCH(QString, earlierCpuId);
    QFETCH(bool, usableRecord);
    QFETCH(bool, yes);
    QFETCH(QString, box);

    QTemporaryDir dir;
    // A folder where the file should be makes a record that keeps nothing.
    const QString path = dir.filePath("record.sqlite");
    if (!usableRecord)
        QVERIFY(QDir().mkpath(path));
    OperationRecord record({path, QString(), "bench-1"});
    DialogRig d(CameraProfile{});
    QVERIFY(d.linked);
    OperationRecorder recorder(&record, &d.rig.service);
    recorder.watch(&d.rig.controller);
    d.dialog.setRecorder(&recorder);
    QSignalSpy cpuId(&d.rig.service, &DeviceService::cpuIdReceived);
    d.rig.service.requestCpuId();
    QVERIFY(cpuId.wait(3000));
    const QString deviceCpuId = QString::fromLatin1(d.rig.device.profile().cpuId.toHex().toUpper());
    const QString sn = "6KBFLBQ0A320HR";
    if (!earlierCpuId.isEmpty()) {
        record::Entry earlier;
        earlier.time = QDateTime(QDate(2026, 11, 30), QTime(8, 0), Qt::UTC);
        earlier.station = "bench-9";
        earlier.operation = record::Operation::CameraWrite;
        earlier.cpuId = earlierCpuId == "device" ? deviceCpuId : earlierCpuId;
        earlier.cameraSerial = sn;
        earlier.verdict = record::verdict::kDone;
        QVERIFY(record.add(earlier));
    }

    d.boxes.answers() = {yes ? QMessageBox::Yes : QMessageBox::No};
    d.widget<QLineEdit>("txtCamSNEdit")->setText(sn);
    d.widget<QComboBox>("cmbBindModel")->setCurrentIndex(1);
    d.click("btnAct");
    const bool written = box.isEmpty() || yes;
    if (written)
        QTRY_VERIFY(d.lastLog().contains("Write success"));
    else
        QVERIFY(probe::toDevice(d.rig.serial, d.rig.device));
    QCOMPARE(d.rig.device.cameraWrites().size(), written ? 1 : 0);
    QCOMPARE(d.boxes.seen.isEmpty() ? QString() : d.boxes.seen.first().title, box);
    if (!box.isEmpty()) {
        QCOMPARE(d.boxes.seen.first().defaultButton, QMessageBox::No);
        QVERIFY(d.boxes.seen.first().text.contains(sn));
    }
    if (!usableRecord)
        return;
    const QList<record::Entry> entries = record.entries({QDate(), sn});
    const record::Entry &last = entries.last();
    QCOMPARE(entries.size(), earlierCpuId.isEmpty() ? 1 : 2);
    QCOMPARE(last.cpuId, deviceCpuId);
    QCOMPARE(last.bindModel, d.widget<QComboBox>("cmbBindModel")->currentText());
    QTEST(last.verdict, "verdict");
    QTEST(last.reason, "reason");
}

// A test or a write the module never answers ends after five seconds,
// with the status back to the link's and a box saying what to do; a write
// is never sent on a pre-write test that went unanswered.
void TestCameraDialog::unansweredRequestsEnd_data()
{
    QTest::addColumn<QString>("silence");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("writes");

    QTest::newRow("test") << "test" << "btnTest" << "Testing..."
                          << "Warning: Test timeout, please retry" << 0;
    QTest::newRow("the write's own test") << "test" << "btnAct" << "Testing..."
                                          << "Warning: Test timeout, please retry" << 0;
    QTest::newRow("write") << "write" << "btnAct" << "Writing..."
                           << "Warning: Write timeout, please retry" << 1;
}

void TestCameraDialog::unansweredRequestsEnd()
{
    QFETCH(QString, silence);
    QFETCH(QString, button);
    QFETCH(QString, waiting);
    QFETCH(QString, box);
    QFETCH(int, writes);

    CameraProfile camera;
    QVERIFY(camera.setSilence(silence));
    DialogRig d(camera);
    QVERIFY(d.linked);
    d.widget<QLineEdit>("txtCamSNEdit")->setText("6KBFLBQ0A320HR");
    QTimer *reply = d.rig.timer("replyTimer");
    // The write's own test waits inside the click, a write after it: the
    // time-out comes once the request has reached the silent module.
    bool fired = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &d.dialog, [&] {
        if (fired || d.text("lblStatus") != waiting || !reply->isActive())
            return;
        fired = true;
        QVERIFY(probe::toDevice(d.rig.serial, d.rig.device));
        QVERIFY(fireTimer(reply, CameraController::ReplyTimeoutMs));
    });
    watch.start(5);
    d.click(button.toLatin1().constData());
    QTRY_VERIFY(fired);
    QCOMPARE(CameraController::ReplyTimeoutMs, 5000);
    QTRY_COMPARE(d.boxTexts(), QStringList{box});
    QCOMPARE(d.text("lblStatus"), "Connected");
    QCOMPARE(d.lastLog(), "red bold: " + box.section(": ", 1));
    QVERIFY(!reply->isActive());
    QCOMPARE(d.rig.device.cameraWrites().size(), writes);
}

// Save writes exactly what the module sent; Open brings its serial number
// and bind model back into the write fields.
void TestCameraDialog::saveAndOpen()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("module.bin");
    QStringList asked;
    modal::setFileChooser([&](modal::FileMode mode, const QString &caption, const QString &filter) {
        asked << QString("%1|%2|%3").arg(mode == modal::FileMode::Save ? "save" : "open", caption, filter);
        return path;
    });

    CameraProfile camera;
    camera.testData = testData(1, 1);
    DialogRig d(camera);
    QVERIFY(d.linked);
    d.click("btnSaveData");
    QCOMPARE(d.boxTexts(), QStringList{"Warning: No test data to save"});
    QVERIFY(asked.isEmpty());

    QSignalSpy results(&d.rig.controller, &CameraController::testResultReceived);
    QVERIFY(d.runTest());
    const QString datas = results.last().first().toJsonObject().value("datas").toString();
    d.click("btnSaveData");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), datas.toUtf8());
    QCOMPARE(d.boxes.seen.last().title, "Success");
    QCOMPARE(d.boxes.seen.last().text, "Data saved to file");

    CameraRig other;
    CameraDialog fresh(&other.controller);
    fresh.findChild<QComboBox *>("cmbBindModel")->setCurrentIndex(0);
    fresh.findChild<QPushButton *>("btnOpen")->click();
    QCOMPARE(fresh.findChild<QLineEdit *>("txtCamSNEdit")->text(), "6KBFLBQ0A320HR");
    QCOMPARE(fresh.findChild<QComboBox *>("cmbBindModel")->currentText(), "Air3S");
    QVERIFY(fresh.findChild<QTextEdit *>("txtLog")->toPlainText().endsWith("Loaded data from: " + path));
    QCOMPARE(asked, QStringList({"save|Save Test Data|Binary files (*.bin);;All Files (*.*)",
                                 "open|Open Test Data|Binary files (*.bin);;All Files (*.*)"}));

    // A place that cannot be written is reported, never taken for saved.
    modal::setFileChooser([&](modal::FileMode, const QString &, const QString &) {
        return dir.filePath("missing/module.bin");
    });
    d.click("btnSaveData");
    QCOMPARE(d.boxes.seen.last().title, "Error");
    QVERIFY(d.boxes.seen.last().text.startsWith("Cannot save file: "));
}

void TestCameraDialog::openRefusals_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("labelError");
    QTest::addColumn<QString>("lastLog");

    const QByteArray lower = simcipher::encryptBase64(
        esp32::kTextKey, R"({"camSN":"6KBFLBQ0A320HR","bind_name":"air3s"})");
    QTest::newRow("bind model in lower case")
        << lower << "" << "Error in file binding model. Please select manually"
        << "Loaded data from: ";
    QTest::newRow("not test data") << QByteArray("hello") << "Error: Data decryption failed" << ""
                                   << "";
    QTest::newRow("no such file") << QByteArray() << "Error: Cannot open file" << "" << "";
}

void TestCameraDialog::openRefusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, box);
    QFETCH(QString, labelError);
    QFETCH(QString, lastLog);

    QTemporaryDir dir;
    const QString path = dir.filePath("module.bin");
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content + "\r\n");
    }
    modal::setFileChooser([&](modal::FileMode, const QString &, const QString &) { return path; });
    CameraRig rig;
    CameraDialog dialog(&rig.controller);
    BoxAnswerer boxes;
    dialog.findChild<QPushButton *>("btnOpen")->click();
    QCOMPARE(boxes.seen.isEmpty() ? QString() : boxes.seen.first().title + ": " + boxes.seen.first().text, box);
    QCOMPARE(dialog.findChild<QLabel *>("lblBindModelError")->text(), labelError);
    const QString log = dialog.findChild<QTextEdit *>("txtLog")->toPlainText();
    if (lastLog.isEmpty()) {
        QVERIFY(log.isEmpty());
    } else {
        QCOMPARE(dialog.findChild<QComboBox *>("cmbBindModel")->currentIndex(), -1);
        QVERIFY(log.contains("Warning: bind model 'air3s' not in list, please select manually"));
        QVERIFY(log.section('\n', -1).contains(lastLog + path));
    }
}

void TestCameraDialog::extract_data()
{
    QTest::addColumn<QJsonObject>("result"); // empty: no test yet
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("bindIndex");
    QTest::addColumn<QString>("serial");

    const auto decrypted = [](const QString &bind) {
        return QJsonObject{{"msg", "Test ok"},
                           {"decrypted", QJsonObject{{"make", 1},
                                                     {"detID", 1},
                                                     {"camSN", " 6KBFLBQ0A320HR "},
                                                     {"bind_name", bind}}}};
    };
    QTest::newRow("Air3S, not Air3") << decrypted("Air3S") << "" << 1 << "6KBFLBQ0A320HR";
    QTest::newRow("lower case") << decrypted("air3s") << "" << 1 << "6KBFLBQ0A320HR";
    QTest::newRow("Air3") << decrypted("Air3") << "" << 0 << "6KBFLBQ0A320HR";
    QTest::newRow("unknown model") << decrypted("Mini4") << "" << -1 << "6KBFLBQ0A320HR";
    QTest::newRow("no test yet") << QJsonObject() << "Warning: No test data to extract" << 0 << "";
    QTest::newRow("nothing decrypted") << QJsonObject{{"msg", "Test ok"}}
                                       << "Warning: No decrypted data in test result" << 0 << "";
    QTest::newRow("decrypted text") << QJsonObject{{"msg", "Test ok"}, {"decrypted", "x"}}
                                    << "Warning: Invalid test result format" << 0 << "";
}

void TestCameraDialog::extract()
{
    QFETCH(QJsonObject, result);
    QFETCH(QString, box);
    QFETCH(int, bindIndex);
    QFETCH(QString, serial);

    CameraRig rig;
    CameraDialog dialog(&rig.controller);
    BoxAnswerer boxes;
    if (!result.isEmpty())
        emit rig.controller.testResultReceived(result);
    dialog.findChild<QPushButton *>("btnExtract")->click();
    QCOMPARE(boxes.seen.isEmpty() ? QString() : boxes.seen.first().title + ": " + boxes.seen.first().text, box);
    QCOMPARE(dialog.findChild<QComboBox *>("cmbBindModel")->currentIndex(), bindIndex);
    QCOMPARE(dialog.findChild<QLineEdit *>("txtCamSNEdit")->text(), serial);
    const QString error = dialog.findChild<QLabel *>("lblBindModelError")->text();
    QCOMPARE(error.isEmpty(), bindIndex >= 0);
    if (box.isEmpty())
        QVERIFY(dialog.findChild<QTextEdit *>("txtLog")->toPlainText().endsWith(
            "Test data extracted to write fields"));
}

void TestCameraDialog::closingDisconnects_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("close") << false;
    QTest::newRow("Escape") << true;
}

void TestCameraDialog::closingDisconnects()
{
    QFETCH(bool, escape);
    DialogRig d;
    QVERIFY(d.linked);
    d.rig.device.clearReceived();
    QSignalSpy finished(&d.dialog, &QDialog::finished);
    d.dialog.show();
    if (escape)
        QTest::keyClick(&d.dialog, Qt::Key_Escape);
    else
        d.dialog.close();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!d.dialog.isVisible());
    QVERIFY(!d.rig.controller.isOnline());
    QTRY_VERIFY(!d.rig.device.isCameraLinked());
    QCOMPARE(d.rig.device.received(), esp32::cameraLinkRequest(false));
}

// The operator's way through, button by button, against the module.
void TestCameraDialog::wholeSessionAgainstTheModule()
{
    CameraRig rig;
    QVERIFY(rig.opened);
    CameraDialog dialog(&rig.controller);
    BoxAnswerer boxes;
    auto *status = dialog.findChild<QLabel *>("lblStatus");
    const auto click = [&](const char *name) { dialog.findChild<QPushButton *>(name)->click(); };
    const auto logText = [&] { return dialog.findChild<QTextEdit *>("txtLog")->toPlainText(); };

    click("btnConnect");
    QTRY_COMPARE(status->text(), "Connected");
    click("btnTest");
    QCOMPARE(status->text(), "Testing...");
    QTRY_VERIFY(logText().endsWith("Test complete"));
    QCOMPARE(dialog.findChild<QLineEdit *>("txtCamSN")->text(), "Null data");

    dialog.findChild<QLineEdit *>("txtCamSNEdit")->setText("6KBFLBQ0A320HR");
    dialog.findChild<QComboBox *>("cmbBindModel")->setCurrentIndex(1);
    click("btnAct");
    QTRY_VERIFY(logText().endsWith("Write success (msg:11)"));
    QCOMPARE(status->text(), "Connected");

    click("btnTest");
    QTRY_COMPARE(dialog.findChild<QLineEdit *>("txtCamSN")->text(), "6KBFLBQ0A320HR");
    QCOMPARE(dialog.findChild<QLineEdit *>("txtBindModelResult")->text(), "Air3S");
    click("btnConnect");
    QCOMPARE(status->text(), "Disconnected");
    QTRY_VERIFY(!rig.device.isCameraLinked());
    QVERIFY(boxes.seen.isEmpty());
}

QTEST_MAIN(TestCameraDialog)
#include "tst_cameradialog.moc"
