// The busy device's traffic (the soak's load) as the application's link
// reader reads it: every legitimate message comes out whole, in order and
// with the number it carries, and no noise takes a message with it, however
// the stream is split into reads. What the soak then finds lost was lost by
// the application, not by the mix.

#include "core/device/linkreader.h"
#include "core/esp32/wificodec.h"
#include "trafficmix.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <random>

class TestTrafficMix : public QObject
{
    Q_OBJECT

private slots:
    void readWhole_data();
    void readWhole();
};

void TestTrafficMix::readWhole_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("maxRead"); // 0: the whole stream in one read

    QTest::newRow("one read") << 1u << 0;
    QTest::newRow("byte by byte") << 2u << 1;
    QTest::newRow("pty-sized reads") << 3u << 64;
    QTest::newRow("large reads") << 4u << 4096;
}

void TestTrafficMix::readWhole()
{
    QFETCH(quint32, seed);
    QFETCH(int, maxRead);

    TrafficMix mix(seed);
    QByteArray stream;
    while (mix.counts().legitimate() < 3000)
        stream += mix.next();

    std::mt19937 random(seed);
    LinkReader reader;
    QList<LinkReader::Piece> pieces;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype n = maxRead == 0 ? stream.size()
                                         : std::uniform_int_distribution<qsizetype>(1, maxRead)(random);
        pieces += reader.feed(stream.mid(at, n));
        at += n;
    }
    QCOMPARE(reader.takeDroppedCount(), 0);

    std::array<qint64, TrafficMix::KindCount> read{};
    const auto take = [&read](TrafficMix::Kind kind) { return read[size_t(kind)]++; };
    for (const LinkReader::Piece &piece : std::as_const(pieces)) {
        const QByteArray &bytes = piece.bytes;
        if (piece.kind == LinkReader::Piece::Esp32Frame) {
            const std::optional<wificodec::Reply> reply = wificodec::parseReply(bytes);
            QVERIFY2(reply, bytes.toHex().constData());
            if (reply->command == 0x20) {
                const qint64 n = take(TrafficMix::Heartbeat);
                QCOMPARE(int(quint8(reply->data.at(3))), TrafficMix::heartbeatMark(n));
            } else {
                const qint64 n = take(TrafficMix::Signal);
                QCOMPARE(reply->data.mid(2).toInt(), TrafficMix::signalDbm(n));
            }
            continue;
        }
        QCOMPARE(piece.kind, LinkReader::Piece::Message);
        if (bytes.startsWith("Camera ")) {
            const qint64 n = take(TrafficMix::CameraLine);
            QCOMPARE(bytes, n % 2 ? "Camera disconnect:ok" : "Camera connect:ok");
        } else if (bytes.startsWith('{')) {
            const QJsonObject object = QJsonDocument::fromJson(bytes).object();
            if (object.contains(QLatin1String("seq"))) {
                QCOMPARE(object.value(QLatin1String("seq")).toInteger(), take(TrafficMix::Json));
            } else {
                const qint64 n = take(TrafficMix::CameraReply);
                QCOMPARE(object.value(QLatin1String("msg")).toString().toLatin1(),
                         TrafficMix::cameraReplyText(n));
            }
        } else {
            // Noise that its own line end closed.
            QVERIFY2(quint8(bytes.at(0)) >= 0x80, bytes.toHex().constData());
            take(TrafficMix::Noise);
        }
    }
    for (int kind = TrafficMix::Noise + 1; kind < TrafficMix::KindCount; ++kind)
        QCOMPARE(read[size_t(kind)], mix.counts().messages[size_t(kind)]);
    QVERIFY(read[TrafficMix::Noise] > 0);
    QVERIFY(read[TrafficMix::Noise] < mix.counts().messages[TrafficMix::Noise]);
}

QTEST_GUILESS_MAIN(TestTrafficMix)
#include "tst_trafficmix.moc"
