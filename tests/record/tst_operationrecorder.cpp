/*
 * Runs the camera and WiFi controllers on their rigs while an OperationRecorder watches them. For
 * each way an operation can end, it checks the single entry left in a fresh SQLite record: its
 * verdict, its reason and the device it names. The recorder is built and set to watch before the
 * operation starts, so it sees the operation from the beginning. A declined camera write is
 * recorded directly, without touching the device. After each operation ends, the test makes later
 * events happen and checks that the entry count does not grow.
 */
#include "../camera/camerarig.h"
#include "../wifi/wifirig.h"
#include "core/record/operationrecord.h"
#include "core/record/operationrecorder.h"
#include "firetimer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace record;

// Each camera write and WiFi station, however it ends, becomes one entry
// naming the device it was made on.
class TestOperationRecorder : public QObject
{
    Q_OBJECT

private slots:
    void cameraWrites_data();
    void cameraWrites();
    void declinedWrite();
    void wifiStations_data();
    void wifiStations();

private:
    QTemporaryDir m_temp;
    int m_files = 0;
    // m_files counts up, so every call, and so every data row, gets a new file (r1, r2, ...) and
    // no row sees another's entries.
    OperationRecord::Place place() { return {m_temp.filePath(QString("r%1.sqlite").arg(++m_files)), {}, "bench-1"}; }
};

void TestOperationRecorder::cameraWrites_data()
{
    // ending picks how the write ends; verdict and reason are what the entry must then hold.
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("reason");

    QTest::newRow("written") << "answer" << "done" << "";
    QTest::newRow("refused") << "refuse" << "failed" << "The module answered 10";
    QTest::newRow("silent") << "silence" << "failed" << "The module did not answer within 5 s";
    QTest::newRow("device lost") << "unplug" << "failed"
                                 << "The link to the module ended before it answered";
    QTest::newRow("link closed by the operator")
        << "disconnect" << "failed" << "The link to the module ended before it answered";
}

void TestOperationRecorder::cameraWrites()
{
    QFETCH(QString, ending);
    CameraProfile camera;
    // "refuse" makes the module fail the write. Every ending but "answer" and "refuse" keeps it
    // silent, so the write is still pending when the timer fires, the device is unplugged or the
    // operator disconnects.
    camera.failWrites = ending == "refuse";
    camera.silentOnWrite = ending != "answer" && ending != "refuse";
    CameraRig rig(camera);
    QVERIFY(rig.opened);
    OperationRecord record(place());
    OperationRecorder recorder(&record, &rig.service);
    recorder.watch(&rig.controller);
    // A failed add would be signalled here, and no row expects one.
    QSignalSpy failures(&recorder, &OperationRecorder::recordFailed);

    // The CPU id is received before the write starts. The entry's cpuId must equal the profile's
    // id in upper-case hex.
    QSignalSpy cpuId(&rig.service, &DeviceService::cpuIdReceived);
    rig.service.requestCpuId();
    QVERIFY(cpuId.wait(3000));
    QVERIFY(rig.linkCamera());
    QSignalSpy ended(&rig.controller, &CameraController::writeEnded);
    QVERIFY(rig.controller.act("SN-0042", "K715"));
    if (ending == "silence")
        QVERIFY(fireTimer(rig.timer("replyTimer"), CameraController::ReplyTimeoutMs));
    else if (ending == "unplug")
        rig.device.unplug();
    else if (ending == "disconnect")
        rig.controller.disconnectCamera();
    // QTRY_COMPARE runs the event loop until writeEnded has come once, whichever ending caused it.
    QTRY_COMPARE(ended.size(), 1);

    const QList<Entry> entries = record.entries({});
    QCOMPARE(entries.size(), 1);
    const Entry &entry = entries.first();
    QCOMPARE(entry.operation, Operation::CameraWrite);
    QCOMPARE(entry.usbSerial, rig.device.usbSerialNumber());
    QCOMPARE(entry.cpuId, QString::fromLatin1(rig.device.profile().cpuId.toHex().toUpper()));
    QCOMPARE(entry.cameraSerial, "SN-0042");
    QCOMPARE(entry.bindModel, "K715");
    QTEST(entry.verdict, "verdict");
    QTEST(entry.reason, "reason");
    QVERIFY(failures.isEmpty());
    // One write, one entry: nothing later adds to it.
    if (rig.serial.isOpen())
        rig.controller.disconnectCamera();
    QCOMPARE(record.entries({}).size(), 1);
}

