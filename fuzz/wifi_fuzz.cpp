// Hands the WiFi manager random reply frames, in every state of its
// workflows: the input's bytes pick requests and timer expiries between the
// frames. Checks the reply readers' invariants on the way, and that no
// collected list grows past the sixteen slots a reply can name.
#include "serial/serialmanager.h"
#include "wifi/wificodec.h"
#include "wifi/wifimanager.h"

#include <QCoreApplication>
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
    qsizetype largest = 0;
    QObject::connect(&manager, &WifiManager::wifiSavedListReceived,
                     [&largest](const QList<WifiInfo> &list) { largest = std::max(largest, list.size()); });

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
        manager.handleFrame(frame);
    }
    // Each reply names a slot once at most: sixteen per reply, and a list
    // gathers the replies of one read only.
    check(largest <= 16 * qsizetype(size));
    return 0;
}
