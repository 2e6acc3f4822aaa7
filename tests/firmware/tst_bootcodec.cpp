/*
 * Table-driven checks of the bootcodec helpers, which build the start command, format the device
 * ID, judge mode and version replies, and split session bytes into replies. SessionReader is fed
 * one buffer and asked for replies in a given state until it has none. Each row then records the
 * replies in order and the bytes left waiting, so the rows pin down both what is taken and what is
 * kept.
 */
#include "core/boot/bootcodec.h"

#include <QtTest>

// Registered so that BootState and the reply kind can be used as QTest data columns.
Q_DECLARE_METATYPE(BootState)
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
    void sessionReplies_data();
    void sessionReplies();
    void versionWithoutLineEnd();
};

void TestBootCodec::startCommand_data()
{
    QTest::addColumn<qint64>("payload");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("command");

    // The payload is already without the header. 100000 − 256 = 99744 = 0x185A0, padded to eight
    // digits as 000185A0.
    QTest::newRow("100000-byte image, VK") << qint64(100000 - 256) << "VK"
                                          << QByteArray("0x000185A0VK_M_K715_version0.99");
    QTest::newRow("header alone, RQ") << qint64(0) << "RQ" << QByteArray("0x00000000RQ_M_K715_version0.99");
    QTest::newRow("upper-case hex") << qint64(0xabcdef) << "VK" << QByteArray("0x00ABCDEFVK_M_K715_version0.99");
    // The largest 32-bit size still fits in eight digits.
    QTest::newRow("largest size") << qint64(0xffffffff) << "VK" << QByteArray("0xFFFFFFFFVK_M_K715_version0.99");
    // A negative payload, from a file shorter than its header, is announced as zero.
    QTest::newRow("shorter than a header announces 0")
        << qint64(-156) << "VK" << QByteArray("0x00000000VK_M_K715_version0.99");
    // With no type the command goes straight on to "_M_K715".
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
    // The twelve bytes come back as lower-case hex with nothing between them, even where the input
    // was written in upper case.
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
    // A boot word counts only at the very start; the line end is not part of the identity.
    QTest::newRow("VK boot with line end") << QByteArray("VK_boot\r\n") << K::Boot << "VK_boot";
    QTest::newRow("RQ boot") << QByteArray("RQ_boot") << K::Boot << "RQ_boot";
    QTest::newRow("boot word not at the start") << QByteArray(" VK_boot") << K::Other << "";
    QTest::newRow("reset") << QByteArray("VK_reset\r\n") << K::Reset << "";
    // The application's reply and an empty read are both Other, with no identity.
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

    // A version reply is recognised by a lower-case "version" word or by a VK_M / RQ_M type
    // prefix; "Version" with a capital letter is not one.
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

void TestBootCodec::sessionReplies_data()
{
    QTest::addColumn<BootState>("state");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("replies"); // what next() gives, until it waits
    QTest::addColumn<int>("left");            // bytes still waiting then

    const QByteArray id = QByteArray::fromHex("0d0a00ff3a1b2c3d4e5f6071");
    using S = BootState;
    // With one byte short of the twelve, the reader keeps waiting and takes nothing.
    QTest::newRow("id: 11 bytes wait") << S::HandshakeDeviceId << id.left(11) << QStringList{} << 11;
    QTest::newRow("id: 12 bytes, line ends and all")
        << S::HandshakeDeviceId << id << QStringList{"DeviceId:" + id.toHex()} << 0;
    // Only twelve bytes go to the device ID; "VK_" stays in the buffer for the identity step.
    QTest::newRow("id: 15 bytes take 12")
        << S::HandshakeDeviceId << id + "VK_" << QStringList{"DeviceId:" + id.toHex()} << 3;
    // The bytes before the word are dropped along with it, and what follows the word is given as
    // an ordinary line.
    QTest::newRow("identity inside a line")
        << S::HandshakeIdentity << QByteArray("\r\nxxVK_bootX\r\n") << QStringList{"Identity:VK_boot", "Line:X"} << 0;
    QTest::newRow("identity at the very end")
        << S::HandshakeIdentity << QByteArray("RQ_boot") << QStringList{"Identity:RQ_boot"} << 0;
    // Both words are found, in the order they appear in the buffer.
    QTest::newRow("the identity that comes first wins")
        << S::HandshakeIdentity << QByteArray("RQ_boot VK_boot") << QStringList{"Identity:RQ_boot", "Identity:VK_boot"} << 0;
    QTest::newRow("identity: a line without the word")
        << S::HandshakeIdentity << QByteArray("VK_User\r\n") << QStringList{"Line:VK_User"} << 0;
    QTest::newRow("identity: lower case is no word")
        << S::HandshakeIdentity << QByteArray("vk_boot\n") << QStringList{"Line:vk_boot"} << 0;
    // A partial word is kept in case the rest is still to come.
    QTest::newRow("identity: a half word waits")
        << S::HandshakeIdentity << QByteArray("VK_bo") << QStringList{} << 5;
    QTest::newRow("version: a line, trimmed")
        << S::HandshakeVersion << QByteArray("\r\n VK_S_K715_version0.99 \r\n")
        << QStringList{"Line:VK_S_K715_version0.99"} << 0;
    // 256 bytes without a line end wait; at 300 bytes the first 256 are given as a line and 44
    // wait.
    QTest::newRow("version: without a line end it waits")
        << S::HandshakeVersion << QByteArray(256, 'v') << QStringList{} << 256;
    QTest::newRow("version: one that never ends is cut")
        << S::HandshakeVersion << QByteArray(300, 'v') << QStringList{"Line:" + QByteArray(256, 'v')} << 44;
    QTest::newRow("ready") << S::BootReadyForTransfer << QByteArray("..update_vkxx\r\n")
                           << QStringList{"Ready:update_vkxx"} << 0;
    QTest::newRow("ready: another line") << S::BootReadyForTransfer << QByteArray("update_vk\n")
                                         << QStringList{"Line:update_vk"} << 0;
    QTest::newRow("ready: 100 bytes of noise wait")
        << S::BootReadyForTransfer << QByteArray(100, 'n') << QStringList{} << 100;
    // Past 100 bytes with no word, everything but the last 10 is dropped as noise: 101 − 10 = 91.
    // The 10 kept can still be the start of a word.
    QTest::newRow("ready: 101 bytes of noise go, but for a word's worth")
        << S::BootReadyForTransfer << QByteArray(101, 'n') << QStringList{"Noise:" + QByteArray(91, 'n')} << 10;
    // 150 bytes are handled as if they came one at a time: when the 101st byte arrives, 91 go as
    // noise. The other 59 are under the limit and end as a line at the CR LF.
    QTest::newRow("noise goes as if it came byte by byte")
        << S::BootReadyForTransfer << QByteArray(150, 'n') + "\r\n"
        << QStringList{"Noise:" + QByteArray(91, 'n'), "Line:" + QByteArray(59, 'n')} << 0;
    // 93 + 8 = 101 bytes complete ack_vkxx before the noise limit is passed; the 50 bytes after it
    // stay waiting.
    QTest::newRow("a word within the first 101 bytes is no noise")
        << S::BootTransferring << QByteArray(93, 'n') + "ack_vkxx" + QByteArray(50, 'n')
        << QStringList{"Ack:ack_vkxx"} << 50;
    QTest::newRow("ack") << S::BootTransferring << QByteArray("ack_vkxx\r\n") << QStringList{"Ack:ack_vkxx"} << 0;
    QTest::newRow("two acks, one at a time")
        << S::BootTransferring << QByteArray("ack_vkxxack_vkxx") << QStringList{"Ack:ack_vkxx", "Ack:ack_vkxx"} << 0;
    QTest::newRow("blank lines are no reply")
        << S::BootTransferring << QByteArray("\r\n \r\nack_vkxx") << QStringList{"Line:", "Ack:ack_vkxx"} << 0;
    QTest::newRow("fail") << S::BootTransferring << QByteArray("xfail_vkxx") << QStringList{"Fail:fail_vkxx"} << 0;
    // A line end breaks a word, so its two halves come out as plain lines.
    QTest::newRow("transfer: a word split by a line end is no word")
        << S::BootTransferring << QByteArray("ack_\nvkxx\n") << QStringList{"Line:ack_", "Line:vkxx"} << 0;
    QTest::newRow("end") << S::BootFinishing << QByteArray("end_vkxx") << QStringList{"End:end_vkxx"} << 0;
    // While finishing, fail and end are given in the order they appear; ack is just a line there.
    QTest::newRow("finish: the word that comes first")
        << S::BootFinishing << QByteArray("fail_vkxxend_vkxx") << QStringList{"Fail:fail_vkxx", "End:end_vkxx"} << 0;
    QTest::newRow("finish: ack means nothing")
        << S::BootFinishing << QByteArray("ack_vkxx\r\n") << QStringList{"Line:ack_vkxx"} << 0;
    // Idle and Error give no reply and keep every byte.
    QTest::newRow("idle") << S::Idle << QByteArray("ack_vkxx") << QStringList{} << 8;
    QTest::newRow("error") << S::Error << QByteArray("end_vkxx") << QStringList{} << 8;
}

void TestBootCodec::sessionReplies()
{
    QFETCH(BootState, state);
    QFETCH(QByteArray, bytes);

    // Indexed by the reply kind, so this must follow the order of SessionReader::Reply, with None
    // first.
    static const char *const names[] = {"None", "DeviceId", "Identity", "Ready", "Ack",
                                        "Fail", "End", "Line", "Noise"};
    bootcodec::SessionReader reader;
    reader.append(bytes);
    QStringList replies;
    // The loop stops at None; the guard ends the test after 20 replies if the reader never returns
    // None.
    for (int guard = 0; guard < 20; ++guard) {
        const auto reply = reader.next(state);
        if (reply.kind == bootcodec::SessionReader::Reply::None)
            break;
        // The device ID is binary, so it is shown as hex to match the expected text.
        const QByteArray shown = reply.kind == bootcodec::SessionReader::Reply::DeviceId
                                     ? reply.bytes.toHex() : reply.bytes;
        // Each reply is recorded as "Kind:bytes", the form the expected lists use.
        replies << QLatin1String(names[reply.kind]) + QLatin1Char(':') + QString::fromLatin1(shown);
    }
    QTEST(replies, "replies");
    QTEST(int(reader.size()), "left");
}

// A version with no line end gives no reply; takeAll() hands back the waiting bytes without the
// leading space and empties the buffer.
void TestBootCodec::versionWithoutLineEnd()
{
    bootcodec::SessionReader reader;
    reader.append(" VK_S_K715_version0.99");
    QCOMPARE(reader.next(BootState::HandshakeVersion).kind, bootcodec::SessionReader::Reply::None);
    QCOMPARE(reader.takeAll(), QByteArray("VK_S_K715_version0.99"));
    QCOMPARE(reader.size(), 0);
}

QTEST_GUILESS_MAIN(TestBootCodec)
#include "tst_bootcodec.moc"
