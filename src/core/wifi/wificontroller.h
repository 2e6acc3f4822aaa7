#pragma once

#include "core/esp32/wifiinfo.h"

#include <QList>
#include <QObject>

#include <optional>
#include <QString>

class DeviceService;
class QTimer;
class WifiManager;

// Between the WiFi settings dialog and the WiFi manager: forwards the
// dialog's requests, keeps what the module last reported, re-emits every
// report, and asks the module again at fixed delays after it comes on,
// connects or reports its state, so that the dialog stays current. It
// outlives the dialog.
class WifiController : public QObject
{
    Q_OBJECT

public:
    // Follow-up delays.
    static constexpr int OpenedSavedListDelayMs = 2000;
    static constexpr int OpenedScanDelayMs = 2500;
    static constexpr int ConnectedSignalDelayMs = 500;
    static constexpr int SsidAddressDelayMs = 300;
    static constexpr int DeleteRefreshDelayMs = 3000;
    static constexpr int RefreshIpDelayMs = 500;
    static constexpr int RefreshSignalDelayMs = 1000;
    static constexpr int RefreshSavedListDelayMs = 1500;
    static constexpr int RefreshScanDelayMs = 2000;
    static constexpr int HeartbeatSsidDelayMs = 500;
    static constexpr int HeartbeatIpDelayMs = 1000;
    static constexpr int HeartbeatSignalDelayMs = 1500;

    // The module's word for a password it does not reveal.
    static inline const QString PasswordPlaceholder = QStringLiteral("[password]");

    explicit WifiController(DeviceService *service, QObject *parent = nullptr);

    void openWifi();
    // The operator is done with the WiFi tool: every workflow under way ends,
    // with nothing more sent for it.
    void endWorkflows();
    void closeWifi();
    void scanNearby();
    void requestSavedList();
    // False, with nothing sent, when the network cannot travel to the module.
    bool connectToWifi(const QString &ssid, const QString &password);
    void disconnectWifi();
    void deleteSavedWifi(const QString &ssid);
    void refreshStatus();
    void setHeartbeatEnabled(bool on);
    // The stored password of a saved network; empty when it is unknown or
    // the module sent only its placeholder.
    QString savedPassword(const QString &ssid) const;
    void resetState();
    bool isWifiOn() const { return m_wifiOn; }

signals:
    void wifiOpened();
    void wifiClosed();
    void wifiConnected(QString ssid, QString ip);
    void wifiDisconnected();
    void wifiIpReceived(QString ip);
    void wifiCurrentSsidReceived(QString ssid);
    void wifiSignalStrengthReceived(int dbm);
    void wifiSavedListReceived(QList<WifiInfo> wifiList);
    void wifiNearListReceived(QList<WifiInfo> wifiList);
    void wifiConnectFailed();
    void wifiStatusUpdate(QString status);
    void heartbeatReceived(int wifiS, int wifiP, int bleS, int transfer);
    void wifiRequestFailed();
    // How a station sent to the module ended: once per station sent, when
    // the module joins it, cannot, or the workflow ends first.
    void stationWriteEnded(QString ssid, bool joined, QString reason);

private slots:
    void onWifiOpened();
    void onWifiClosed();
    void onWifiConnected(QString ssid, QString ip);
    void onWifiDisconnected();
    void onWifiIpReceived(QString ip);
    void onWifiCurrentSsidReceived(QString ssid);
    void onWifiSignalStrengthReceived(int dbm);
    void onWifiSavedListReceived(QList<WifiInfo> wifiList);
    void onWifiNearListReceived(QList<WifiInfo> wifiList);
    void onWifiConnectFailed();
    void onWifiStatusUpdate(QString status);
    void onHeartbeatReceived(int wifiS, int wifiP, int bleS, int transfer);

private:
    QTimer *makeTimer(const char *name);
    // Arms a follow-up; one already armed to run sooner stays as it is.
    static void schedule(QTimer *timer, int delayMs);
    void scheduleListReads();
    // The follow-up reads and settles still due; the manager's own requests
    // are the device service's to end when the port goes.
    void stopTimers();
    void endStationWrite(bool joined, const QString &reason);

    DeviceService *m_deviceService;
    WifiManager *m_manager;
    // The station sent last, until the module has joined it or not.
    std::optional<QString> m_stationWrite;
    bool m_wifiOn = false;
    bool m_connected = false;
    QString m_currentSsid;
    QString m_ip;
    QList<WifiInfo> m_savedList;
    QList<WifiInfo> m_nearList;

    // One timer per follow-up query: a query asked for again while it waits
    // is sent once.
    QTimer *m_ssidTimer;
    QTimer *m_ipTimer;
    QTimer *m_signalTimer;
    QTimer *m_savedListTimer;
    QTimer *m_scanTimer;
    // Kept apart from the other saved-list read: it must come after the
    // manager's own delete exchange, never merged into an earlier read.
    QTimer *m_deleteRefreshTimer;
};
