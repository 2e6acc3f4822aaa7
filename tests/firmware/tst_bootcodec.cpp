#include "firmware/bootcodec.h"

#include <QtTest>

using bootcodec::LineReply;
using bootcodec::RawReply;
using bootcodec::ReplyBuffer;

Q_DECLARE_METATYPE(BootState)
Q_DECLARE_METATYPE(RawReply::Kind)
Q_DECLARE_METATYPE(LineReply)
Q_DECLARE_METATYPE(bootcodec::BootModeReply::Kind)

class TestBootCodec : public QObject
{
    Q_OBJECT

private slots:
    void startCommand_data();
    void startCommand();
    void deviceIdText();
    void bootModeReply_data();
    void bootModeReply();
    void versionReply_data();
    void versionReply();
    void rawReply_data();
    void rawReply();
    void lineReply_data();
    void lineReply();
    void replyBuffer_data();
    void replyBuffer();
    void replyBufferIsBounded();
};

void TestBootCodec::startCommand_data()
{
    QTest::addColumn<qint64>("payload");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("100000-byte image, VK") << qint64(100000 - 256) << "VK"
                                          << QByteArray("0x000185A0VK_M_K715_version0.99");
    QTest::newRow("header alone, RQ") << qint64(0) << "RQ" << QByteArray("0x00000000RQ_M_K715_version0.99");
    QTest::newRow("upper-case hex") << qint64(0xabcdef) << "VK" << QByteArray("0x00ABCDEFVK_M_K715_version0.99");
    QTest::newRow("largest size") << qint64(0xffffffff) << "VK" << QByteArray("0xFFFFFFFFVK_M_K715_version0.99");
    QTest::newRow("shorter than a header announces 0")
        << qint64(-156) << "VK" << QByteArray("0x00000000VK_M_K715_version0.99");
    QTest::newRow("no type word") << qint64(16) << "" << QByteArray("0x00000010_M_K715_version0.99");
}

void TestBootCodec::startCommand()
{
    QFETCH(qint64, payload);
    QFETCH(QString, type);
    QTEST(bootcodec::startCommand(payload, type), "command");
}

void TestBootCodec::deviceIdText()
{
    QCOMPARE(bootcodec::deviceIdText(QByteArray::fromHex("0d0a00ff3a1b2c3d4e5f6071")),
             "0d0a00ff3a1b2c3d4e5f6071");
    QCOMPARE(bootcodec::deviceIdText(QByteArray::fromHex("ABCDEF")), "abcdef");
}

void TestBootCodec::bootModeReply_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bootcodec::BootModeReply::Kind>("kind");
    QTest::addColumn<QString>("identity");

    using K = bootcodec::BootModeReply;
    QTest::newRow("VK boot with line end") << QByteArray("VK_boot\r\n") << K::Boot << "VK_boot";
    QTest::newRow("RQ boot") << QByteArray("RQ_boot") << K::Boot << "RQ_boot";
    QTest::newRow("boot word not at the start") << QByteArray(" VK_boot") << K::Other << "";
    QTest::newRow("reset") << QByteArray("VK_reset\r\n") << K::Reset << "";
    QTest::newRow("application word") << QByteArray("VK_User") << K::Other << "";
    QTest::newRow("nothing") << QByteArray() << K::Other << "";
}

void TestBootCodec::bootModeReply()
{
    QFETCH(QByteArray, bytes);
    const bootcodec::BootModeReply reply = bootcodec::judgeBootModeReply(bytes);
    QTEST(reply.kind, "kind");
    QTEST(reply.identity, "identity");
}

void TestBootCodec::versionReply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isVersion");

    QTest::newRow("version word") << "K715 version 1.2" << true;
    QTest::newRow("VK type") << "VK_M_K715_V1" << true;
    QTest::newRow("RQ type") << "RQ_M_K715" << true;
    QTest::newRow("case matters") << "Version 1.2" << false;
    QTest::newRow("other traffic") << "VK_User" << false;
}

void TestBootCodec::versionReply()
{
    QFETCH(QString, text);
    QTEST(bootcodec::isVersionReply(text), "isVersion");
}

