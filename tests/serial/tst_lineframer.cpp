#include "serial/lineframer.h"

#include <QtTest>

using Chunks = QList<QByteArray>;
using Messages = QList<QByteArrayList>; // what each chunk completes

class TestLineFramer : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void clearDropsHalfMessage();
    void boundDropsOldestBytes();
    void boundKeepsFramingAfterOverflow();
};

static QByteArray prefixedLine(qsizetype terminatorAt)
{
    return "VK_" + QByteArray(terminatorAt - 3, 'x') + '\n';
}

static QByteArray cameraText(qsizetype length)
{
    QByteArray text = "Camera connect:";
    return text + QByteArray(length - text.size(), 'c');
}

void TestLineFramer::framing_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Messages>("expected");

    QTest::newRow("identity line")
        << Chunks{"VK_User\r\n"} << Messages{{"VK_User"}};
    QTest::newRow("identity split inside the word")
        << Chunks{"VK_U", "ser\r\n"} << Messages{{}, {"VK_User"}};
    QTest::newRow("CR LF split across chunks")
        << Chunks{"hello\r", "\nnext"} << Messages{{}, {"hello"}};
    QTest::newRow("boot word with lone LF")
        << Chunks{"VK_boot\n"} << Messages{{"VK_boot"}};
    QTest::newRow("version with lone CR")
        << Chunks{"version1.2\rVK_M_x\n"} << Messages{{"version1.2", "VK_M_x"}};
    QTest::newRow("unprefixed text waits for CR LF and keeps its LF")
        << Chunks{"hello\nworld", "\r\n"} << Messages{{}, {"hello\nworld"}};
    QTest::newRow("prefix must precede the terminator")
        << Chunks{"VK\nVK_", "a\r\n"} << Messages{{}, {"VK\nVK_a"}};
    QTest::newRow("lone terminator at 119 cuts")
        << Chunks{prefixedLine(119)} << Messages{{prefixedLine(119).chopped(1)}};
    QTest::newRow("lone terminator at 120 waits")
        << Chunks{prefixedLine(120), "\r\n"} << Messages{{}, {prefixedLine(120)}};
    QTest::newRow("two CR LF in a row")
        << Chunks{"\r\n\r\n"} << Messages{{"", ""}};
    QTest::newRow("JSON without terminator")
        << Chunks{R"({"code":0,"data":{"deviceName":"A"}})"}
        << Messages{{R"({"code":0,"data":{"deviceName":"A"}})"}};
    QTest::newRow("JSON split waits for the closing brace")
        << Chunks{R"({"code":0,"data":{"devi)", R"(ceName":"A"}}tail)"}
        << Messages{{}, {R"({"code":0,"data":{"deviceName":"A"}})"}};
    QTest::newRow("JSON with its CR LF is one message")
        << Chunks{"{\"code\":1000}\r\n"} << Messages{{"{\"code\":1000}"}};
    QTest::newRow("CR LF rule comes before the brace count")
        << Chunks{"{\"a\":1}{\"b\":{\r\n"} << Messages{{"{\"a\":1}{\"b\":{"}};
    QTest::newRow("braced text that is not JSON")
        << Chunks{"{abc}"} << Messages{{"{abc}"}};
    QTest::newRow("camera line cut at a lone CR")
        << Chunks{"Camera connect:ok\rrest"} << Messages{{"Camera connect:ok"}};
    QTest::newRow("camera disconnect cut at a lone LF")
        << Chunks{"Camera disconnect:1\n"} << Messages{{"Camera disconnect:1"}};
    QTest::newRow("camera text of 100 bytes waits")
        << Chunks{cameraText(100), "\r\n"} << Messages{{}, {cameraText(100)}};
    QTest::newRow("camera text of 101 bytes is taken whole")
        << Chunks{cameraText(101)} << Messages{{cameraText(101)}};
    QTest::newRow("several messages in one chunk")
        << Chunks{"RQ_User\r\nVK_S_1\n{\"code\":1001}Camera connect:x\n"}
        << Messages{{"RQ_User", "VK_S_1", "{\"code\":1001}", "Camera connect:x"}};
}

void TestLineFramer::framing()
{
    QFETCH(Chunks, chunks);
    QFETCH(Messages, expected);

    LineFramer framer;
    Messages got;
    for (const QByteArray &chunk : chunks) {
        framer.append(chunk);
        QByteArrayList messages;
        while (const auto message = framer.takeMessage())
            messages.append(*message);
        got.append(messages);
    }
    QCOMPARE(got, expected);
}

void TestLineFramer::clearDropsHalfMessage()
{
    LineFramer framer;
    framer.append("VK_Us");
    QVERIFY(!framer.takeMessage());
    framer.clear();
    framer.append("er\r\n");
    QCOMPARE(framer.takeMessage(), std::optional<QByteArray>("er"));
    QCOMPARE(framer.size(), 0);
}

void TestLineFramer::boundDropsOldestBytes()
{
    LineFramer framer(16);
    QByteArray stream;
    for (int i = 0; i < 40; ++i) {
        const QByteArray chunk = QByteArray::number(i % 10);
        stream += chunk;
        framer.append(chunk);
        QVERIFY(!framer.takeMessage());
        QVERIFY(framer.size() <= 16);
    }
    QCOMPARE(framer.takeDroppedCount(), 40 - 16);
    QCOMPARE(framer.takeDroppedCount(), 0);

    framer.append("\r\n");
    QCOMPARE(framer.takeMessage(), std::optional<QByteArray>(stream.right(16)));
}

// A message that completes in the same chunk as the overflow is not lost:
// only bytes still waiting once the chunk is framed count against the bound.
void TestLineFramer::boundKeepsFramingAfterOverflow()
{
    LineFramer framer(8);
    framer.append(QByteArray(20, 'z') + "\r\nVK_boot\n" + QByteArray(30, '{'));
    QCOMPARE(framer.takeMessage(), std::optional<QByteArray>(QByteArray(20, 'z')));
    QCOMPARE(framer.takeMessage(), std::optional<QByteArray>("VK_boot"));
    QVERIFY(!framer.takeMessage());
    QCOMPARE(framer.takeDroppedCount(), 22);
    framer.append(QByteArray(8, '}'));
    QCOMPARE(framer.takeMessage(), std::optional<QByteArray>(QByteArray(8, '{') + QByteArray(8, '}')));
}

QTEST_APPLESS_MAIN(TestLineFramer)
#include "tst_lineframer.moc"
