// The simulated camera module behind the ESP32: its link, its test reply
// (the record scrambled and enciphered as the module sends it), writes, its
// silence knobs, and the same over the wire and from the standalone tool.

#include "cameramodule.h"
#include "core/crypto/aes.h"
#include "core/crypto/checksum.h"
#include "core/crypto/scrambler.h"
#include "core/esp32/esp32frames.h"
#include "devicesimulator.h"
#include "simtesthelpers.h"
#include "simulatedports.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

// Tests the simulated camera module that sits behind the ESP32 firmware: linking and unlinking,
// the enciphered test reply, decoding and storing write records, the three silence knobs, and
// setting test data from text. Most tests build an ApplicationFirmware from a DeviceProfile whose
// camera part is the row's CameraProfile, feed it ESP32 frames and collect the reply bytes of each
// Exchange. Other tests call CameraModule directly. The last two repeat the checks through a
// serial port from DeviceSimulator and through the standalone tool started with QProcess, reading
// the test reply with the same AES key and Base64 the application uses. Q_DECLARE_METATYPE lets
// CameraProfile be a data-driven test column.
Q_DECLARE_METATYPE(CameraProfile)

char *toString(const CameraWrite &write)
{
    // Lets QCOMPARE print a CameraWrite on mismatch as serial|bind|accepted or refused, for
    // example "6KBFLBQ0A320HR|Air3S|accepted". QtTest frees the returned string.
    return QTest::toString(QStringLiteral("%1|%2|%3")
                               .arg(write.serial, write.bindModel,
                                    write.accepted ? QStringLiteral("accepted")
                                                   : QStringLiteral("refused")));
}

namespace {

// Milliseconds allowed for each wait on the tool process or the port before a check fails.
constexpr int Timeout = 5000;

// The camera write payload as the application builds it: two random bytes,
// the JSON text, 00, a random byte; scrambled, then Base64.
QByteArray scrambledRecord(const QByteArray &json, int table = 1, char afterJson = '\0')
{
    // The three bytes around the JSON are fixed, so a record built twice from the same JSON and
    // table comes out the same.
    QByteArray plain;
    // afterJson takes the place of the 00 terminator, so a row can pass 'x' to build a record with
    // no 00 after the JSON.
    plain.append(char(0x5a)).append(char(0xc3)).append(json).append(afterJson).append(char(0x7e));
    // The output buffer is kScrambleOverhead bytes longer than the input. The last byte is the one
    // the "check byte altered" row flips.
    QByteArray record(plain.size() + kScrambleOverhead, '\0');
    if (scrambleEncode(reinterpret_cast<const quint8 *>(plain.constData()),
                       reinterpret_cast<quint8 *>(record.data()), int(plain.size()), table)
        != 0) {
        // A scrambler error gives an empty record. Its Base64 is also empty, so that row would
        // fail rather than pass by chance.
        return {};
    }
    return record;
}

QByteArray writeJson(const QString &serial, const QString &bind)
{
    // QJsonObject keeps its keys sorted, so the compact text is
    // {"bind_name":"Air3S","camSN":"6KBFLBQ0A320HR"} whatever order the initializer lists them in.
    return QJsonDocument(QJsonObject{{"camSN", serial}, {"bind_name", bind}})
        .toJson(QJsonDocument::Compact);
}

QByteArray writePayload(const QString &serial, const QString &bind)
{
    // Scrambled with the default table 1 and the 00 terminator, then Base64: the payload that
    // decodeWrite is expected to accept.
    return scrambledRecord(writeJson(serial, bind)).toBase64();
}

// What a camera test reply carries, read with the application's decryption.
bool readTestReply(const QByteArray &reply, QString &msg, QByteArray &plain)
{
    // The reply must be one JSON object ending in CR LF, with "msg" as its first key. The prefix
    // check rejects an empty reply or any other text before parsing.
    if (!reply.startsWith("{\"msg\":") || !reply.endsWith("}\r\n"))
        return false;
    // chopped(2) drops the CR LF. "datas" is a Base64 string enciphered with esp32::kTextKey.
    const QJsonObject object = QJsonDocument::fromJson(reply.chopped(2)).object();
    msg = object.value("msg").toString();
    plain = aesDecryptBase64(esp32::kTextKey, object.value("datas").toString());
    // An empty result means decryption failed or "datas" was missing, so the reply counts as
    // unreadable.
    return !plain.isEmpty();
}

QJsonObject defaultTestData()
{
    // Test data a module reports with a default CameraProfile, keyed as the module writes it. The
    // serial and bind fields start empty and DataSta starts at 0 until a write is stored.
    return QJsonObject{
        {"boardID", 1},       {"detID", 1},      {"camType", 3},
        {"make", 1},          {"Ver", "V1.0.2"}, {"name", "K715-CAM"},
        {"have_BCMS", 0},
        {"fpcID", QJsonArray{7, 1, 5, 0, 2, 0, 9, 3, 1, 4, 0, 0, 6, 2, 8, 1, 0, 3, 5}},
        {"Current_sta", 1},   {"is_update", 0},  {"camSN", ""},
        {"bind_ecid", ""},    {"bind_name", ""}, {"Times", 0},
        {"iicSta", 0},        {"DataSta", 0},
    };
}

CameraProfile silentOn(bool connect, bool test, bool write)
{
    // Only the three silence flags are set. Everything else, including attached, stays at its
    // CameraProfile default.
    CameraProfile profile;
    profile.silentOnConnect = connect;
    profile.silentOnTest = test;
    profile.silentOnWrite = write;
    return profile;
}

// The default test data with some fields replaced.
QJsonObject testDataWith(const QJsonObject &changes)
{
    QJsonObject data = defaultTestData();
    // Each key in changes replaces the default or is added. An empty changes gives the defaults
    // unchanged.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        data[it.key()] = it.value();
    return data;
}

} // namespace

