/*
 * Tests the firmware catalogue client in two ways: on its own, and as driven by DeviceService. The
 * tests run against a local CatalogueServer, a simulated device and simulated serial ports. init()
 * builds a fresh server, serial manager, service and bare catalogue for every test, and points
 * both clients at the server's query URL. cleanup() deletes them, clears whatever sits at the
 * download path (file or folder) and resets the port lister, so no test sees another's leftovers.
 * Check outcomes arrive as the four-argument firmwareCheckResult signal (code, version, url,
 * description), which result() turns into a string list for comparison.
 */
#include "catalogueserver.h"
#include "core/boot/bootprotocol.h"
#include "core/device/deviceservice.h"
#include "core/device/firmwarecatalogue.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "firmwareimages.h"
#include "probe.h"
#include "simulatedports.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using Result = QStringList; // code, version, url, desc

namespace {

// Reads only the first recorded emission, so a spy that has fired several times still yields the
// earliest answer. Callers wait for or count an emission first, because first() on an empty spy is
// not allowed.
Result result(const QSignalSpy &spy)
{
    const QList<QVariant> arguments = spy.first();
    return {arguments.at(0).toString(), arguments.at(1).toString(), arguments.at(2).toString(),
            arguments.at(3).toString()};
}

} // namespace

// The slots run in declaration order, each between init() and cleanup(). Rows of the data-driven
// slots are separate runs, each with its own fresh objects.
class TestFirmwareCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileName_data();
    void fileName();
    void noIdentityAsksNothing();
    void requestOnTheWire();
    // The client alone.
    void answers_data();
    void answers();
    void descriptionFollowsTheLanguage_data();
    void descriptionFollowsTheLanguage();
    void unreachableServer();
    void silentServerTimesOut();
    void imageIsHandedOutUnsaved();
    void oversizedImageIsRefused();

    // Through the device service, which owns a client and loads its images.
    void download_data();
    void download();
    void headerlessImageTakesTheCatalogueVersion();
    void secondDownloadOverwrites();
    void unwritableFile();
    void emptyUrl();
    void noImageIsRefused_data();
    void noImageIsRefused();
    void noImageSwapDuringTransfer();

    void queryIdentityAsksTheDevice();
    void queryIdentityDuringBootExchange();
    void autoCheck();
    void autoCheckTimesOutQuietly();

private:
    // Leaves the boot protocol under way with the given image. Its QVERIFY failures only return
    // from this helper, so callers must check QTest::currentTestFailed() themselves.
    void startStalledExchange(DeviceSimulator &device, const QByteArray &image);
    // Emitting the boot protocol's identityReceived has the same effect as the device naming
    // itself. The service's file name, checks and downloads then follow that identity without any
    // serial traffic.
    void setIdentity(const QString &identity) { emit m_service->bootProtocol()->identityReceived(identity); }

    // Lives as long as the test object, so the folder TMPDIR names stays valid through every test
    // of the run.
    QTemporaryDir m_temp;
    // These four are created in init() and deleted in cleanup(), so each is only valid inside a
    // test slot.
    CatalogueServer *m_server = nullptr;
    SerialManager *m_serial = nullptr;
    DeviceService *m_service = nullptr;
    FirmwareCatalogue *m_catalogue = nullptr;
};

void TestFirmwareCatalogue::initTestCase()
{
    QVERIFY(m_temp.isValid());
    // Pointing TMPDIR at the temporary folder puts K715.tmp there. The next two comparisons check
    // that both classes compute that same path.
    qputenv("TMPDIR", m_temp.path().toUtf8());
    QCOMPARE(FirmwareCatalogue::downloadedFilePath(), m_temp.path() + "/K715.tmp");
    QCOMPARE(DeviceService::downloadedFilePath(), FirmwareCatalogue::downloadedFilePath());
    // Keeps QStandardPaths locations apart from the user's real folders while the tests run.
    QStandardPaths::setTestModeEnabled(true);
}

void TestFirmwareCatalogue::init()
{
    m_server = new CatalogueServer(this);
    QVERIFY(m_server->start());
    m_serial = new SerialManager(this);
    m_service = new DeviceService(m_serial, this);
    // The service and the bare catalogue are separate clients. Both ask the same local server,
    // which records every request they make.
    m_service->setCatalogueUrl(m_server->queryUrl());
    m_catalogue = new FirmwareCatalogue(this);
    m_catalogue->setCatalogueUrl(m_server->queryUrl());
}

