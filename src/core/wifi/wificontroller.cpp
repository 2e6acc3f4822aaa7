/*
 * Sits between the WiFi dialog and WifiManager. Requests go straight to the manager, and its
 * reports return through the on* slots, which update the cached state (on, connected, SSID, IP,
 * saved and nearby lists) and re-emit the report. Follow-up queries run on single-shot child
 * timers armed through schedule, so repeated triggers collapse into one query. stopTimers halts
 * them when the serial port disconnects or the tool ends. A sent station is held in m_stationWrite
 * and reported at most once through endStationWrite.
 */
#include "core/wifi/wificontroller.h"

#include "core/device/deviceservice.h"
#include "core/esp32/wificodec.h"
#include "core/esp32/wifimanager.h"
#include "core/serial/serialmanager.h"

#include <QTimer>

#include <utility>

WifiController::WifiController(DeviceService *service, QObject *parent)
    : QObject(parent)
    , m_deviceService(service)
    , m_manager(service->wifiManager())
    , m_ssidTimer(makeTimer("ssidTimer"))
    , m_ipTimer(makeTimer("ipTimer"))
    , m_signalTimer(makeTimer("signalTimer"))
    , m_savedListTimer(makeTimer("savedListTimer"))
    , m_scanTimer(makeTimer("scanTimer"))
    , m_deleteRefreshTimer(makeTimer("deleteRefreshTimer"))
{
    connect(m_ssidTimer, &QTimer::timeout, m_manager, &WifiManager::queryCurrentSsid);
    connect(m_ipTimer, &QTimer::timeout, m_manager, &WifiManager::queryIpStatus);
    connect(m_signalTimer, &QTimer::timeout, m_manager, &WifiManager::querySignal);
    connect(m_savedListTimer, &QTimer::timeout, m_manager, &WifiManager::requestSavedList);
    connect(m_scanTimer, &QTimer::timeout, m_manager, &WifiManager::scanNearby);
    connect(m_deleteRefreshTimer, &QTimer::timeout, m_manager, &WifiManager::requestSavedList);

    connect(m_manager, &WifiManager::wifiOpened, this, &WifiController::onWifiOpened);
    connect(m_manager, &WifiManager::wifiClosed, this, &WifiController::onWifiClosed);
    connect(m_manager, &WifiManager::wifiConnected, this, &WifiController::onWifiConnected);
    connect(m_manager, &WifiManager::wifiDisconnected, this, &WifiController::onWifiDisconnected);
    connect(m_manager, &WifiManager::wifiIpReceived, this, &WifiController::onWifiIpReceived);
    connect(m_manager, &WifiManager::wifiCurrentSsidReceived, this,
            &WifiController::onWifiCurrentSsidReceived);
    connect(m_manager, &WifiManager::wifiSignalStrengthReceived, this,
            &WifiController::onWifiSignalStrengthReceived);
    connect(m_manager, &WifiManager::wifiSavedListReceived, this,
            &WifiController::onWifiSavedListReceived);
    connect(m_manager, &WifiManager::wifiNearListReceived, this,
            &WifiController::onWifiNearListReceived);
    connect(m_manager, &WifiManager::wifiConnectFailed, this, &WifiController::onWifiConnectFailed);
    connect(m_manager, &WifiManager::wifiStatusUpdate, this, &WifiController::onWifiStatusUpdate);
    connect(m_manager, &WifiManager::heartbeatReceived, this, &WifiController::onHeartbeatReceived);
    // The pending station write is settled as not joined before the failure is re-emitted, so
    // stationWriteEnded reaches listeners first.
    connect(m_manager, &WifiManager::wifiRequestFailed, this, [this] {
        endStationWrite(false, QStringLiteral("The WiFi module refused a request or did not answer"));
        emit wifiRequestFailed();
    });
    // Nothing of the module's workflows outlives its device's port.
    connect(service->serialManager(), &SerialManager::disconnected, this,
            &WifiController::stopTimers);
}

QTimer *WifiController::makeTimer(const char *name)
{
    // As a direct child the timer is found by stopTimers and destroyed with the controller; being
    // single-shot, each arming sends one query.
    auto *timer = new QTimer(this);
    timer->setObjectName(QLatin1String(name));
    timer->setSingleShot(true);
    return timer;
}

