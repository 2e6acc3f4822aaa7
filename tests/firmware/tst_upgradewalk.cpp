#include "sandbox.h"
#include "upgradewalk.h"

#include <QTemporaryDir>
#include <QtTest>

// The upgrade under a seeded operator and device; a few hundred steps on
// fixed seeds here, many more in bench_upgradewalk.
class TestUpgradeWalk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void walk_data();
    void walk();

private:
    QTemporaryDir m_temp;
};

void TestUpgradeWalk::initTestCase()
{
    QVERIFY(m_temp.isValid());
    keepFilesIn(m_temp);
}

void TestUpgradeWalk::walk_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 5u, 8u, 13u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestUpgradeWalk::walk()
{
    QFETCH(quint32, seed);
    UpgradeWalk walk(seed, m_temp.path());
    const QString breach = walk.run(300);
    QVERIFY2(breach.isEmpty(), qPrintable(breach));
    qInfo("seed %u: %d steps, %d upgrades started, %d confirmed", seed, walk.stepsTaken(),
          walk.upgradesStarted(), walk.confirmed());
}

QTEST_MAIN(TestUpgradeWalk)
#include "tst_upgradewalk.moc"