// Each slot with a _data twin is run once for every row that twin adds. Rows are named after the
// case they check.
class TestSimCamera : public QObject
{
    Q_OBJECT

private slots:
    void cameraLink_data();
    void cameraLink();
    void cameraTestReply_data();
    void cameraTestReply();
    void cameraWriteRecord_data();
    void cameraWriteRecord();
    void cameraWrite_data();
    void cameraWrite();
    void cameraSilence_data();
    void cameraSilence();
    void cameraSilenceParse_data();
    void cameraSilenceParse();
    void cameraTestDataSet_data();
    void cameraTestDataSet();
    void cameraOverTheWire();
    void standaloneToolCamera_data();
    void standaloneToolCamera();
};

void TestSimCamera::cameraLink_data()
{
    // profile configures the camera, requests are written to the firmware one after another,
    // replies is every reply byte joined in order, and linked is the state after the last request.
    QTest::addColumn<CameraProfile>("profile");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<bool>("linked");

    // cameraLinkRequest(true) is the connect request and false the disconnect request. Their bytes
    // come from the ESP32 frame code.
    const QByteArray connect = esp32::cameraLinkRequest(true);
    const QByteArray disconnect = esp32::cameraLinkRequest(false);
    CameraProfile custom;
    custom.connectReply = "Camera connect:success";
    custom.disconnectReply = "Camera disconnect:done";
    CameraProfile absent;
    // A detached camera still gets a connect reply, "Camera connect:fail", but never becomes
    // linked.
    absent.attached = false;

    QTest::newRow("connect") << CameraProfile() << QList<QByteArray>{connect}
                             << QByteArray("Camera connect:ok\r\n") << true;
    QTest::newRow("connect, disconnect")
        << CameraProfile() << QList<QByteArray>{connect, disconnect}
        << QByteArray("Camera connect:ok\r\nCamera disconnect:ok\r\n") << false;
    // A single write holding disconnect, connect and a word is split into three commands, each
    // answered in order. Disconnect before any connect is still answered "ok". The connect that
    // follows leaves the camera linked.
    QTest::newRow("both in one write, then a word")
        << CameraProfile() << QList<QByteArray>{disconnect + connect + "VK_identity"}
        << QByteArray("Camera disconnect:ok\r\nCamera connect:ok\r\nVK_User\r\n") << true;
    QTest::newRow("configured texts") << custom << QList<QByteArray>{connect, disconnect}
                                      << QByteArray("Camera connect:success\r\n"
                                                    "Camera disconnect:done\r\n")
                                      << false;
    QTest::newRow("no camera attached") << absent << QList<QByteArray>{connect}
                                        << QByteArray("Camera connect:fail\r\n") << false;
    // With silence on connect, neither link request gets a reply and the camera stays unlinked.
    // The VK_identity answer shows the bytes were consumed and parsing went on.
    QTest::newRow("ESP32 silent on connect")
        << silentOn(true, false, false) << QList<QByteArray>{connect, disconnect, "VK_identity"}
        << QByteArray("VK_User\r\n") << false;
    QTest::newRow("ESP32 silent on test and write, connect answered")
        << silentOn(false, true, true) << QList<QByteArray>{connect}
        << QByteArray("Camera connect:ok\r\n") << true;
    // An unrecognised link code gets no reply and links nothing. The word after it is still
    // answered, so the parser did not stall on it.
    QTest::newRow("unknown link code") << CameraProfile()
                                       << QList<QByteArray>{"JKhhKJJI\x03\x02", "VK_identity"}
                                       << QByteArray("VK_User\r\n") << false;
}