void TestBootCodec::rawReply_data()
{
    QTest::addColumn<BootState>("state");
    QTest::addColumn<QByteArray>("collected");
    QTest::addColumn<RawReply::Kind>("kind");
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray id = QByteArray::fromHex("0d0a00ff3a1b2c3d4e5f6071");
    QTest::newRow("id: 11 bytes wait") << BootState::HandshakeDeviceId << id.left(11) << RawReply::None << 0 << QByteArray();
    QTest::newRow("id: 12 bytes") << BootState::HandshakeDeviceId << id << RawReply::DeviceId << 12 << id;
    QTest::newRow("id: 15 bytes take 12") << BootState::HandshakeDeviceId << id + "VK_" << RawReply::DeviceId << 12 << id;
    QTest::newRow("identity with one byte after") << BootState::HandshakeIdentity << QByteArray("xxVK_bootX\r\n")
                                                  << RawReply::Identity << 10 << QByteArray("VK_boot");
    QTest::newRow("identity at the very end") << BootState::HandshakeIdentity << QByteArray("RQ_boot")
                                              << RawReply::Identity << 7 << QByteArray("RQ_boot");
    QTest::newRow("VK_boot wins over an earlier RQ_boot")
        << BootState::HandshakeIdentity << QByteArray("RQ_boot\nVK_boot\n") << RawReply::Identity << 16
        << QByteArray("VK_boot");
    QTest::newRow("identity: other text waits") << BootState::HandshakeIdentity << QByteArray("VK_User\r\n")
                                                << RawReply::None << 0 << QByteArray();
    QTest::newRow("version: 9 bytes wait") << BootState::HandshakeVersion << QByteArray("123456789")
                                           << RawReply::None << 0 << QByteArray();
    QTest::newRow("version: 10 bytes") << BootState::HandshakeVersion << QByteArray("1234567890")
                                       << RawReply::Version << 10 << QByteArray("1234567890");
    QTest::newRow("ready") << BootState::BootReadyForTransfer << QByteArray("..update_vkxx\r\n")
                           << RawReply::Ready << 13 << QByteArray();
    QTest::newRow("ready: 50 bytes of noise wait") << BootState::BootReadyForTransfer << QByteArray(50, 'n')
                                                   << RawReply::None << 0 << QByteArray();
    QTest::newRow("ready: 51 bytes of noise are kept") << BootState::BootReadyForTransfer << QByteArray(51, 'n')
                                                       << RawReply::Unexpected << 0 << QByteArray();
    QTest::newRow("ack") << BootState::BootTransferring << QByteArray("ack_vkxx\r\n") << RawReply::Ack << 8 << QByteArray();
    QTest::newRow("first of two acks") << BootState::BootTransferring << QByteArray("ack_vkxxack_vkxx")
                                       << RawReply::Ack << 8 << QByteArray();
    QTest::newRow("ack before a fail wherever each sits")
        << BootState::BootTransferring << QByteArray("fail_vkxx ack_vkxx") << RawReply::Ack << 18 << QByteArray();
    QTest::newRow("fail") << BootState::BootTransferring << QByteArray("xfail_vkxx") << RawReply::Fail << 10 << QByteArray();
    QTest::newRow("transfer: 100 bytes of noise wait") << BootState::BootTransferring << QByteArray(100, 'n')
                                                       << RawReply::None << 0 << QByteArray();
    QTest::newRow("transfer: 101 bytes of noise are dropped")
        << BootState::BootTransferring << QByteArray(101, 'n') << RawReply::Unexpected << 101 << QByteArray();
    QTest::newRow("end") << BootState::BootFinishing << QByteArray("end_vkxx") << RawReply::End << 8 << QByteArray();
    QTest::newRow("end before fail") << BootState::BootFinishing << QByteArray("fail_vkxxend_vkxx")
                                     << RawReply::End << 17 << QByteArray();
    QTest::newRow("finish fail") << BootState::BootFinishing << QByteArray("fail_vkxx\n") << RawReply::Fail << 9 << QByteArray();
    QTest::newRow("finish: ack means nothing") << BootState::BootFinishing << QByteArray("ack_vkxx")
                                               << RawReply::None << 0 << QByteArray();
    QTest::newRow("finish: 51 bytes of noise are kept") << BootState::BootFinishing << QByteArray(51, 'n')
                                                        << RawReply::Unexpected << 0 << QByteArray();
    QTest::newRow("idle") << BootState::Idle << QByteArray("ack_vkxx") << RawReply::None << 0 << QByteArray();
    QTest::newRow("error") << BootState::Error << QByteArray("end_vkxx") << RawReply::None << 0 << QByteArray();
}

