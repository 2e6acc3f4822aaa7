#include "core/boot/bootprotocol.h"
#include "core/crypto/checksum.h"
#include "core/device/deviceservice.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "firmwareimages.h"
#include "simulatedports.h"

#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

Q_DECLARE_METATYPE(ReplyFraming)

namespace {

constexpr int kWaitMs = 5000;

// An image whose header carries the CRC the bootloader checks the body
// against (CRC-16/MODBUS, big-endian at offset 100); `spoil` changes it.
QByteArray signedImage(qsizetype size, quint16 spoil = 0)
{
    QByteArray image = firmwareimages::image(size);
    const QByteArray body = image.mid(256);
    const quint16 crc = crc16Modbus(reinterpret_cast<const quint8 *>(body.constData()), body.size()) ^ spoil;
    qToBigEndian(crc, image.data() + 100);
    return image;
}

} // namespace

// Whole upgrades against the simulated bootloader over a pty, through the
// serial manager and the device service as the application runs them.
class TestBootTransfer : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void transfer_data();
    void transfer();
};

void TestBootTransfer::cleanup()
{
    SerialManager::setPortLister({});
}

void TestBootTransfer::transfer_data()
{
    QTest::addColumn<ReplyFraming>("framing");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("fault"); // DeviceFault::parse, empty: none
    QTest::addColumn<quint16>("spoil");
    QTest::addColumn<QList<int>>("progress"); // sector, total, percent, ...
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");

    const std::pair<const char *, ReplyFraming> framings[] = {
        {"CR LF", ReplyFraming::CrLf}, {"LF", ReplyFraming::Lf}, {"unterminated", ReplyFraming::None}};
    for (const auto &[name, framing] : framings) {
        QTest::addRow("%s: accepted", name) << framing << 4352 << "" << quint16(0) << QList<int>{1, 2, 50} << true
                                            << "Upgrade completed successfully";
        QTest::addRow("%s: five sectors accepted", name)
            << framing << 9000 << "" << quint16(0) << QList<int>{1, 5, 20, 2, 5, 40, 3, 5, 60, 4, 5, 80} << true
            << "Upgrade completed successfully";
        QTest::addRow("%s: CRC failure at the end", name)
            << framing << 4352 << "" << quint16(0x0101) << QList<int>{1, 2, 50} << false
            << "Upgrade failed: CRC verification error";
        QTest::addRow("%s: second sector refused", name)
            << framing << 4352 << "fail:sector:1" << quint16(0) << QList<int>{1, 2, 50} << false
            << "Transfer failed: 1";
    }
    // Waits out the real 5 s reply timer, so once only.
    QTest::newRow("silence after VK_end") << ReplyFraming::CrLf << 4352 << "silent:end" << quint16(0) << QList<int>{1, 2, 50}
                                          << true << "Upgrade completed successfully (device rebooting)";
}

void TestBootTransfer::transfer()
{
    QFETCH(ReplyFraming, framing);
    QFETCH(int, size);
    QFETCH(QString, fault);
    QFETCH(quint16, spoil);
    QFETCH(QList<int>, progress);
    QFETCH(bool, success);
    QFETCH(QString, message);

    DeviceProfile profile;
    profile.framing = framing;
    if (!fault.isEmpty())
        QVERIFY(DeviceFault::parse(fault, profile.fault));
    DeviceSimulator device(profile);
    device.setMode(DeviceSimulator::Mode::Bootloader);
    QVERIFY(device.plug());
    SerialManager::setPortLister(SimulatedPorts{&device}.lister());
    SerialManager serial;
    DeviceService service(&serial);
    QVERIFY(serial.openPort(device.portName(), SerialManager::DeviceBaudRate));

    BootProtocol *boot = service.bootProtocol();
    const QByteArray image = signedImage(size, spoil);
    boot->loadFirmwareData(image, "1.2.0");
    QSignalSpy transferred(&service, &DeviceService::bootTransferProgress);
    QSignalSpy finished(&service, &DeviceService::bootUpgradeFinished);
    QSignalSpy handshake(&service, &DeviceService::bootHandshakeProgress);

    // One sector in flight: the device never has more image bytes than the
    // sectors it acknowledged, plus the one it is reading. A reply acted on
    // twice sends a sector ahead of its acknowledgement.
    const QByteArray start = "0x" + QByteArray::number(size - 256, 16).toUpper().rightJustified(8, '0')
                             + "VK_M_K715_version0.99";
    const qsizetype imageStart = QByteArray("VK_Dev_IDVK_identityVK_version").size() + start.size();
    QByteArray fromDevice;
    qsizetype mostAhead = 0;
    connect(&device, &DeviceSimulator::dataSent, this, [&](const QByteArray &bytes) { fromDevice += bytes; });
    connect(&device, &DeviceSimulator::dataReceived, this, [&](const QByteArray &) {
        const qsizetype imageBytes = qBound(qsizetype(0), device.received().size() - imageStart, qsizetype(size));
        const qsizetype acked = qMin<qsizetype>(size, 2304 + 2048 * fromDevice.count("ack_vkxx"));
        mostAhead = qMax(mostAhead, imageBytes - acked);
    });

    boot->startUpgrade();
    // The silent finish waits out the 5 s reply timer.
    QVERIFY(finished.wait(fault == "silent:end" ? kWaitMs + 3000 : kWaitMs));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), success);
    QCOMPARE(finished.first().at(1).toString(), message);

    QList<int> seen;
    for (const QList<QVariant> &signal : transferred)
        seen << signal.at(0).toInt() << signal.at(1).toInt() << signal.at(2).toInt();
    QCOMPARE(seen, progress);
    QCOMPARE(handshake.size(), 3);
    QCOMPARE(handshake.at(0).at(1).toString(), QString::fromLatin1(profile.cpuId.toHex()));
    QCOMPARE(handshake.at(1).at(1).toString(), "VK_boot");
    QCOMPARE(handshake.at(2).at(1).toString(), "VK_S_K715_version0.99");

    // Each command once, each sector once and in order: no reply acted twice.
    const bool refused = fault == "fail:sector:1";
    QCOMPARE(mostAhead, 0);
    QCOMPARE(device.received(), "VK_Dev_IDVK_identityVK_version" + start + image + (refused ? "" : "VK_end"));
    QCOMPARE(device.receivedImage(), refused ? image.left(2304) : image);
    QCOMPARE(boot->state(), success ? BootState::Idle : BootState::Error);
}

QTEST_GUILESS_MAIN(TestBootTransfer)
#include "tst_boottransfer.moc"