void TestSimCamera::cameraLink()
{
    QFETCH(CameraProfile, profile);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QByteArray, replies);
    QFETCH(bool, linked);

    DeviceProfile device;
    device.camera = profile;
    ApplicationFirmware firmware(device);
    QByteArray out;
    for (const QByteArray &request : requests) {
        // feed may return several exchanges for one write, for example the three in the "both in
        // one write" row.
        for (const Exchange &exchange : firmware.feed(request))
            out += exchange.reply.bytes;
    }
    QCOMPARE(out, replies);
    QCOMPARE(firmware.camera().isLinked(), linked);

    // reset must drop the link even when the row ended linked.
    firmware.reset();
    QVERIFY(!firmware.camera().isLinked());
}

void TestSimCamera::cameraTestReply_data()
{
    // msg is the text of the reply's "msg" key. plain is the decrypted "datas" payload, compared
    // byte for byte.
    QTest::addColumn<CameraProfile>("profile");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QByteArray>("plain");

    // Compact JSON with sorted keys, the same bytes the module is expected to encipher for a
    // structured profile.
    const auto json = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };

    QTest::newRow("blank module, genuine cable") << CameraProfile() << "Test ok"
                                                 << json(defaultTestData());

    CameraProfile faults;
    faults.testMessage = "Test done";
    // Each testData field written here shows up under its JSON key (make, detID, Current_sta,
    // iicSta) with the rest at their defaults.
    faults.testData.make = 2;
    faults.testData.detId = 255;
    faults.testData.currentSta = 2;
    faults.testData.iicSta = 1;
    QJsonObject faultsJson = defaultTestData();
    faultsJson["make"] = 2;
    faultsJson["detID"] = 255;
    faultsJson["Current_sta"] = 2;
    faultsJson["iicSta"] = 1;
    QTest::newRow("flex cable not genuine, two cables, large current, no bus")
        << faults << "Test done" << json(faultsJson);

    CameraProfile written;
    written.testData.camSn = "6KBFLBQ0A320HR";
    written.testData.bindName = "Air3S";
    written.testData.dataSta = 1;
    // fpcId replaces the whole default array, and the shorter {1, 2} comes out as a two-element
    // array.
    written.testData.fpcId = {1, 2};
    QJsonObject writtenJson = defaultTestData();
    writtenJson["camSN"] = "6KBFLBQ0A320HR";
    writtenJson["bind_name"] = "Air3S";
    writtenJson["DataSta"] = 1;
    writtenJson["fpcID"] = QJsonArray{1, 2};
    QTest::newRow("module with data") << written << "Test ok" << json(writtenJson);

    CameraProfile text;
    // testPlaintext takes the place of the structured data. The module enciphers it as given, even
    // when it is not JSON.
    text.testPlaintext = "flex=1;current=12";
    QTest::newRow("plaintext that is not JSON") << text << "Test ok"
                                                << QByteArray("flex=1;current=12");
    // 16 bytes exactly: a whole block of padding follows.
    CameraProfile block;
    block.testPlaintext = "0123456789abcdef";
    QTest::newRow("plaintext of one block") << block << "Test ok" << QByteArray("0123456789abcdef");
}

void TestSimCamera::cameraTestReply()
{
    QFETCH(CameraProfile, profile);
    QFETCH(QString, msg);
    QFETCH(QByteArray, plain);

    // CameraModule is used on its own here, without the firmware's frame parsing. The command is
    // built by hand.
    CameraModule camera(profile);
    DeviceCommand request;
    request.kind = DeviceCommand::Kind::CameraFrame;
    // Frame type 1 is the request this test expects to be answered with a test reply.
    request.frameType = 1;
    const QByteArray reply = camera.respond(request);

    QString gotMsg;
    QByteArray gotPlain;
    QVERIFY2(readTestReply(reply, gotMsg, gotPlain), reply.constData());
    QCOMPARE(gotMsg, msg);
    QCOMPARE(gotPlain, plain);

    // setProfile replaces the profile on an existing module. Once detached, the same request gets
    // no bytes at all.
    profile.attached = false;
    camera.setProfile(profile);
    QVERIFY(camera.respond(request).isEmpty());
}

