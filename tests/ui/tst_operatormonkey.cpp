#include "operatormonkey.h"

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
    OperatorMonkey::prepareApplication(m_temp);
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