void TestFirmwareCatalogue::cleanup()
{
    // Deleted in the reverse order of creation, so the service is gone before the serial manager
    // it was given.
    delete m_catalogue;
    delete m_service;
    delete m_serial;
    delete m_server;
    // The path may hold a file from a download, or a folder that unwritableFile made there. Each
    // of the next two lines removes one of them.
    QFile::remove(DeviceService::downloadedFilePath());
    QDir(DeviceService::downloadedFilePath()).removeRecursively();
    // An empty lister keeps the simulated ports of one test out of the next.
    SerialManager::setPortLister({});
}

// The file name is the identity's kind followed by _K715. The word after the underscore plays no
// part, so RQ_boot maps like RQ_User. An unknown kind such as XY leaves nothing before the
// underscore, giving _K715.
void TestFirmwareCatalogue::fileName_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("name");
    QTest::newRow("VK") << "VK_User" << "VK_K715";
    QTest::newRow("RQ") << "RQ_User" << "RQ_K715";
    QTest::newRow("boot word") << "RQ_boot" << "RQ_K715";
    QTest::newRow("other kind") << "XY_User" << "_K715";
}

void TestFirmwareCatalogue::fileName()
{
    QFETCH(QString, identity);
    QFETCH(QString, name);
    setIdentity(identity);
    QCOMPARE(m_service->firmwareFileName(), name);
}

// With no identity received, the query answers at once with code -1 and empty fields. The size is
// checked without any wait, which shows the emission happens inside the call. The probe then shows
// the server saw only its own /probe path, so no catalogue request went out.
void TestFirmwareCatalogue::noIdentityAsksNothing()
{
    QSignalSpy results(m_service, &DeviceService::firmwareCheckResult);
    m_service->queryFirmwareCatalogue();
    QCOMPARE(results.size(), 1);
    QCOMPARE(result(results), Result({"-1", "", "", ""}));
    QVERIFY(probe::toServer(*m_server));
    QCOMPARE(probe::paths(*m_server), QByteArrayList{"/probe"});
}

// With no argument, the query asks for the name derived from the identity, VK_K715. A name passed
// in replaces it, as the second request with RQ_K715 shows.
void TestFirmwareCatalogue::requestOnTheWire()
{
    setIdentity("VK_User");
    QSignalSpy results(m_service, &DeviceService::firmwareCheckResult);
    m_service->queryFirmwareCatalogue();
    QVERIFY(results.wait());
    QCOMPARE(m_server->requests().size(), 1);
    const CatalogueServer::Request request = m_server->requests().first();
    QCOMPARE(request.method, "POST");
    QCOMPARE(request.path, CatalogueServer::QueryPath);
    QCOMPARE(request.headers.value("content-type"), "application/json");
    QCOMPARE(request.body, R"({"fileName":["VK_K715"],"isList":true,"limit":true})");

    m_service->queryFirmwareCatalogue("RQ_K715");
    QVERIFY(results.wait());
    QCOMPARE(m_server->requests().last().body, R"({"fileName":["RQ_K715"],"isList":true,"limit":true})");
}

void TestFirmwareCatalogue::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<Result>("expected");

    // Builds a success answer holding two records. Only the first, version 1.2.4, must reach the
    // result, so the second record with version 0.1 checks that later entries are ignored.
    const auto record = [](const char *en, const char *cn) {
        return QByteArray(R"({"code":1000,"msg":"ok","data":[{"version":"1.2.4","url":"http://h/f.bin","descEn":")")
               + en + R"(","descCn":")" + cn + R"("},{"version":"0.1"}]})";
    };
    QTest::newRow("English notes") << record("fixes", "修复") << false
                                   << Result{"0", "1.2.4", "http://h/f.bin", "fixes"};
    QTest::newRow("Chinese notes") << record("fixes", "修复") << true
                                   << Result{"0", "1.2.4", "http://h/f.bin", "修复"};
    QTest::newRow("English missing falls back to Chinese")
        << record("", "修复") << false << Result{"0", "1.2.4", "http://h/f.bin", "修复"};
    // A code other than 1000 is passed through as the result code, with the server's msg as the
    // description. For example, 500 with busy gives 500, empty, empty, busy.
    QTest::newRow("server busy") << QByteArray(R"({"code":500,"msg":"busy"})") << false
                                 << Result{"500", "", "", "busy"};
    // An empty or absent data list counts as a failed check (-1), and the reason names the file
    // asked for.
    QTest::newRow("no record") << QByteArray(R"({"code":1000,"msg":"ok","data":[]})") << false
                               << Result{"-1", "", "", "No firmware found for: VK_K715"};
    QTest::newRow("no data at all") << QByteArray(R"({"code":1000})") << false
                                    << Result{"-1", "", "", "No firmware found for: VK_K715"};
    QTest::newRow("not JSON is a failed check")
        << QByteArray("<html>gateway</html>") << false
        << Result{"-1", "", "", "Firmware catalogue answer is not JSON"};
}