void TestSimCamera::cameraWriteRecord_data()
{
    // payload is the write data as it would arrive in a camera data frame. serial and bind are
    // only checked when ok is true.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("bind");

    const QByteArray json = writeJson("6KBFLBQ0A320HR", "Air3S");
    QTest::newRow("as the application writes it") << writePayload("6KBFLBQ0A320HR", "Air3S")
                                                  << true << "6KBFLBQ0A320HR" << "Air3S";
    // Quotes, backslashes and non-ASCII text must come back exactly, so decoding has to use JSON
    // unescaping rather than raw byte slicing.
    QTest::newRow("unicode and escapes survive") << writePayload("序列\"1\\", "Air3") << true
                                                 << "序列\"1\\" << "Air3";
    // Empty strings still count as present string values, so the record is accepted.
    QTest::newRow("empty values are values") << writePayload("", "") << true << "" << "";
    // Scrambled with table 3 instead of table 1, the record has to be refused.
    QTest::newRow("scrambled with table 3") << scrambledRecord(json, 3).toBase64() << false << ""
                                            << "";
    QTest::newRow("check byte altered")
        << [&] {
               // Flipping the lowest bit of the last byte is enough to make the record fail.
               QByteArray record = scrambledRecord(json);
               record[record.size() - 1] = char(record.at(record.size() - 1) ^ 0x01);
               return record.toBase64();
           }()
        << false << "" << "";
    // One byte short of the scrambled size must be refused.
    QTest::newRow("record cut short") << scrambledRecord(json).chopped(1).toBase64() << false << ""
                                      << "";
    QTest::newRow("no 00 after the JSON") << scrambledRecord(json, 1, 'x').toBase64() << false << ""
                                          << "";
    // camSN must be present and a string. A missing key or a number is refused even when the JSON
    // parses.
    QTest::newRow("no serial") << scrambledRecord(R"({"bind_name":"Air3"})").toBase64() << false
                               << "" << "";
    QTest::newRow("serial a number")
        << scrambledRecord(R"({"bind_name":"Air3","camSN":12})").toBase64() << false << "" << "";
    QTest::newRow("not JSON") << scrambledRecord("bind_name=Air3").toBase64() << false << "" << "";
    // Unscrambled JSON is not valid Base64 of a scrambled record.
    QTest::newRow("plain JSON, not scrambled") << QByteArray(json) << false << "" << "";
    QTest::newRow("not Base64") << QByteArray("@@@@") << false << "" << "";
    // A null QByteArray, the only null payload among these rows.
    QTest::newRow("empty") << QByteArray() << false << "" << "";
}

void TestSimCamera::cameraWriteRecord()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, ok);
    QFETCH(QString, serial);
    QFETCH(QString, bind);

    // Guards the table: no row may expect a null payload to decode.
    QVERIFY(!payload.isNull() || !ok);
    // Preset values make sure a successful decode really writes both outputs. On failure they are
    // not checked.
    QString gotSerial = "unchanged";
    QString gotBind = "unchanged";
    // decodeWrite is static, so decoding needs no module or profile.
    QCOMPARE(CameraModule::decodeWrite(payload, gotSerial, gotBind), ok);
    if (ok) {
        QCOMPARE(gotSerial, serial);
        QCOMPARE(gotBind, bind);
    }
}

void TestSimCamera::cameraWrite_data()
{
    // writes is the module's log of write attempts after the one data frame. dataSta is -1 when no
    // test reply is expected afterwards.
    QTest::addColumn<CameraProfile>("profile");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<CameraWrite>>("writes");
    QTest::addColumn<int>("dataSta"); // as the next test reports it

    const QByteArray good = writePayload("6KBFLBQ0A320HR", "Air3S");
    CameraProfile refusing;
    refusing.failWrites = true;
    CameraProfile custom;
    custom.writeOkMessage = "OK";
    custom.writeFailMessage = "E7";
    CameraProfile absent;
    absent.attached = false;

    // "11" is the default success text and "10" the default refusal, as the rows show.
    QTest::newRow("stored") << CameraProfile() << good << QByteArray("{\"msg\":\"11\"}\r\n")
                            << QList<CameraWrite>{{"6KBFLBQ0A320HR", "Air3S", true}} << 1;
    QTest::newRow("refused by the knob") << refusing << good << QByteArray("{\"msg\":\"10\"}\r\n")
                                         << QList<CameraWrite>{{"6KBFLBQ0A320HR", "Air3S", false}}
                                         << 0;
    // That Base64 does not decode to a scrambled record. It is answered with the configured
    // failure text and logged with empty serial and bind as refused.
    QTest::newRow("bad record") << custom << QByteArray("bm90IGEgcmVjb3Jk")
                                << QByteArray("{\"msg\":\"E7\"}\r\n")
                                << QList<CameraWrite>{{"", "", false}} << 0;
    QTest::newRow("configured success text") << custom << good << QByteArray("{\"msg\":\"OK\"}\r\n")
                                             << QList<CameraWrite>{{"6KBFLBQ0A320HR", "Air3S", true}}
                                             << 1;
    // A detached camera neither answers nor logs the write. The test afterwards gets no reply
    // either, hence -1.
    QTest::newRow("no camera") << absent << good << QByteArray() << QList<CameraWrite>{} << -1;
    // Silence on write still logs the attempt, marked not accepted, so DataSta stays 0.
    QTest::newRow("silent on write: received, not stored")
        << silentOn(false, false, true) << good << QByteArray()
        << QList<CameraWrite>{{"6KBFLBQ0A320HR", "Air3S", false}} << 0;
    // Silence on test makes the following test request unanswered, so -1 even though the write was
    // stored.
    QTest::newRow("silent on connect and test, write answered")
        << silentOn(true, true, false) << good << QByteArray("{\"msg\":\"11\"}\r\n")
        << QList<CameraWrite>{{"6KBFLBQ0A320HR", "Air3S", true}} << -1;
}

