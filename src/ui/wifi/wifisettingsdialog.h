#pragma once

#include "core/esp32/wifiinfo.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QTimer;
class WifiController;

namespace Ui {
class WifiSettingsDialog;
}

// The operator's window onto the device's WiFi module: power, the saved and
// nearby networks, connecting and disconnecting, and what the module reports
// of its connection. Every request goes through the WiFi controller; the
// dialog shows what the controller reports back and keeps no WiFi state of
// its own.
class WifiSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // How long a show waits for the module's first report before showing it
    // as off.
    static constexpr int FallbackTimeoutMs = 3000;

    explicit WifiSettingsDialog(WifiController *controller, QWidget *parent = nullptr);
    ~WifiSettingsDialog() override;

    // The name shown for an authentication mode number.
    static QString authModeName(int mode);
    // The signal icon for a level from 1 to 4, in the current theme; empty
    // for any other level.
    static QIcon signalIcon(int level);

public slots:
    void done(int result) override;

private slots:
    void on_btnWifiOn_clicked();
    void on_btnWifiOff_clicked();
    void on_btnScanWifi_clicked();
    void on_btnScanSaved_clicked();
    void on_btnConnect_clicked();
    void on_btnDisconnect_clicked();
    void on_btnRefresh_clicked();
    void on_btnDeleteSaved_clicked();
    void on_btnManualConnect_clicked();
    void on_listSaved_itemDoubleClicked(QListWidgetItem *item);
    void on_listNear_itemDoubleClicked(QListWidgetItem *item);
    void on_listSaved_itemClicked(QListWidgetItem *item);
    void on_listNear_itemClicked(QListWidgetItem *item);
    void on_chkShowPwd_stateChanged(int state);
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
    void onWifiRequestFailed();
    void onHeartbeatReceived(int wifiS, int wifiP, int bleS, int transfer);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void onFallbackTimeout();
    static void setLabel(QLabel *label, const QString &text, const QString &style);
    void resetDetails();
    void showOff();
    void setPowerLook(bool on);
    static void setButtonState(QWidget *button, bool active);
    static QString networkName(const QListWidgetItem *item);
    static QString networkLabel(const WifiInfo &info);
    // False, with the reason shown, when the network cannot travel to the
    // module.
    bool acceptStation(const QString &ssid, const QString &password);
    void warn(const QString &text);

    Ui::WifiSettingsDialog *ui;
    WifiController *m_controller;
    QTimer *m_fallbackTimer;
};
