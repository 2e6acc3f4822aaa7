#pragma once

#include "core/esp32/wifiinfo.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QHash>
#include <QString>

class SerialManager;
class QTimer;

// Speaks the ESP32 module's WiFi protocol: turns requests into command
// frames, reads the module's reply frames, and runs the slow workflows a
// connection change takes on this module (store the station, reboot, poll
// until an address comes or the authentication modes run out).
class WifiManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int PollIntervalMs = 1000;
    static constexpr int RebootSettleMs = 20000;
    static constexpr int RetryRebootDelayMs = 500;
    static constexpr int SavedListQuietMs = 1500;
    // "ip_lost" reports before the next authentication mode is tried.
    static constexpr int LostReportsPerMode = 20;
    // Longest silence of the module after a request before whatever was
    // under way is given up.
    static constexpr int AnswerTimeoutMs = 5000;

    explicit WifiManager(SerialManager *serial, QObject *parent = nullptr);

    void openWifi();
    void closeWifi();
    void scanNearby();
    void requestSavedList();
    void queryIpStatus();
    void queryCurrentSsid();
    void querySignal();
    // False, with nothing sent, when the network cannot travel as a station
    // text (see wificodec::checkStation).
    bool connectToWifi(const QString &ssid, const QString &password);
    void disconnectWifi();
    void deleteSavedWifi(const QString &ssid);
    void rebootModule();
    void setHeartbeatEnabled(bool enabled);

    // Drops every workflow under way, silently: the device that was to
    // answer it has gone. Nothing more is sent for it.
    void abandon();

    // One reply frame from the device service.
    void handleFrame(const QByteArray &frame);
    QByteArray decryptText(const QString &text) const;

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
    // The module refused a request or left it unanswered; what was under
    // way has ended (wifiStatusUpdate says why).
    void wifiRequestFailed();

private slots:
    void onRetryConnectTimer();
    void onRebootTimer();
    void onSavedListTimeout();

private:
    enum class PendingOp { None, TurnOn, TurnOff, Connect, DeleteSaved, Disconnect };

    void send(quint8 command, const QByteArray &body);
    void write(PendingOp op, const QByteArray &entry);
    void answered(quint8 command);
    void handleKeyValue(quint8 command, quint8 key, const QByteArray &value);
    void handleWriteAck(quint8 status);
    void handleIpStatus(const QString &status);
    void handleCurrentSsid(const QString &station);
    void handleScanList(const QByteArray &data);
    void handleSavedList(const QByteArray &data);
    void finishSavedList();
    void retryNextAuthType();
    void endDisconnect();
    // Reads the saved list (and the stored station) a moment from now; calls
    // that meet a pending read share it.
    void followUp(int delayMs, bool withSsid);

    SerialManager *m_serial;
    QString m_textKey;
    QString m_targetSsid;
    QString m_targetPassword;
    int m_lostCount = 0;
    int m_retryIndex = 0;
    QTimer *m_pollTimer;
    QTimer *m_rebootTimer;
    QTimer *m_settleTimer;
    QString m_deleteSsid;
    bool m_deletePending = false;
    int m_lastSlot = -1;
    QList<WifiInfo> m_savedAccumulator;
    QTimer *m_savedListTimer;
    QTimer *m_followUpTimer;
    QTimer *m_answerTimer;
    // Unanswered requests by kind (read live, read stored, write).
    QHash<quint8, int> m_unanswered;
    bool m_followUpSsid = false;
    // The operations whose writes await their acknowledgements, in the order
    // the module answers them.
    QList<PendingOp> m_pendingOps;
    bool m_disconnectPending = false;
    QString m_currentSsid;
};