void TestSimCamera::cameraWrite()
{
    QFETCH(CameraProfile, profile);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(QList<CameraWrite>, writes);
    QFETCH(int, dataSta);

    DeviceProfile device;
    device.camera = profile;
    ApplicationFirmware firmware(device);
    // Exactly one exchange is expected, even when its reply is empty.
    const QList<Exchange> out =
        firmware.feed(esp32::cameraFrame(esp32::CameraFrameType::Data, payload));
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.at(0).reply.bytes, reply);
    QCOMPARE(firmware.camera().writes(), writes);

    // A test request after the write shows whether the write changed the module's data.
    const QList<Exchange> test =
        firmware.feed(esp32::cameraFrame(esp32::CameraFrameType::TestRequest));
    // Stops here: the empty first reply is all that can be checked for these rows.
    if (dataSta < 0) {
        QVERIFY(test.at(0).reply.bytes.isEmpty());
        return;
    }
    QString msg;
    QByteArray plain;
    QVERIFY(readTestReply(test.at(0).reply.bytes, msg, plain));
    const QJsonObject data = QJsonDocument::fromJson(plain).object();
    QCOMPARE(data["DataSta"].toInt(), dataSta);
    // A stored write sets camSN and bind_name from the last write. Otherwise they stay empty, as
    // in defaultTestData.
    QCOMPARE(data["camSN"].toString(), dataSta == 1 ? writes.last().serial : QString());
    QCOMPARE(data["bind_name"].toString(), dataSta == 1 ? writes.last().bindModel : QString());
    // Stored in the module, so it survives a profile read back and set again.
    QCOMPARE(firmware.profile().camera.testData.dataSta, dataSta);
}

void TestSimCamera::cameraSilence_data()
{
    QTest::addColumn<CameraProfile>("profile");
    // The requests answered, in the order sent.
    QTest::addColumn<QStringList>("answered");
    QTest::addColumn<bool>("linked"); // between connect and disconnect
    QTest::addColumn<bool>("stored");

    // These are the strings describe() gives for each command. 88 is the Base64 length of the
    // write payload used below.
    const QString connect = "camera connect";
    const QString test = "camera test";
    const QString write = "camera data (88 bytes)";
    const QString disconnect = "camera disconnect";

    // Without silence every request is answered in order, and the write is stored.
    QTest::newRow("none") << CameraProfile() << QStringList{connect, test, write, disconnect}
                          << true << true;
    // Silent on connect: the test and write are still answered without a link, but there is no
    // disconnect reply.
    QTest::newRow("connect") << silentOn(true, false, false) << QStringList{test, write}
                             << false << true;
    QTest::newRow("test") << silentOn(false, true, false)
                          << QStringList{connect, write, disconnect} << true << true;
    QTest::newRow("write") << silentOn(false, false, true)
                           << QStringList{connect, test, disconnect} << true << false;
    // With all three silent nothing is answered. The write is still logged, but not stored.
    QTest::newRow("all three") << silentOn(true, true, true) << QStringList{} << false << false;
}