void TestFirmwareCatalogue::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, chinese);
    QFETCH(Result, expected);

    m_catalogue->setChinese(chinese);
    m_server->setRawAnswer(answer);
    QSignalSpy results(m_catalogue, &FirmwareCatalogue::firmwareCheckResult);
    m_catalogue->queryFirmwareCatalogue("VK_K715");
    QVERIFY(results.wait());
    QCOMPARE(result(results), expected);
    // The stored description is only meaningful after a successful answer with a version, so it is
    // only compared on those rows.
    if (expected.first() == "0" && !expected.at(1).isEmpty())
        QCOMPARE(m_catalogue->firmwareDescription(), expected.last());
}

void TestFirmwareCatalogue::descriptionFollowsTheLanguage_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("descEn");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("afterSwitch");
    QTest::newRow("English, then Chinese") << false << "fixes" << "fixes" << "修复";
    QTest::newRow("Chinese, then English") << true << "fixes" << "修复" << "fixes";
    QTest::newRow("English missing, either way") << false << "" << "修复" << "修复";
}

// The answer is kept, so a switch of language after it picks the other notes
// without asking the catalogue again.
void TestFirmwareCatalogue::descriptionFollowsTheLanguage()
{
    QFETCH(bool, chinese);
    QFETCH(QString, descEn);
    QFETCH(QString, expected);
    QFETCH(QString, afterSwitch);

    m_server->setRecord("1.2.4", "http://h/f.bin", descEn, "修复");
    m_catalogue->setChinese(chinese);
    QSignalSpy results(m_catalogue, &FirmwareCatalogue::firmwareCheckResult);
    m_catalogue->queryFirmwareCatalogue("VK_K715");
    QVERIFY(results.wait());
    QCOMPARE(results.first().at(3).toString(), expected);
    QCOMPARE(m_catalogue->firmwareDescription(), expected);

    // Switching away and back must return the first text each time. The request count then proves
    // both switches read the kept answer.
    m_catalogue->setChinese(!chinese);
    QCOMPARE(m_catalogue->firmwareDescription(), afterSwitch);
    m_catalogue->setChinese(chinese);
    QCOMPARE(m_catalogue->firmwareDescription(), expected);
    QCOMPARE(m_server->requests().size(), 1);
}

void TestFirmwareCatalogue::unreachableServer()
{
    // The URL is taken before the server is deleted. The catalogue still points at it, so the
    // query goes to a port nobody listens on.
    const QString url = m_server->queryUrl();
    delete m_server;
    // Nulling the pointer lets cleanup() delete it again harmlessly.
    m_server = nullptr;
    QSignalSpy results(m_catalogue, &FirmwareCatalogue::firmwareCheckResult);
    m_catalogue->queryFirmwareCatalogue("VK_K715");
    QVERIFY(results.wait());
    QCOMPARE(results.first().at(0).toInt(), -1);
    // The reason text comes from the network layer and varies, so only its presence is checked.
    QVERIFY(!results.first().at(3).toString().isEmpty());
}

// A server that accepts and never answers ends the check with a reason
// instead of leaving it pending for ever.
void TestFirmwareCatalogue::silentServerTimesOut()
{
    m_server->setBehaviour(CatalogueServer::Behaviour::Silent);
    QSignalSpy results(m_catalogue, &FirmwareCatalogue::firmwareCheckResult);
    QSignalSpy received(m_server, &CatalogueServer::requestReceived);
    m_catalogue->queryFirmwareCatalogue("VK_K715");
    QVERIFY(received.wait());

    // The time-out is found as a child timer that is active and armed with CatalogueTimeoutMs.
    // That avoids waiting out the real interval.
    const auto guards = m_catalogue->findChildren<QTimer *>();
    QTimer *guard = nullptr;
    for (QTimer *timer : guards) {
        if (timer->isActive() && timer->interval() == FirmwareCatalogue::CatalogueTimeoutMs)
            guard = timer;
    }
    QVERIFY2(guard, "no time-out armed on the query");
    // Restarting the guard with a zero interval makes it fire on the next event-loop pass, so the
    // failure path runs at once.
    guard->start(0);
    QVERIFY(results.wait());
    QCOMPARE(result(results), Result({"-1", "", "", "Firmware catalogue did not answer within 15 s"}));
}