void TestBootCodec::rawReply()
{
    QFETCH(BootState, state);
    QFETCH(QByteArray, collected);
    const RawReply reply = bootcodec::findRawReply(state, collected);
    QTEST(reply.kind, "kind");
    QFETCH(int, end);
    QCOMPARE(int(reply.end), end);
    QTEST(reply.payload, "payload");
}

void TestBootCodec::lineReply_data()
{
    QTest::addColumn<BootState>("state");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<LineReply>("reply");

    const QByteArray id = QByteArray::fromHex("41424344454647484950515a");
    QTest::newRow("id: never read from lines") << BootState::HandshakeDeviceId << id << LineReply::Ignored;
    QTest::newRow("id: short line ignored too") << BootState::HandshakeDeviceId << QByteArray("abc") << LineReply::Ignored;
    QTest::newRow("identity VK") << BootState::HandshakeIdentity << QByteArray("VK_boot") << LineReply::Identity;
    QTest::newRow("identity RQ, trimmed") << BootState::HandshakeIdentity << QByteArray(" RQ_boot\t") << LineReply::Identity;
    QTest::newRow("identity: more text fails") << BootState::HandshakeIdentity << QByteArray("VK_boot!") << LineReply::BadIdentity;
    QTest::newRow("identity: application word fails") << BootState::HandshakeIdentity << QByteArray("VK_User") << LineReply::BadIdentity;
    QTest::newRow("identity: lower case fails") << BootState::HandshakeIdentity << QByteArray("vk_boot") << LineReply::BadIdentity;
    QTest::newRow("version: anything") << BootState::HandshakeVersion << QByteArray("V1") << LineReply::Version;
    QTest::newRow("version: even empty") << BootState::HandshakeVersion << QByteArray() << LineReply::Version;
    QTest::newRow("ready") << BootState::BootReadyForTransfer << QByteArray("update_vkxx") << LineReply::Ready;
    QTest::newRow("ready: other text fails") << BootState::BootReadyForTransfer << QByteArray("update_vkxx2") << LineReply::NotReady;
    QTest::newRow("ack") << BootState::BootTransferring << QByteArray("ack_vkxx") << LineReply::Ack;
    QTest::newRow("empty message acknowledges") << BootState::BootTransferring << QByteArray() << LineReply::Ack;
    QTest::newRow("blank message acknowledges") << BootState::BootTransferring << QByteArray(" \t") << LineReply::Ack;
    QTest::newRow("transfer fail") << BootState::BootTransferring << QByteArray("fail_vkxx") << LineReply::Fail;
    QTest::newRow("transfer: other text ignored") << BootState::BootTransferring << QByteArray("ACK_VKXX") << LineReply::Ignored;
    QTest::newRow("end") << BootState::BootFinishing << QByteArray("end_vkxx") << LineReply::End;
    QTest::newRow("finish fail") << BootState::BootFinishing << QByteArray("fail_vkxx") << LineReply::Fail;
    QTest::newRow("finish: other text fails") << BootState::BootFinishing << QByteArray("ack_vkxx") << LineReply::UnexpectedFinish;
    QTest::newRow("finish: empty fails") << BootState::BootFinishing << QByteArray() << LineReply::UnexpectedFinish;
    QTest::newRow("idle") << BootState::Idle << QByteArray("end_vkxx") << LineReply::Ignored;
    QTest::newRow("error") << BootState::Error << QByteArray("ack_vkxx") << LineReply::Ignored;
}

void TestBootCodec::lineReply()
{
    QFETCH(BootState, state);
    QFETCH(QByteArray, message);
    QTEST(bootcodec::classifyLine(state, message), "reply");
}