void TestSimCamera::cameraSilence()
{
    QFETCH(CameraProfile, profile);
    QFETCH(QStringList, answered);
    QFETCH(bool, linked);
    QFETCH(bool, stored);

    DeviceProfile device;
    device.camera = profile;
    ApplicationFirmware firmware(device);
    QStringList got;
    // Only exchanges with a reply are recorded, so a silenced command leaves no entry in got.
    const auto send = [&](const QByteArray &request) {
        for (const Exchange &exchange : firmware.feed(request)) {
            if (!exchange.reply.bytes.isEmpty())
                got << describe(exchange.command);
        }
    };
    send(esp32::cameraLinkRequest(true));
    // Checked right after connect, before the disconnect below unlinks it again.
    QCOMPARE(firmware.camera().isLinked(), linked);
    send(esp32::cameraFrame(esp32::CameraFrameType::TestRequest));
    send(esp32::cameraFrame(esp32::CameraFrameType::Data, writePayload("6KBFLBQ0A320HR", "Air3S")));
    send(esp32::cameraLinkRequest(false));
    QCOMPARE(got, answered);
    // Every write reaches the module; only an answered one is stored.
    QCOMPARE(firmware.camera().writes(),
             (QList<CameraWrite>{{"6KBFLBQ0A320HR", "Air3S", stored}}));
    // A stored write reaches the profile read back from the firmware, not only the module's log.
    QCOMPARE(firmware.profile().camera.testData.camSn,
             stored ? QStringLiteral("6KBFLBQ0A320HR") : QString());
}

void TestSimCamera::cameraSilenceParse_data()
{
    // text is the comma list given to setSilence. The three flags are the expected state
    // afterwards.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("test");
    QTest::addColumn<bool>("write");

    // The profile starts silent on test only: a failure must leave it so,
    // a success must clear what the list does not name.
    QTest::newRow("connect") << "connect" << true << true << false << false;
    QTest::newRow("write") << "write" << true << false << false << true;
    // Items are matched regardless of their order in the list.
    QTest::newRow("all three, any order") << "write,connect,test" << true << true << true << true;
    // Matching ignores case and spaces around an item.
    QTest::newRow("case and spaces") << "Connect, WRITE" << true << true << false << true;
    // An empty list is valid and clears all three flags.
    QTest::newRow("empty: none") << "" << true << false << false << false;
    // Any bad item fails the whole list and keeps the starting flags, so a valid "connect" before
    // it is not applied.
    QTest::newRow("unknown request") << "connect,read" << false << false << true << false;
    // An empty item between commas counts as bad, unlike a wholly empty text.
    QTest::newRow("empty item") << "connect,,write" << false << false << true << false;
    // Only commas separate items, so "connect;write" is one unknown item.
    QTest::newRow("other separator") << "connect;write" << false << false << true << false;
}

void TestSimCamera::cameraSilenceParse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(bool, connect);
    QFETCH(bool, test);
    QFETCH(bool, write);

    // Silent on test only, so success must clear it unless named, and failure must leave it set.
    CameraProfile profile = silentOn(false, true, false);
    QString error;
    QCOMPARE(profile.setSilence(text, &error), ok);
    // An error text is written exactly when the parse fails.
    QCOMPARE(error.isEmpty(), ok);
    QCOMPARE(profile.silentOnConnect, connect);
    QCOMPARE(profile.silentOnTest, test);
    QCOMPARE(profile.silentOnWrite, write);
}

void TestSimCamera::cameraTestDataSet_data()
{
    QTest::addColumn<QString>("assignments");
    // What the test then reports, against the default data.
    QTest::addColumn<QJsonObject>("changes");
    // Empty: accepted; else a word the error must name.
    QTest::addColumn<QString>("error");

    QTest::newRow("one integer") << "make=2" << QJsonObject{{"make", 2}} << "";
    // Text values keep their inner space ("CAM 2"). Integer keys take decimal text.
    QTest::newRow("every key") << "make=2,detID=255,Current_sta=2,DataSta=1,iicSta=1,"
                                  "camSN=6KBFLBQ0A320HR,bind_name=Air3S,name=CAM 2"
                               << QJsonObject{{"make", 2},
                                              {"detID", 255},
                                              {"Current_sta", 2},
                                              {"DataSta", 1},
                                              {"iicSta", 1},
                                              {"camSN", "6KBFLBQ0A320HR"},
                                              {"bind_name", "Air3S"},
                                              {"name", "CAM 2"}}
                               << "";
    // Only the first = splits key from value, and a text value is not trimmed.
    QTest::newRow("text keeps spaces and later =") << "name= a=b " << QJsonObject{{"name", " a=b "}}
                                                   << "";
    QTest::newRow("empty text") << "name=" << QJsonObject{{"name", ""}} << "";
    QTest::newRow("negative integer") << "detID=-1" << QJsonObject{{"detID", -1}} << "";
    // Assignments are applied left to right, so a repeated key ends with its last value.
    QTest::newRow("the last of a key wins") << "make=2,make=3" << QJsonObject{{"make", 3}} << "";
    // Spaces around a key are ignored, but keys are matched case-sensitively, as the next row
    // shows.
    QTest::newRow("spaces around a key") << " iicSta =1" << QJsonObject{{"iicSta", 1}} << "";
    QTest::newRow("key in another case") << "Make=2" << QJsonObject{} << "Make";
    // Ver is a reported key but not one that can be set.
    QTest::newRow("key not settable") << "Ver=V2" << QJsonObject{} << "Ver";
    QTest::newRow("integer as a word") << "make=two" << QJsonObject{} << "two";
    QTest::newRow("integer with a tail") << "detID=1x" << QJsonObject{} << "1x";
    QTest::newRow("integer in hex") << "DataSta=0x1" << QJsonObject{} << "0x1";
    QTest::newRow("integer missing") << "Current_sta=" << QJsonObject{} << "Current_sta";
    // 4294967296 is 2^32, too large for a 32-bit field even unsigned.
    QTest::newRow("integer too large") << "make=4294967296" << QJsonObject{} << "4294967296";
    // Items without = fail with an error naming the expected KEY=VALUE form. An empty text or a
    // trailing empty item fails the same way.
    QTest::newRow("no value") << "make" << QJsonObject{} << "KEY=VALUE";
    QTest::newRow("nothing") << "" << QJsonObject{} << "KEY=VALUE";
    QTest::newRow("trailing comma") << "make=2," << QJsonObject{} << "KEY=VALUE";
    // A bad item anywhere rejects all of them: the make and camSN before it are not applied.
    QTest::newRow("bad after good, nothing set") << "make=2,camSN=X,size=3" << QJsonObject{}
                                                 << "size";
}

