#include "core/app/application.h"
#include "core/app/debugmarker.h"
#include "core/common/debugflags.h"
#include "simcipher.h"

#include <QDir>
#include <QtTest>

namespace {

const QByteArray kMarkerKey = "Hn3Zp8Qw5Ej1Uc6Y";
constexpr char kNoMarker[] = "<none>";

} // namespace

class TestDebugMarker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void paths();
    void probe_data();
    void probe();
    void noTempFolderIsCreated();
};

void TestDebugMarker::initTestCase()
{
    app::setIdentity();
    QCOMPARE(QCoreApplication::applicationVersion(), "v1.1.7");
}

void TestDebugMarker::init()
{
    QDir(tempDirPath()).removeRecursively();
}

void TestDebugMarker::cleanupTestCase()
{
    QDir(tempDirPath()).removeRecursively();
}

void TestDebugMarker::paths()
{
    QCOMPARE(tempDirPath(), QCoreApplication::applicationDirPath() + "/.temp");
    QCOMPARE(debugMarkerPath(), QCoreApplication::applicationDirPath() + "/.temp/.debug");
}

void TestDebugMarker::probe_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<bool>("logEnabled");
    QTest::addColumn<bool>("modeEnabled");

    const QByteArray version = simcipher::encryptBase64(kMarkerKey, "v1.1.7");
    QTest::newRow("no marker") << QByteArray(kNoMarker) << false << false;
    QTest::newRow("empty marker") << QByteArray() << true << false;
    QTest::newRow("the running version") << version << true << true;
    QTest::newRow("version in capitals")
        << simcipher::encryptBase64(kMarkerKey, "V1.1.7") << true << true;
    QTest::newRow("version with white space inside the cipher")
        << simcipher::encryptBase64(kMarkerKey, " v1.1.7\n") << true << true;
    QTest::newRow("surrounding spaces and line breaks")
        << "  \r\n" + version + "\r\n\t " << true << true;
    QTest::newRow("another version") << simcipher::encryptBase64(kMarkerKey, "v1.1.6") << true << false;
    QTest::newRow("another key")
        << simcipher::encryptBase64("Tq7Lm2Xv9Rb4Kd8W", "v1.1.7") << true << false;
    QTest::newRow("plain version text") << QByteArray("v1.1.7") << true << false;
}

void TestDebugMarker::probe()
{
    QFETCH(QByteArray, marker);
    QFETCH(bool, logEnabled);
    QFETCH(bool, modeEnabled);

    QVERIFY(QDir().mkpath(tempDirPath()));
    if (marker != kNoMarker) {
        QFile file(debugMarkerPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(marker);
    }

    initDebugMode();
    QCOMPARE(debugLogEnabled, logEnabled);
    QCOMPARE(debugModeEnabled, modeEnabled);

    cleanupDebugMode();
    QVERIFY(!debugLogEnabled);
    QVERIFY(!debugModeEnabled);
    QVERIFY(!QFileInfo::exists(debugMarkerPath()));
    QVERIFY(QFileInfo(tempDirPath()).isDir());
}

void TestDebugMarker::noTempFolderIsCreated()
{
    initDebugMode();
    cleanupDebugMode();
    QVERIFY(!debugLogEnabled);
    QVERIFY(!QFileInfo::exists(tempDirPath()));
}

QTEST_GUILESS_MAIN(TestDebugMarker)
#include "tst_debugmarker.moc"