// Each row: chunks appended one after another, then optionally the raw
// handler consuming [0, consume) after the first chunk, then lines taken in
// order with their expected results, then what stays.
void TestBootCodec::replyBuffer_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("consume"); // after the first chunk; -1: none
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QList<bool>>("taken");
    QTest::addColumn<QByteArray>("left");

    using L = QList<QByteArray>;
    using T = QList<bool>;
    QTest::newRow("a consumed reply is no line any more")
        << QByteArray("ack_vkxx\r\n") << 8 << QByteArray() << L{"ack_vkxx"} << T{false} << QByteArray();
    QTest::newRow("its line end may come in the next chunk")
        << QByteArray("ack_vkxx") << 8 << QByteArray("\r\n") << L{"ack_vkxx", ""} << T{false, false} << QByteArray();
    QTest::newRow("CR now, LF with the next chunk")
        << QByteArray("end_vkxx\r") << 8 << QByteArray("\nX") << L{} << T{} << QByteArray("X");
    QTest::newRow("lone LF goes with the reply")
        << QByteArray("end_vkxx\nnext") << 8 << QByteArray() << L{} << T{} << QByteArray("next");
    QTest::newRow("the line end goes with the reply whatever the byte before it")
        << QByteArray("VK_bootX") << 8 << QByteArray("\r\n") << L{"VK_bootX"} << T{false} << QByteArray();
    QTest::newRow("a next chunk without a line end keeps its bytes")
        << QByteArray("ack_vkxx") << 8 << QByteArray("next\r\n") << L{} << T{} << QByteArray("next\r\n");
    QTest::newRow("a line not acted on is taken with what precedes it")
        << QByteArray("junk\r\nVK_User\r\nrest") << -1 << QByteArray() << L{"VK_User"} << T{true} << QByteArray("rest");
    QTest::newRow("only at the start of a line")
        << QByteArray("xxVK_User\r\n") << -1 << QByteArray() << L{"VK_User", "xxVK_User"} << T{false, true} << QByteArray();
    QTest::newRow("an empty line is a CR LF at the start of a line")
        << QByteArray("\r\nabc") << -1 << QByteArray() << L{""} << T{true} << QByteArray("abc");
    QTest::newRow("no empty line inside a reply")
        << QByteArray("VK_boot\r\n") << -1 << QByteArray() << L{""} << T{false} << QByteArray("VK_boot\r\n");
    QTest::newRow("no empty line after a lone LF")
        << QByteArray("ab\n") << -1 << QByteArray() << L{""} << T{false} << QByteArray("ab\n");
    QTest::newRow("a line may end the bytes")
        << QByteArray(R"({"a":1})") << -1 << QByteArray() << L{R"({"a":1})"} << T{true} << QByteArray();
    QTest::newRow("second reply word of a chunk, once")
        << QByteArray("ack_vkxx\r\nack_vkxx\r\n") << 8 << QByteArray() << L{"ack_vkxx", "ack_vkxx"}
        << T{true, false} << QByteArray();
    QTest::newRow("identifier with CR LF inside, then the identity")
        << QByteArray::fromHex("0d0a00ff3a1b2c3d4e5f6071") << 12 << QByteArray("VK_boot\r\n")
        << L{"", QByteArray::fromHex("00ff3a1b2c3d4e5f6071") + "VK_boot"} << T{false, false}
        << QByteArray("VK_boot\r\n");
}

void TestBootCodec::replyBuffer()
{
    QFETCH(QByteArray, first);
    QFETCH(int, consume);
    QFETCH(QByteArray, second);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QList<bool>, taken);

    ReplyBuffer buffer;
    buffer.append(first);
    if (consume >= 0)
        buffer.consume(consume);
    buffer.append(second);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(buffer.takeLine(lines.at(i)), taken.at(i));
    QTEST(buffer.bytes(), "left");
}

void TestBootCodec::replyBufferIsBounded()
{
    ReplyBuffer buffer;
    buffer.append(QByteArray(600, 'n'));
    QCOMPARE(buffer.size(), 600); // a chunk is looked at whole
    buffer.append("update_v");
    QCOMPARE(buffer.size(), ReplyBuffer::Limit + 8);
    QVERIFY(buffer.bytes().endsWith("update_v")); // the newest bytes stay
    buffer.append("kxx");
    QCOMPARE(bootcodec::findRawReply(BootState::BootReadyForTransfer, buffer.bytes()).kind, RawReply::Ready);
    for (int i = 0; i < 1000; ++i)
        buffer.append("noise");
    QCOMPARE(buffer.size(), ReplyBuffer::Limit + 5);
}

QTEST_GUILESS_MAIN(TestBootCodec)
#include "tst_bootcodec.moc"