void TestSimCamera::cameraTestDataSet()
{
    QFETCH(QString, assignments);
    QFETCH(QJsonObject, changes);
    QFETCH(QString, error);

    CameraProfile profile;
    QString got;
    // set returns true exactly when no error is expected.
    QCOMPARE(profile.testData.set(assignments, &got), error.isEmpty());
    if (!error.isEmpty())
        QVERIFY2(got.contains(error), qPrintable(got));

    // Through the module, as the application reads it.
    CameraModule camera(profile);
    DeviceCommand request;
    request.kind = DeviceCommand::Kind::CameraFrame;
    request.frameType = 1;
    QString msg;
    QByteArray plain;
    QVERIFY(readTestReply(camera.respond(request), msg, plain));
    // An empty changes object means the defaults, which also shows that a failed set changed
    // nothing.
    QCOMPARE(QJsonDocument::fromJson(plain).object(), testDataWith(changes));
}

// Connect, test, write, test again and disconnect through a real tty, with
// the test data read by the application's own decryption.
void TestSimCamera::cameraOverTheWire()
{
    // plug opens the simulated device. portName is the tty the application side opens.
    DeviceSimulator sim;
    QVERIFY(sim.plug());
    AppPort app;
    QVERIFY2(app.open(sim.portName()), qPrintable(app.port.errorString()));

    ASK(app, esp32::cameraLinkRequest(true), "Camera connect:ok\r\n");
    QVERIFY(sim.isCameraLinked());

    const QByteArray testRequest = esp32::cameraFrame(esp32::CameraFrameType::TestRequest);
    // The test request frame is 13 bytes: four leading bytes, "Camera:", and two more.
    QCOMPARE(testRequest, QByteArray("\x0d\x00\x00\x00" "Camera:\x01\x00", 13));
    // Clearing first leaves only this request's reply in app.in. The reply is complete once it
    // ends in CR LF.
    app.in.clear();
    app.port.write(testRequest);
    QTRY_VERIFY_WITH_TIMEOUT(app.in.endsWith("\r\n"), Timeout);
    QString msg;
    QByteArray plain;
    QVERIFY(readTestReply(app.in, msg, plain));
    QCOMPARE(msg, QStringLiteral("Test ok"));
    QCOMPARE(QJsonDocument::fromJson(plain).object(), defaultTestData());

    const QByteArray frame =
        esp32::cameraFrame(esp32::CameraFrameType::Data, writePayload("6KBFLBQ0A320HR", "Air3S"));
    // 101 bytes are the 13 of a frame without payload plus the 88-byte Base64 payload logged
    // below.
    QCOMPARE(frame.size(), 101);
    ASK(app, frame, "{\"msg\":\"11\"}\r\n");
    // The simulator's write log shows the write was decoded and accepted.
    QCOMPARE(sim.cameraWrites(), (QList<CameraWrite>{{"6KBFLBQ0A320HR", "Air3S", true}}));

    // The second test must now report the written serial, bind name and DataSta 1.
    app.in.clear();
    app.port.write(testRequest);
    QTRY_VERIFY_WITH_TIMEOUT(app.in.endsWith("\r\n"), Timeout);
    QVERIFY(readTestReply(app.in, msg, plain));
    QJsonObject expected = defaultTestData();
    expected["camSN"] = "6KBFLBQ0A320HR";
    expected["bind_name"] = "Air3S";
    expected["DataSta"] = 1;
    QCOMPARE(QJsonDocument::fromJson(plain).object(), expected);

    ASK(app, esp32::cameraLinkRequest(false), "Camera disconnect:ok\r\n");
    QVERIFY(!sim.isCameraLinked());
    // The command log has one entry per request, in order, including both tests.
    QCOMPARE(sim.commandLog(),
             (QStringList{"camera connect", "camera test", "camera data (88 bytes)",
                          "camera test", "camera disconnect"}));
}

