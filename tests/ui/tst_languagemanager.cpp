/*
 * Tests the language manager singleton against the settings store and the Chinese catalogues
 * compiled into resources. init() puts every test in English with an empty settings store, so each
 * row sees only what it sets itself. Translations are read back through
 * QCoreApplication::translate, so a check sees whichever translators the manager has installed.
 * The last test walks the source catalogue's XML and compares every entry with the compiled
 * catalogue.
 */
#include "core/app/application.h"
#include "ui/window/languagemanager.h"
#include "ui/window/resources.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QtTest>

class TestLanguageManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startUp_data();
    void startUp();
    void switching();
    void unchangedLanguageDoesNothing();
    void otherValuesMeanEnglish();
    void missingCatalogueEndsInEnglish();
    void qtCatalogueLoadsFromResources();
    void tellingTranslations_data();
    void tellingTranslations();
    void compiledCatalogueMatchesSource();

private:
    // A new QSettings on each call, under the same organisation and application names; clear() and
    // remove() on one are seen through the next.
    static QSettings settings() { return QSettings("K715", "K715_UpperComputer"); }
    // Gives the text as the installed translators render it. In English it comes back unchanged,
    // so comparing it with the source tells which language is live.
    static QString english(const char *context, const char *text)
    {
        return QCoreApplication::translate(context, text);
    }
};

void TestLanguageManager::initTestCase()
{
    // Test mode must be on before any settings are touched, so that the clear() calls in init()
    // and cleanupTestCase() act on a test file. The check below stops the run, printing the path,
    // if the file is not in a "qttest" location.
    QStandardPaths::setTestModeEnabled(true);
    app::setIdentity();
    initResources();
    QVERIFY2(settings().fileName().contains("qttest"), qPrintable(settings().fileName()));
}

void TestLanguageManager::init()
{
    // Switching to English writes the "language" key, so the clear must come after it; sync
    // flushes the emptied store before the test reads it.
    LanguageManager::instance()->switchToEnglish();
    settings().clear();
    settings().sync();
}

void TestLanguageManager::cleanupTestCase()
{
    settings().clear();
}

void TestLanguageManager::startUp_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("signals_");

    // Only a missing key or exactly "zh_CN" starts in Chinese, with one languageChanged. Other
    // casings and "zh" leave the manager in the English that init() set, so no signal is emitted.
    QTest::newRow("no setting starts in Chinese") << QVariant() << 1 << 1;
    QTest::newRow("zh_CN") << QVariant("zh_CN") << 1 << 1;
    QTest::newRow("en") << QVariant("en") << 0 << 0;
    QTest::newRow("ZH_CN is not Chinese") << QVariant("ZH_CN") << 0 << 0;
    QTest::newRow("zh is not Chinese") << QVariant("zh") << 0 << 0;
}

// Start-up applies the setting but never writes it.
void TestLanguageManager::startUp()
{
    QFETCH(QVariant, stored);
    QFETCH(int, language);
    QFETCH(int, signals_);

    // The invalid-QVariant row leaves the key absent; the later value() check then expects an
    // invalid QVariant again, proving start-up wrote nothing.
    if (stored.isValid())
        settings().setValue("language", stored);
    QSignalSpy changed(LanguageManager::instance(), &LanguageManager::languageChanged);
    LanguageManager::instance()->loadSavedLanguage();

    QCOMPARE(LanguageManager::instance()->currentLanguage(), language);
    QCOMPARE(changed.size(), signals_);
    QCOMPARE(settings().value("language"), stored);
    QCOMPARE(english("MainWindow", "Connect") == "Connect", language == 0);
}

void TestLanguageManager::switching()
{
    LanguageManager *manager = LanguageManager::instance();
    QSignalSpy changed(manager, &LanguageManager::languageChanged);

    // Each switch changes the language, writes the key and emits once, so two switches give two
    // signals.
    manager->switchToChinese();
    QCOMPARE(manager->currentLanguage(), 1);
    QCOMPARE(settings().value("language").toString(), "zh_CN");
    QCOMPARE(english("MainWindow", "Connect"), "连接");

    manager->switchToEnglish();
    QCOMPARE(manager->currentLanguage(), 0);
    QCOMPARE(settings().value("language").toString(), "en");
    QCOMPARE(english("MainWindow", "Connect"), "Connect");
    // Qt's own strings return to English as well, so the Qt catalogue is dropped along with the
    // application's.
    QCOMPARE(english("QPlatformTheme", "Cancel"), "Cancel");
    QCOMPARE(changed.size(), 2);
}

