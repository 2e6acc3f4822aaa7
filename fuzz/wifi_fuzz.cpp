// Hands the WiFi manager random reply frames, in every state of its
// workflows: the input's bytes pick requests and timer expiries between the
// frames. Checks the reply readers' invariants on the way, and that every
// list given out holds one network per slot, sixteen at most. The codec's
// writers read back through its readers.
#include "core/esp32/esp32frames.h"
#include "core/esp32/wificodec.h"
#include "core/esp32/wifimanager.h"
#include "core/serial/serialmanager.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// One application and one closed serial manager for the whole run: what the
// manager writes is dropped.
struct Environment
{
    Environment()
    {
        qInstallMessageHandler(quiet);
        SerialManager::setPortLister([] { return QList<PortEntry>{}; });
        static int argc = 1;
        static char name[] = "fuzz_wifi";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        serial = new SerialManager;
    }
    QCoreApplication *app;
    SerialManager *serial;
};

void checkCodec(const QByteArray &frame)
{
    const std::optional<wificodec::Reply> reply = wificodec::parseReply(frame);
    if (!reply)
        return;
    check(reply->data.size() <= frame.size() - wificodec::HeaderLength - 1);
    qsizetype walked = 0;
    for (const wificodec::Entry &entry : wificodec::entries(reply->data)) {
        walked += 2 + entry.value.size();
        if (const auto scan = wificodec::scanResult(entry.key, entry.value))
            check(!scan->ssid.isEmpty() && scan->level >= 0 && scan->level < 256);
        if (const auto saved = wificodec::savedNetwork(entry.key, entry.value))
            check(!saved->ssid.isEmpty() && !saved->ssid.contains(QLatin1Char(';')));
    }
    check(walked <= reply->data.size());
}

// A list holds one network per slot, from the sixteen slots only, however
// often the replies name a slot or whatever other keys they carry.
void checkList(const QList<WifiInfo> &list)
{
    check(!list.isEmpty() && list.size() <= 16);
    QSet<int> seen;
    for (const WifiInfo &info : list) {
        check(wificodec::isSlotKey(quint8(info.slot)) && info.slot == quint8(info.slot));
        check(!info.ssid.isEmpty());
        seen.insert(info.slot);
    }
    check(seen.size() == list.size());
}

// What the host writes reads back as the module reads it: a reply frame
// gives back its command, marker and data, written entries come back in order,
// and a station text that may travel gives back its network.
void checkRoundTrips(const QByteArray &bytes)
{
    const quint8 command = bytes.isEmpty() ? 0 : quint8(bytes.at(0));
    const quint8 marker = bytes.size() < 2 ? 0 : quint8(bytes.at(1));
    const QByteArray data = bytes.mid(2);
    const QByteArray frame = esp32::commandFrame(quint16(command | marker << 8), data);
    const auto reply = wificodec::parseReply(frame);
    check(reply && reply->command == command && reply->marker == marker && reply->data == data);

    QList<wificodec::Entry> written;
    QByteArray body;
    for (qsizetype at = 0; at + 1 < data.size();) {
        const quint8 key = quint8(data.at(at));
        const QByteArray value = data.mid(at + 2, quint8(data.at(at + 1)));
        at += 2 + value.size();
        const QByteArray entry = wificodec::writeEntry(key, value);
        check(entry.size() == value.size() + 2);
        written.append({key, value});
        body += entry;
    }
    const QList<wificodec::Entry> read = wificodec::entries(body);
    check(read.size() == written.size());
    for (qsizetype i = 0; i < read.size(); ++i)
        check(read.at(i).key == written.at(i).key && read.at(i).value == written.at(i).value);

    const QStringList parts = QString::fromUtf8(data).split(QChar(0));
    const QString ssid = parts.value(0);
    const QString password = parts.value(1);
    const int mode = command % 10;
    if (wificodec::checkStation(ssid, password) != wificodec::StationCheck::Ok || ssid.isEmpty())
        return;
    const QByteArray station = wificodec::stationText(ssid, password, mode);
    check(station.size() <= wificodec::MaxValueLength);
    const auto saved = wificodec::savedNetwork(0x60, station);
    check(saved && saved->ssid == ssid && saved->password == password && saved->authMode == mode);
}

void fire(WifiManager &manager, const char *name)
{
    if (auto *timer = manager.findChild<QTimer *>(QLatin1String(name))) {
        if (timer->isActive())
            QMetaObject::invokeMethod(timer, "timeout");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Environment environment;
    WifiManager manager(environment.serial);
    QObject::connect(&manager, &WifiManager::wifiSavedListReceived, checkList);
    QObject::connect(&manager, &WifiManager::wifiNearListReceived, checkList);

    // The input is a run of steps: an action byte, a length byte, then that
    // many bytes of reply frame.
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    for (qsizetype pos = 0; pos < input.size();) {
        const quint8 op = quint8(input.at(pos++));
        switch (op & 0x0F) {
        case 0: manager.connectToWifi(QStringLiteral("Net"), QStringLiteral("pw")); break;
        case 1: manager.disconnectWifi(); break;
        case 2: manager.deleteSavedWifi(QStringLiteral("Net")); break;
        case 3: manager.openWifi(); break;
        case 4: manager.requestSavedList(); break;
        case 5: fire(manager, "settleTimer"); break;
        case 6: fire(manager, "pollTimer"); break;
        case 7: fire(manager, "savedListTimer"); break;
        case 8: fire(manager, "rebootTimer"); break;
        case 9: fire(manager, "followUpTimer"); break;
        default: break;
        }
        const qsizetype wanted = pos < input.size() ? quint8(input.at(pos++)) : 0;
        const qsizetype length = std::min<qsizetype>(wanted, input.size() - pos);
        const QByteArray frame = input.mid(pos, length);
        pos += length;
        checkCodec(frame);
        checkRoundTrips(frame);
        manager.handleFrame(frame);
    }
    return 0;
}