// The client saves nothing by itself: its owner decides whether an image is
// taken, and gets the version of the last answer with it.
void TestFirmwareCatalogue::imageIsHandedOutUnsaved()
{
    // The version string passed here becomes the version that firmwareInfo() reports, as
    // secondDownloadOverwrites checks.
    const QByteArray image = firmwareimages::image(5000, "VK_M_K715_V1.2.4");
    m_server->setImage("/fw/VK_K715.bin", image);
    m_server->setRecord("1.2.4", m_server->urlFor("/fw/VK_K715.bin"), "notes", "说明");
    QSignalSpy results(m_catalogue, &FirmwareCatalogue::firmwareCheckResult);
    // The check runs first so that the catalogue holds version 1.2.4. That version is the one
    // firmwareImageReceived hands out with the bytes.
    m_catalogue->queryFirmwareCatalogue("VK_K715");
    QVERIFY(results.wait());

    QSignalSpy received(m_catalogue, &FirmwareCatalogue::firmwareImageReceived);
    QSignalSpy errors(m_catalogue, &FirmwareCatalogue::firmwareDownloadError);
    m_catalogue->downloadFirmware(m_server->urlFor("/fw/VK_K715.bin"));
    QVERIFY(received.wait());
    QCOMPARE(errors.size(), 0);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().at(0).toByteArray(), image);
    QCOMPARE(received.first().at(1).toString(), "1.2.4");
    // Receiving the image writes nothing. Only the explicit saveImage() below creates the file,
    // and it returns the path it wrote.
    QVERIFY(!QFile::exists(FirmwareCatalogue::downloadedFilePath()));

    QCOMPARE(m_catalogue->saveImage(image), FirmwareCatalogue::downloadedFilePath());
    QFile file(FirmwareCatalogue::downloadedFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), image);
    QCOMPARE(errors.size(), 0);
}

void TestFirmwareCatalogue::oversizedImageIsRefused()
{
    // Exactly one byte over MaxImageSize, so the size limit itself is what refuses it.
    m_server->setImage("/huge.bin", QByteArray(FirmwareCatalogue::MaxImageSize + 1, 'x'));
    QSignalSpy errors(m_catalogue, &FirmwareCatalogue::firmwareDownloadError);
    QSignalSpy received(m_catalogue, &FirmwareCatalogue::firmwareImageReceived);
    m_catalogue->downloadFirmware(m_server->urlFor("/huge.bin"));
    // A longer wait than QSignalSpy's default 5 s, since the transfer of an image this large may
    // take longer.
    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.first().first().toString(), "Firmware image is larger than 16 MiB");
    QCOMPARE(received.size(), 0);
    QVERIFY(!QFile::exists(FirmwareCatalogue::downloadedFilePath()));
}

void TestFirmwareCatalogue::download_data()
{
    QTest::addColumn<bool>("knownSize");
    QTest::newRow("with Content-Length") << true;
    QTest::newRow("size unknown") << false;
}

void TestFirmwareCatalogue::download()
{
    QFETCH(bool, knownSize);
    if (!knownSize)
        m_server->setBehaviour(CatalogueServer::Behaviour::UnknownSize);
    const QByteArray image = firmwareimages::image(300000, "VK_M_K715_V1.2.4");
    m_server->setImage("/fw/VK_K715.bin", image);
    setIdentity("VK_User");

    QSignalSpy progress(m_service, &DeviceService::firmwareDownloadProgress);
    QSignalSpy finished(m_service, &DeviceService::firmwareDownloadFinished);
    QSignalSpy errors(m_service, &DeviceService::firmwareDownloadError);
    m_service->downloadFirmware(m_server->urlFor("/fw/VK_K715.bin"));
    QVERIFY(finished.wait());

    QCOMPARE(errors.size(), 0);
    QCOMPARE(finished.first().first().toString(), DeviceService::downloadedFilePath());
    QFile file(DeviceService::downloadedFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), image);
    // One download both writes the file and loads the same bytes into the boot protocol. The
    // firmware type recorded, VK, comes from the identity set above.
    QCOMPARE(m_service->bootProtocol()->firmwareData(), image);
    QCOMPARE(m_service->recordedFirmwareType(), "VK");
    if (knownSize) {
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().first().toInt(), 100);
    } else {
        // Qt learns the size only at the end, when it reports it once.
        for (const auto &report : progress)
            QCOMPARE(report.first().toInt(), 100);
    }
}