void WifiController::schedule(QTimer *timer, int delayMs)
{
    // Example: a timer with 400 ms left that is asked for 2000 ms keeps its 400; asked for 300, it
    // restarts at 300. A query thus runs at the earliest time requested.
    if (timer->isActive() && timer->remainingTime() <= delayMs)
        return;
    timer->start(delayMs);
}

void WifiController::scheduleListReads()
{
    schedule(m_savedListTimer, OpenedSavedListDelayMs);
    schedule(m_scanTimer, OpenedScanDelayMs);
}

// ---------------------------------------------------------------- requests

void WifiController::openWifi()
{
    m_manager->openWifi();
}

void WifiController::closeWifi()
{
    endStationWrite(false, QStringLiteral("WiFi was turned off before the module joined"));
    m_manager->closeWifi();
}

void WifiController::endWorkflows()
{
    endStationWrite(false, QStringLiteral("The WiFi tool was closed before the module joined"));
    // The call above has already cleared any pending write, so the one inside stopTimers finds
    // nothing and this reason is the one reported.
    stopTimers();
    m_manager->abandon();
}

void WifiController::stopTimers()
{
    endStationWrite(false, QStringLiteral("The link to the device ended before the module joined"));
    // Every direct child timer is stopped, which covers the follow-ups made by makeTimer.
    for (QTimer *timer : findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        timer->stop();
}

void WifiController::scanNearby()
{
    m_manager->scanNearby();
}

void WifiController::requestSavedList()
{
    m_manager->requestSavedList();
}

bool WifiController::connectToWifi(const QString &ssid, const QString &password)
{
    if (!m_manager->connectToWifi(ssid, password))
        return false;
    // A request the manager refuses leaves the earlier station pending. Once one is accepted, the
    // earlier station is settled as not joined before the new SSID is stored, so each station gets
    // its own stationWriteEnded.
    endStationWrite(false, QStringLiteral("Another network was sent before the module joined"));
    m_stationWrite = ssid;
    return true;
}

void WifiController::endStationWrite(bool joined, const QString &reason)
{
    if (!m_stationWrite)
        return;
    // The pending write is cleared before the signal goes out, so a slot that calls back into the
    // controller cannot report the same station twice.
    const QString ssid = *std::exchange(m_stationWrite, std::nullopt);
    emit stationWriteEnded(ssid, joined, reason);
}

void WifiController::disconnectWifi()
{
    endStationWrite(false, QStringLiteral("Disconnected before the module joined"));
    m_manager->disconnectWifi();
}

// The module would keep using a network deleted under it.
void WifiController::deleteSavedWifi(const QString &ssid)
{
    if (m_connected && m_currentSsid == ssid)
        m_manager->disconnectWifi();
    m_manager->deleteSavedWifi(ssid);
    schedule(m_deleteRefreshTimer, DeleteRefreshDelayMs);
}

void WifiController::refreshStatus()
{
    // The SSID is read at once, and the other reads are staggered at 0.5, 1, 1.5 and 2 s unless
    // one is already due sooner.
    m_manager->queryCurrentSsid();
    schedule(m_ipTimer, RefreshIpDelayMs);
    schedule(m_signalTimer, RefreshSignalDelayMs);
    schedule(m_savedListTimer, RefreshSavedListDelayMs);
    schedule(m_scanTimer, RefreshScanDelayMs);
}

void WifiController::setHeartbeatEnabled(bool on)
{
    m_manager->setHeartbeatEnabled(on);
}

QString WifiController::savedPassword(const QString &ssid) const
{
    for (const WifiInfo &info : m_savedList) {
        if (info.ssid != ssid)
            continue;
        // The first entry with that SSID decides; a placeholder password reads as empty, the same
        // as an unknown network.
        return info.password == PasswordPlaceholder ? QString() : info.password;
    }
    return QString();
}

void WifiController::resetState()
{
    // The pending station write and the timers are left as they are.
    m_wifiOn = false;
    m_connected = false;
    m_currentSsid.clear();
    m_ip.clear();
    m_savedList.clear();
    m_nearList.clear();
}

// ---------------------------------------------------------------- reports

void WifiController::onWifiOpened()
{
    // Once the flag is set, by an open, connect, SSID or heartbeat report, a further open report
    // neither re-arms the list reads nor re-emits.
    if (m_wifiOn)
        return;
    m_wifiOn = true;
    scheduleListReads();
    emit wifiOpened();
}

void WifiController::onWifiClosed()
{
    resetState();
    emit wifiClosed();
}

void WifiController::onWifiConnected(QString ssid, QString ip)
{
    if (m_stationWrite) {
        // Example: a write to "Lab" settles as joined on a report of "Lab"; a report of "Home"
        // settles it as not joined, reason "The module joined Home instead".
        const bool joined = *m_stationWrite == ssid;
        endStationWrite(joined, joined ? QString()
                                       : QStringLiteral("The module joined %1 instead").arg(ssid));
    }
    m_wifiOn = true;
    m_connected = true;
    m_currentSsid = ssid;
    // An empty address keeps the last known one rather than clearing it.
    if (!ip.isEmpty())
        m_ip = ip;
    schedule(m_signalTimer, ConnectedSignalDelayMs);
    emit wifiConnected(ssid, ip);
}

void WifiController::onWifiDisconnected()
{
    m_connected = false;
    m_currentSsid.clear();
    m_ip.clear();
    emit wifiDisconnected();
}

void WifiController::onWifiIpReceived(QString ip)
{
    m_ip = ip;
    emit wifiIpReceived(ip);
}

// "default" is the placeholder station, not a network the module is on.
void WifiController::onWifiCurrentSsidReceived(QString ssid)
{
    m_currentSsid = ssid;
    if (!ssid.isEmpty() && ssid != QLatin1String(wificodec::PlaceholderSsid)) {
        m_wifiOn = true;
        m_connected = true;
        schedule(m_ipTimer, SsidAddressDelayMs);
        schedule(m_signalTimer, SsidAddressDelayMs);
    }
    emit wifiCurrentSsidReceived(ssid);
}

void WifiController::onWifiSignalStrengthReceived(int dbm)
{
    emit wifiSignalStrengthReceived(dbm);
}

void WifiController::onWifiSavedListReceived(QList<WifiInfo> wifiList)
{
    m_savedList = wifiList;
    emit wifiSavedListReceived(wifiList);
}

void WifiController::onWifiNearListReceived(QList<WifiInfo> wifiList)
{
    m_nearList = wifiList;
    emit wifiNearListReceived(wifiList);
}

void WifiController::onWifiConnectFailed()
{
    endStationWrite(false, QStringLiteral("The module could not join the network"));
    emit wifiConnectFailed();
}

void WifiController::onWifiStatusUpdate(QString status)
{
    emit wifiStatusUpdate(status);
}

// The lists are read while the nearby one is still empty: the first
// heartbeats after the dialog opens fill both, later ones cost nothing.
void WifiController::onHeartbeatReceived(int wifiS, int wifiP, int bleS, int transfer)
{
    // StateOff clears the cache but emits no wifiClosed. StateOn marks the module on but not
    // joined. Only the change into StateConnected arms the SSID, IP and signal reads, so steady
    // connected heartbeats send no further reads once the nearby list is filled. Other values
    // leave the state unchanged, and every heartbeat is re-emitted.
    switch (wifiS) {
    case wificodec::StateOff:
        resetState();
        break;
    case wificodec::StateOn:
        m_wifiOn = true;
        m_connected = false;
        if (m_nearList.isEmpty())
            scheduleListReads();
        break;
    case wificodec::StateConnected:
        m_wifiOn = true;
        if (!m_connected) {
            m_connected = true;
            schedule(m_ssidTimer, HeartbeatSsidDelayMs);
            schedule(m_ipTimer, HeartbeatIpDelayMs);
            schedule(m_signalTimer, HeartbeatSignalDelayMs);
        }
        if (m_nearList.isEmpty())
            scheduleListReads();
        break;
    default:
        break;
    }
    emit heartbeatReceived(wifiS, wifiP, bleS, transfer);
}
