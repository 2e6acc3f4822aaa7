#include "operatormonkey.h"

#include "core/app/application.h"
#include "ui/window/resources.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The whole window under a seeded operator: a few hundred steps on fixed
// seeds here, many more in bench_monkey.
class TestOperatorMonkey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void walk_data();
    void walk();

private:
    QTemporaryDir m_temp;
};

void TestOperatorMonkey::initTestCase()
{
    QVERIFY(m_temp.isValid());
    qputenv("TMPDIR", m_temp.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    app::setIdentity();
    initResources();
    // Nothing leaves this machine.
    GitHubUpdateProvider::setDefaultApiBase(QStringLiteral("http://127.0.0.1:1"));
    FirmwareCatalogue::setDefaultCatalogueUrl(QStringLiteral("http://127.0.0.1:1/query"));
}

void TestOperatorMonkey::walk_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 4u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestOperatorMonkey::walk()
{
    QFETCH(quint32, seed);
    OperatorMonkey monkey(seed, m_temp.path());
    const QString breach = monkey.run(300);
    QVERIFY2(breach.isEmpty(), qPrintable(breach));
}

QTEST_MAIN(TestOperatorMonkey)
#include "tst_operatormonkey.moc"