// An image without a header is still taken; the version the catalogue gave
// stands in for the one the header would have named.
void TestFirmwareCatalogue::headerlessImageTakesTheCatalogueVersion()
{
    // 5000 bytes of one repeated value carry no header. The version is instead built from the
    // identity's parts and the catalogue's 1.2.4, giving VK_M_K715_1.2.4 with no V before the
    // number.
    const QByteArray image(5000, '\x5a');
    m_server->setImage("/fw/VK_K715.bin", image);
    m_server->setRecord("1.2.4", m_server->urlFor("/fw/VK_K715.bin"), "notes", "说明");
    setIdentity("VK_User");
    QSignalSpy results(m_service, &DeviceService::firmwareCheckResult);
    m_service->queryFirmwareCatalogue();
    QVERIFY(results.wait());

    QSignalSpy finished(m_service, &DeviceService::firmwareDownloadFinished);
    // The URL is taken from the check result's third field, the way a user would follow the
    // catalogue's link.
    m_service->downloadFirmware(results.first().at(2).toString());
    QVERIFY(finished.wait());
    QCOMPARE(m_service->bootProtocol()->firmwareData(), image);
    QCOMPARE(m_service->bootProtocol()->firmwareInfo().version, "VK_M_K715_1.2.4");
}

void TestFirmwareCatalogue::secondDownloadOverwrites()
{
    const QByteArray first = firmwareimages::image(5000, "VK_M_K715_V1.0.0");
    // The second image is shorter, at 3000 bytes against 5000. If the first were not replaced
    // whole, its last 2000 bytes would remain and the comparison would fail.
    const QByteArray second = firmwareimages::image(3000, "VK_M_K715_V2.0.0");
    m_server->setImage("/a.bin", first);
    m_server->setImage("/b.bin", second);
    QSignalSpy finished(m_service, &DeviceService::firmwareDownloadFinished);
    m_service->downloadFirmware(m_server->urlFor("/a.bin"));
    QVERIFY(finished.wait());
    m_service->downloadFirmware(m_server->urlFor("/b.bin"));
    QVERIFY(finished.wait());

    QFile file(DeviceService::downloadedFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), second);
    QCOMPARE(m_service->bootProtocol()->firmwareInfo().version, "VK_M_K715_V2.0.0");
}

void TestFirmwareCatalogue::unwritableFile()
{
    QVERIFY(QDir().mkpath(DeviceService::downloadedFilePath())); // a folder where the file goes
    m_server->setImage("/a.bin", firmwareimages::image(5000));
    QSignalSpy errors(m_service, &DeviceService::firmwareDownloadError);
    QSignalSpy loaded(m_service, &DeviceService::bootFirmwareLoaded);
    m_service->downloadFirmware(m_server->urlFor("/a.bin"));
    QVERIFY(errors.wait());
    // When the write fails, nothing is loaded either, so bootFirmwareLoaded never fires.
    QCOMPARE(errors.first().first().toString(), "Cannot write file: " + DeviceService::downloadedFilePath());
    QCOMPARE(loaded.size(), 0);
}

void TestFirmwareCatalogue::emptyUrl()
{
    setIdentity("VK_User");
    QSignalSpy errors(m_service, &DeviceService::firmwareDownloadError);
    // An empty URL is refused inside the call: one error is counted without waiting, and no type
    // is recorded.
    m_service->downloadFirmware({});
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), "Download URL is empty");
    QCOMPARE(m_service->recordedFirmwareType(), QString()); // no download started

    // A served body of zero bytes gets past the URL check and fails only after the transfer.
    m_server->setImage("/empty.bin", {});
    m_service->downloadFirmware(m_server->urlFor("/empty.bin"));
    QVERIFY(errors.wait());
    QCOMPARE(errors.last().first().toString(), "Downloaded file is empty");
}