void TestOperationRecorder::declinedWrite()
{
    CameraRig rig;
    QVERIFY(rig.opened);
    OperationRecord record(place());
    OperationRecorder recorder(&record, &rig.service);
    // Nothing is sent to the device for a declined write: the command log stays empty. The entry
    // takes the given reason and the USB serial of the device the service is on.
    recorder.recordDeclinedWrite("SN-7", "K715", "Written to 0A0B on bench-2");
    const QList<Entry> entries = record.entries({});
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().verdict, verdict::kDeclined);
    QCOMPARE(entries.first().reason, "Written to 0A0B on bench-2");
    QCOMPARE(entries.first().usbSerial, rig.device.usbSerialNumber());
    QVERIFY(rig.device.commandLog().isEmpty());
}

void TestOperationRecorder::wifiStations_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("reason");

    // ending picks how the station attempt ends; verdict and reason are what the entry must then
    // hold.
    QTest::newRow("joined") << "joined" << "done" << "";
    QTest::newRow("joined another") << "other" << "failed" << "The module joined Elsewhere instead";
    QTest::newRow("could not join") << "failed" << "failed"
                                    << "The module could not join the network";
    QTest::newRow("refused") << "refused" << "failed"
                             << "The WiFi module refused a request or did not answer";
    QTest::newRow("turned off") << "off" << "failed"
                                << "WiFi was turned off before the module joined";
    QTest::newRow("tool closed") << "closed" << "failed"
                                 << "The WiFi tool was closed before the module joined";
    QTest::newRow("device lost") << "lost" << "failed"
                                 << "The link to the device ended before the module joined";
    QTest::newRow("another station") << "again" << "failed"
                                     << "Another network was sent before the module joined";
}

void TestOperationRecorder::wifiStations()
{
    QFETCH(QString, ending);
    WifiRig rig;
    QVERIFY(rig.opened);
    OperationRecord record(place());
    OperationRecorder recorder(&record, &rig.service);
    recorder.watch(&rig.controller);

    // A station for "Workshop" begins here. Each ending then emits one of the manager's signals or
    // acts on the controller or the port.
    QVERIFY(rig.controller.connectToWifi("Workshop", "k715-service"));
    if (ending == "joined")
        emit rig.manager->wifiConnected("Workshop", "10.0.0.7");
    else if (ending == "other")
        emit rig.manager->wifiConnected("Elsewhere", "10.0.0.7");
    else if (ending == "failed")
        emit rig.manager->wifiConnectFailed();
    else if (ending == "refused")
        emit rig.manager->wifiRequestFailed();
    else if (ending == "off")
        rig.controller.closeWifi();
    else if (ending == "closed")
        rig.controller.endWorkflows();
    else if (ending == "lost")
        rig.serial.closePort();
    else if (ending == "again")
        QVERIFY(rig.controller.connectToWifi("Workshop-2", "k715-service"));

    const QList<Entry> entries = record.entries({});
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().operation, Operation::WifiStation);
    // The entry keeps the network that was asked for, even when the module joined "Elsewhere".
    QCOMPARE(entries.first().ssid, "Workshop");
    QTEST(entries.first().verdict, "verdict");
    QTEST(entries.first().reason, "reason");
    // The station ended once: a later word of the module adds nothing for
    // it (after "again", the second station ends there).
    emit rig.manager->wifiConnected("Workshop", "10.0.0.7");
    QCOMPARE(record.entries({}).size(), ending == "again" ? 2 : 1);
}

QTEST_GUILESS_MAIN(TestOperationRecorder)
#include "tst_operationrecorder.moc"