void TestLanguageManager::unchangedLanguageDoesNothing()
{
    LanguageManager *manager = LanguageManager::instance();
    manager->switchToChinese();
    // The key is removed after the switch, so any later write by a call that changes nothing would
    // show up.
    settings().remove("language");
    QSignalSpy changed(manager, &LanguageManager::languageChanged);

    manager->setLanguage(1);
    manager->switchToChinese();
    QCOMPARE(changed.size(), 0);
    QVERIFY(!settings().contains("language"));
}

void TestLanguageManager::otherValuesMeanEnglish()
{
    LanguageManager *manager = LanguageManager::instance();
    manager->switchToChinese();
    QSignalSpy changed(manager, &LanguageManager::languageChanged);
    // 2 is neither 0 nor 1 and is taken as English. Because Chinese was current, it writes "en"
    // and emits once.
    manager->setLanguage(2);
    QCOMPARE(manager->currentLanguage(), 0);
    QCOMPARE(settings().value("language").toString(), "en");
    QCOMPARE(changed.size(), 1);
    QCOMPARE(english("MainWindow", "Connect"), "Connect");
}

void TestLanguageManager::missingCatalogueEndsInEnglish()
{
    QVERIFY(QFile::exists(":/i18n/lang_zh_CN.qm"));
    // Unregistering the i18n resource hides the Chinese catalogue, so the switch that follows
    // fails and ends in English. The resource is registered again before any check, so a failing
    // check cannot leave it missing for later tests.
    Q_CLEANUP_RESOURCE(i18n);
    QVERIFY(!QFile::exists(":/i18n/lang_zh_CN.qm"));

    QSignalSpy changed(LanguageManager::instance(), &LanguageManager::languageChanged);
    LanguageManager::instance()->switchToChinese();
    Q_INIT_RESOURCE(i18n);

    QCOMPARE(LanguageManager::instance()->currentLanguage(), 0);
    QCOMPARE(settings().value("language").toString(), "en");
    QCOMPARE(changed.size(), 1);
}

void TestLanguageManager::qtCatalogueLoadsFromResources()
{
    LanguageManager::instance()->switchToChinese();
    QCOMPARE(english("QPlatformTheme", "Cancel"), "取消");
    QCOMPARE(english("QPlatformTheme", "&Yes"), "是(&Y)");
}

void TestLanguageManager::tellingTranslations_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("chinese");

    QTest::newRow("Serial") << "MainWindow" << "Serial" << "串口";
    QTest::newRow("Connect") << "MainWindow" << "Connect" << "连接";
    QTest::newRow("Not Connected") << "MainWindow" << "Not Connected" << "未连接";
    QTest::newRow("Check Update") << "MainWindow" << "Check Update" << "软件更新";
    QTest::newRow("FW Upgrade") << "MainWindow" << "FW Upgrade" << "设备固件升级";
    QTest::newRow("Update log") << "CustomTitleBar" << "Update log" << "更新日志";
    QTest::newRow("Unknown device") << "SerialManager" << "Unknown device" << "未知设备";
    QTest::newRow("Code") << "JsonProtocol" << "Code: %1" << "Code: %1";
}

void TestLanguageManager::tellingTranslations()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, chinese);
    LanguageManager::instance()->switchToChinese();
    QCOMPARE(QCoreApplication::translate(qPrintable(context), qPrintable(source)), chinese);
}

// Every entry of the source catalogue is finished and reaches the program
// exactly as written there.
void TestLanguageManager::compiledCatalogueMatchesSource()
{
    // K715_TS_FILE names the source catalogue, read as XML.
    QFile file(K715_TS_FILE);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTranslator compiled;
    QVERIFY(compiled.load(":/i18n/lang_zh_CN.qm"));

    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    int messages = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A context's name element comes before its messages, and a message's source comes before
        // its translation. The two variables therefore hold the right pair when a translation is
        // reached.
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            const QString type = xml.attributes().value("type").toString();
            const QString translation = xml.readElementText();
            // A type attribute, such as "unfinished", marks an entry that is not done. Any type
            // fails the test, naming the context, source and type.
            QVERIFY2(type.isEmpty(), qPrintable(context + " / " + source + ": " + type));
            QVERIFY2(!translation.isEmpty(), qPrintable(context + " / " + source));
            QCOMPARE(compiled.translate(qPrintable(context), qPrintable(source)), translation);
            ++messages;
        }
    }
    QVERIFY(!xml.hasError());
    // Guards against an empty or misread file passing with no entries checked.
    QVERIFY(messages > 0);
}

QTEST_MAIN(TestLanguageManager)
#include "tst_languagemanager.moc"