void TestFirmwareCatalogue::noImageSwapDuringTransfer()
{
    DeviceSimulator device;
    // The image being sent is 4352 bytes. The later comparison shows the other image, of 8000
    // bytes, never replaces it mid-transfer.
    const QByteArray sending = firmwareimages::image(4352, "VK_M_K715_V1.0.0");
    startStalledExchange(device, sending);
    // startStalledExchange cannot stop this test by itself, so a failure inside it is checked
    // here.
    if (QTest::currentTestFailed())
        return;

    const QByteArray other = firmwareimages::image(8000, "VK_M_K715_V9.9.9");
    m_server->setImage("/other.bin", other);
    m_service->setUpgrading(true);
    QSignalSpy finished(m_service, &DeviceService::firmwareDownloadFinished);
    QSignalSpy log(m_service, &DeviceService::deviceMainLog);
    m_service->downloadFirmware(m_server->urlFor("/other.bin"));
    // While the service is upgrading, a finished download is held back. The log says the image is
    // kept, the boot data stay as they were, and no file is written.
    QVERIFY(log.wait());
    QVERIFY(log.last().first().toString().contains("kept"));
    QCOMPARE(m_service->bootProtocol()->firmwareData(), sending);
    QVERIFY(!QFile::exists(DeviceService::downloadedFilePath()));
    QVERIFY(finished.isEmpty());

    // Once the upgrade has ended, the kept image is the one loaded.
    m_service->bootProtocol()->cancelUpgrade();
    m_service->setUpgrading(false);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_service->bootProtocol()->firmwareData(), other);
    QVERIFY(QFile::exists(DeviceService::downloadedFilePath()));
}

void TestFirmwareCatalogue::queryIdentityAsksTheDevice()
{
    // With no port open, the query returns an empty string instead of waiting out the 100 ms.
    QCOMPARE(m_service->queryIdentity(100), QString()); // no port open

    DeviceSimulator device;
    device.setIdentityType("RQ");
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    QVERIFY(m_serial->openPort(device.portName(), SerialManager::DeviceBaudRate));
    QCOMPARE(m_service->queryIdentity(3000), "RQ_User");
    // The device received the identity query, whatever came before it on the line.
    QVERIFY(device.received().endsWith("VK_identity"));
}

// A boot exchange that stays under way: the bootloader leaves the handshake
// waiting at the identity step.
void TestFirmwareCatalogue::startStalledExchange(DeviceSimulator &device, const QByteArray &image)
{
    // Bootloader mode with a Silent fault at the Identity step makes the device stop answering
    // there. The exchange therefore stays under way until it is cancelled.
    device.setMode(DeviceSimulator::Mode::Bootloader);
    DeviceFault silent;
    silent.kind = DeviceFault::Kind::Silent;
    silent.step = DeviceFault::Step::Identity;
    device.setFault(silent);
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    QVERIFY(m_serial->openPort(device.portName(), SerialManager::DeviceBaudRate));
    // Loaded with an empty version, since only the bytes matter to these tests.
    m_service->bootProtocol()->loadFirmwareData(image, {});
    m_service->bootProtocol()->startUpgrade();
    QVERIFY(m_service->bootProtocol()->state() != BootState::Idle);
}

void TestFirmwareCatalogue::queryIdentityDuringBootExchange()
{
    DeviceSimulator device;
    setIdentity("VK_User");
    startStalledExchange(device, firmwareimages::image(4352));
    if (QTest::currentTestFailed())
        return;
    // The device has received the boot exchange's ID request and then the identity query. Only
    // after this is the identity step known to be reached.
    QTRY_COMPARE(device.received(), QByteArray("VK_Dev_IDVK_identity"));
    QVERIFY(m_service->bootProtocol()->state() != BootState::Idle);

    // The identity set earlier must be returned from memory. Answering in under a second, well
    // inside the 3000 ms allowed, shows the device was not asked.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_service->queryIdentity(3000), "VK_User");
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(probe::toDevice(*m_serial, device));
    // After the probe, the device holds only the probe line beyond what it had, so the query wrote
    // nothing to the port.
    QCOMPARE(device.received(), "VK_Dev_IDVK_identity" + probe::outLine());
    // Cancelled so that the exchange ends before the simulated device goes out of scope.
    m_service->bootProtocol()->cancelUpgrade();
}

