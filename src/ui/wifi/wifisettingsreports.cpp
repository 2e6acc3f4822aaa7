// The WiFi tool's side of the module's reports: power, connection, address,
// signal, the two lists and the statuses, each shown as it comes.

#include "ui/wifi/wifisettingsdialog.h"
#include "ui_wifisettingsdialog.h"

#include "core/esp32/wificodec.h"
#include "ui/common/modal.h"
#include "ui/wifi/wifistyle.h"

#include <algorithm>

using namespace wifistyle;

// ---------------------------------------------------------------- reports

void WifiSettingsDialog::onWifiOpened()
{
    // Only the power label changes here; the connection labels wait for their own reports.
    setLabel(ui->lblWifiStatus, tr("Status: On"), Green);
}

void WifiSettingsDialog::onWifiClosed()
{
    // A module that is off has no connection and no lists, so everything it reported before is
    // cleared. StateOff in the heartbeat also comes through here.
    showOff();
    resetDetails();
    ui->listSaved->clear();
    ui->listNear->clear();
    ui->lblSavedCount->clear();
}

void WifiSettingsDialog::onWifiConnected(QString ssid, QString ip)
{
    // An empty address leaves the previous IP text in place.
    if (!ip.isEmpty())
        ui->lblIp->setText(tr("IP: %1").arg(ip));
    ui->lblCurrentSsid->setText(tr("SSID: %1").arg(ssid));
    setLabel(ui->lblStatus, tr("Connected"), Green);
}

void WifiSettingsDialog::onWifiDisconnected()
{
    setLabel(ui->lblStatus, tr("Disconnected"), Red);
    resetDetails();
}

void WifiSettingsDialog::onWifiIpReceived(QString ip)
{
    ui->lblIp->setText(tr("IP: %1").arg(ip));
}

// "default" is the placeholder station, not a network the module is on.
void WifiSettingsDialog::onWifiCurrentSsidReceived(QString ssid)
{
    ui->lblCurrentSsid->setText(tr("SSID: %1").arg(ssid));
    // The SSID label shows every value, even an empty one or the placeholder. The status labels
    // turn green only for a real network; for example, "default" shows "SSID: default" and leaves
    // the status as it was.
    if (ssid.isEmpty() || ssid == QLatin1String(wificodec::PlaceholderSsid))
        return;
    setLabel(ui->lblStatus, tr("Connected"), Green);
    setLabel(ui->lblWifiStatus, tr("Status: On"), Green);
}

void WifiSettingsDialog::onWifiSignalStrengthReceived(int dbm)
{
    ui->lblSignalStrength->setText(tr("Signal: %1 dBm").arg(dbm));
}

void WifiSettingsDialog::onWifiSavedListReceived(QList<WifiInfo> wifiList)
{
    ui->listSaved->clear();
    for (const WifiInfo &info : wifiList) {
        // The item shows the label built by networkLabel and keeps the bare SSID under
        // Qt::UserRole.
        auto *item = new QListWidgetItem(networkLabel(info), ui->listSaved);
        item->setData(Qt::UserRole, info.ssid);
    }
    // The count is the size of the received list, so duplicate entries are counted too.
    ui->lblSavedCount->setText(tr("Saved %1 networks").arg(wifiList.size()));
}

// Strongest first.
void WifiSettingsDialog::onWifiNearListReceived(QList<WifiInfo> wifiList)
{
    ui->listNear->clear();
    QList<WifiInfo> sorted = wifiList;
    // stable_sort keeps the module's order among networks of equal level: levels 2, 4, 2 become 4,
    // 2, 2, with the two 2s in the order they arrived.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const WifiInfo &a, const WifiInfo &b) { return a.level > b.level; });
    for (const WifiInfo &info : sorted) {
        // Clamping ensures every item gets an icon, for example level 0 shows as 1 and level 7 as
        // 4. The sort above uses the raw level.
        auto *item = new QListWidgetItem(
            signalIcon(std::clamp(info.level, LowestLevel, HighestLevel)), networkLabel(info),
            ui->listNear);
        item->setData(Qt::UserRole, info.ssid);
    }
    ui->lblScanStatus->setText(tr("Found %1 networks").arg(wifiList.size()));
}

void WifiSettingsDialog::onWifiConnectFailed()
{
    setLabel(ui->lblStatus, tr("Connection failed"), Red);
    modal::showBox(this, QMessageBox::Warning, tr("Error"),
                   tr("Failed to connect to WiFi. Please check password and try again."));
}

// Already a display text, translated by the manager.
void WifiSettingsDialog::onWifiStatusUpdate(QString status)
{
    setLabel(ui->lblStatus, status, Orange);
}

// Nothing is under way any more: no label may say otherwise.
void WifiSettingsDialog::onWifiRequestFailed()
{
    // A trailing "..." marks a request still under way. Such a power label goes back to "Status:
    // --" and loses its colour, and such scan or saved-count labels are emptied.
    if (ui->lblWifiStatus->text().endsWith(QLatin1String("...")))
        setLabel(ui->lblWifiStatus, tr("Status: --"), QString());
    for (QLabel *label : {ui->lblScanStatus, ui->lblSavedCount}) {
        if (label->text().endsWith(QLatin1String("...")))
            label->clear();
    }
}

void WifiSettingsDialog::onHeartbeatReceived(int wifiS, int, int, int)
{
    // Only the WiFi state is read; the other heartbeat fields are ignored, and an unknown state
    // changes nothing.
    switch (wifiS) {
    case wificodec::StateOff:
        onWifiClosed();
        setPowerLook(false);
        break;
    case wificodec::StateOn:
        setLabel(ui->lblWifiStatus, tr("Status: On"), Green);
        // On but not joined to a network, so the status shows orange and the address details are
        // reset.
        setLabel(ui->lblStatus, tr("Disconnected"), Orange);
        resetDetails();
        setPowerLook(true);
        break;
    case wificodec::StateConnected:
        setLabel(ui->lblWifiStatus, tr("Status: On"), Green);
        // The details are not reset here, so the IP and SSID keep whatever the earlier reports
        // set.
        setLabel(ui->lblStatus, tr("Connected"), Green);
        setPowerLook(true);
        break;
    default:
        break;
    }
}