void TestSimCamera::standaloneToolCamera_data()
{
    // arguments are passed to the tool. An empty testData means no test reply is expected.
    QTest::addColumn<QStringList>("arguments");
    // Empty: no answer.
    QTest::addColumn<QByteArray>("connectReply");
    QTest::addColumn<QJsonObject>("testData");
    QTest::addColumn<QByteArray>("writeReply");

    const QByteArray connected = "Camera connect:ok\r\n";
    const QByteArray stored = "{\"msg\":\"11\"}\r\n";
    // Repeating --camera-test adds to the test data, so fields from both options appear.
    QTest::newRow("test data, in two options")
        << QStringList{"--camera-test", "make=2,name=CAM 2", "--camera-test", "detID=255"}
        << connected << testDataWith({{"make", 2}, {"detID", 255}, {"name", "CAM 2"}})
        << stored;
    // With the test silenced, the --camera-test data has no reply to show up in.
    QTest::newRow("silent on test")
        << QStringList{"--camera-test", "make=2", "--camera-silent", "test"} << connected
        << QJsonObject{} << stored;
    // Silent on connect and write: both answers are empty, while the test still reports the
    // defaults.
    QTest::newRow("silent on connect and write")
        << QStringList{"--camera-silent", "connect,write"} << QByteArray() << defaultTestData()
        << QByteArray();
    QTest::newRow("refusing writes") << QStringList{"--camera-fail-writes"} << connected
                                     << defaultTestData() << QByteArray("{\"msg\":\"10\"}\r\n");
    // Detached: connect fails, and test and write get no reply.
    QTest::newRow("no camera") << QStringList{"--camera-detached"}
                               << QByteArray("Camera connect:fail\r\n") << QJsonObject{}
                               << QByteArray();
}

void TestSimCamera::standaloneToolCamera()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, connectReply);
    QFETCH(QJsonObject, testData);
    QFETCH(QByteArray, writeReply);

    QProcess tool;
    // K715_DEVSIM_PATH is set at build time to the tool's path.
    tool.start(QStringLiteral(K715_DEVSIM_PATH), arguments);
    QVERIFY2(tool.waitForStarted(Timeout), qPrintable(tool.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(tool.canReadLine(), Timeout);
    AppPort app;
    // The first line the tool prints starts with its port name. Everything after the first space
    // is ignored.
    const QString port = QString::fromLocal8Bit(tool.readLine()).section(QLatin1Char(' '), 0, 0);
    QVERIFY2(app.open(port), qPrintable(app.port.errorString()));

    // A word after each request: its answer shows the request was read,
    // whatever came before it is the request's own answer.
    const QByteArray word = "VK_User\r\n";
    // Adding VK_identity to each request marks its end: waiting for VK_User means the request was
    // read, and the bytes before that word are its reply, empty if it was silenced.
    const auto answer = [&app, &word](const QByteArray &request) -> QByteArray {
        app.in.clear();
        app.port.write(request + "VK_identity");
        if (!QTest::qWaitFor([&] { return app.in.endsWith(word); }, Timeout))
            return "(no reply to VK_identity)";
        return app.in.chopped(word.size());
    };
    QCOMPARE(answer(esp32::cameraLinkRequest(true)), connectReply);
    const QByteArray test = answer(esp32::cameraFrame(esp32::CameraFrameType::TestRequest));
    if (testData.isEmpty()) {
        // No test reply is expected, so only the VK_User answer may follow the request.
        QCOMPARE(test, QByteArray());
    } else {
        QString msg;
        QByteArray plain;
        QVERIFY2(readTestReply(test, msg, plain), test.constData());
        QCOMPARE(QJsonDocument::fromJson(plain).object(), testData);
    }
    QCOMPARE(answer(esp32::cameraFrame(esp32::CameraFrameType::Data,
                                       writePayload("6KBFLBQ0A320HR", "Air3S"))),
             writeReply);
    // kill ends the tool, and waitForFinished confirms it exited before the port is closed.
    tool.kill();
    QVERIFY(tool.waitForFinished(Timeout));
    app.port.close();
}

QTEST_MAIN(TestSimCamera)
#include "tst_simcamera.moc"