void TestFirmwareCatalogue::autoCheck()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    m_server->setRecord("1.2.4", "http://h/f.bin", "notes", "说明");
    QSignalSpy results(m_service, &DeviceService::firmwareCheckResult);

    // With the port closed, the first call must send nothing. The single request counted at the
    // end confirms it.
    m_service->autoCheckFirmware(); // port closed: nothing
    QVERIFY(m_serial->openPort(device.portName(), SerialManager::DeviceBaudRate));
    m_service->autoCheckFirmware();
    QVERIFY(results.wait());
    QCOMPARE(result(results), Result({"0", "1.2.4", "http://h/f.bin", "notes"}));
    QCOMPARE(m_server->requests().size(), 1);
    // No identity was set by hand, so VK_K715 comes from the device's answer to the query sent by
    // the auto check.
    QCOMPARE(m_server->requests().first().body, R"({"fileName":["VK_K715"],"isList":true,"limit":true})");
}

void TestFirmwareCatalogue::autoCheckTimesOutQuietly()
{
    DeviceSimulator device;
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    QVERIFY(m_serial->openPort(device.portName(), SerialManager::DeviceBaudRate));
    QSignalSpy results(m_service, &DeviceService::firmwareCheckResult);
    QSignalSpy log(m_service, &DeviceService::deviceMainLog);

    // The device is unplugged before it can answer.
    device.unplug();
    // With the device unplugged, the identity query can get no answer, and only the wait timer is
    // left running.
    m_service->autoCheckFirmware();
    QTimer *wait = nullptr;
    // Only direct children are searched, so timers owned by the service's helpers are not mistaken
    // for the auto-check wait.
    for (QTimer *timer : m_service->findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
        if (timer->isActive())
            wait = timer;
    }
    QVERIFY(wait);
    QCOMPARE(wait->interval(), 3000);
    QVERIFY(wait->isSingleShot());
    // Calls the timeout slot by name to fire it now instead of waiting the 3000 ms.
    QMetaObject::invokeMethod(m_service, "onAutoCheckTimeout");
    // A late identity no longer starts a check.
    setIdentity("VK_User");
    QVERIFY(probe::toServer(*m_server));
    QCOMPARE(results.size(), 0);
    QCOMPARE(log.size(), 0);
    QCOMPARE(probe::paths(*m_server), QByteArrayList{"/probe"});
}

// What comes back is no image: nothing is loaded or written, and the reason
// is said.
void TestFirmwareCatalogue::noImageIsRefused_data()
{
    // Each body is refused for a different reason. The HTML page is padded with 400 spaces so that
    // its size passes and only its content type refuses it.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("error");

    QTest::newRow("an error page served with 200")
        << QByteArray("<html><body>502 Bad Gateway</body></html>" + QByteArray(400, ' '))
        << QByteArray("text/html; charset=utf-8")
        << "Downloaded file is not a firmware image (text/html; charset=utf-8)";
    QTest::newRow("a JSON error") << QByteArray(300, '{') << QByteArray("application/json")
                                  << "Downloaded file is not a firmware image (application/json)";
    // At 255 bytes the size check refuses the body even though it is served as a binary stream.
    QTest::newRow("shorter than a header") << QByteArray(255, 'b') << QByteArray("application/octet-stream")
                                           << "Downloaded file is too small for a firmware image (255 bytes)";
    QTest::newRow("empty") << QByteArray() << QByteArray("application/octet-stream")
                           << "Downloaded file is empty";
}

void TestFirmwareCatalogue::noImageIsRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, error);

    // An image loaded beforehand, and the file removed, let the test see that a refused download
    // neither replaces the loaded data nor writes a file.
    const QByteArray before = firmwareimages::image(4352, "VK_M_K715_V1.0.0");
    m_service->bootProtocol()->loadFirmwareData(before, "1.0.0");
    QFile::remove(DeviceService::downloadedFilePath());
    m_server->setImage("/fw/page", body, contentType);
    setIdentity("VK_User");

    QSignalSpy finished(m_service, &DeviceService::firmwareDownloadFinished);
    QSignalSpy errors(m_service, &DeviceService::firmwareDownloadError);
    m_service->downloadFirmware(m_server->urlFor("/fw/page"));
    QVERIFY(errors.wait());
    QCOMPARE(errors.first().first().toString(), error);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(m_service->bootProtocol()->firmwareData(), before);
    QVERIFY(!QFile::exists(DeviceService::downloadedFilePath()));
}

// QTEST_MAIN creates the application object whose event loop the network transfers and signal
// waits need.
QTEST_MAIN(TestFirmwareCatalogue)
#include "tst_firmwarecatalogue.moc"
