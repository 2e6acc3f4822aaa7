/*
 * Operator dialog for a device's WiFi module, driven through WifiController. Buttons and list
 * clicks call the controller, which answers with signals wired to this dialog's slots in the
 * constructor. Each show resets the controller, enables its heartbeat and starts a one-shot
 * fallback timer; each close or done() ends its workflows and disables the heartbeat. Network
 * names and passwords must pass acceptStation(), which applies wificodec::checkStation(), before
 * any connect request.
 */
#include "ui/wifi/wifisettingsdialog.h"
#include "ui_wifisettingsdialog.h"

#include "ui/wifi/wifistyle.h"

#include "core/esp32/wificodec.h"
#include "core/wifi/wificontroller.h"
#include "ui/common/modal.h"
#include "ui/theme/theme.h"

#include <QCloseEvent>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QSvgRenderer>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kIconSize = 16;

} // namespace

using namespace wifistyle;

WifiSettingsDialog::WifiSettingsDialog(WifiController *controller, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::WifiSettingsDialog)
    , m_controller(controller)
    , m_fallbackTimer(new QTimer(this))
{
    ui->setupUi(this);
    setModal(true);
    // The local sheet is appended after the theme's, so for the same selectors its smaller
    // paddings come later and win.
    applyDialogStyle(this);
    // Five boxes stacked: with the common paddings and list rows the form
    // would lay out some 140 px taller than its 620, off the foot of a
    // 768-line screen, and the saved list would show two rows and a half.
    setStyleSheet(styleSheet()
                  + QStringLiteral("QGroupBox { margin-top: 12px; padding-top: 6px; "
                                   "padding-bottom: 4px }"
                                   "QListWidget::item { padding: 2px 6px }"
                                   "QPushButton { padding: 2px 10px }"
                                   "QLineEdit { padding: 2px 8px }"));
    m_fallbackTimer->setObjectName(QStringLiteral("fallbackTimer"));
    // The timer is single-shot, so the off state is checked once per show, not repeatedly.
    m_fallbackTimer->setSingleShot(true);
    connect(m_fallbackTimer, &QTimer::timeout, this, &WifiSettingsDialog::onFallbackTimeout);

    connect(m_controller, &WifiController::wifiOpened, this, &WifiSettingsDialog::onWifiOpened);
    connect(m_controller, &WifiController::wifiClosed, this, &WifiSettingsDialog::onWifiClosed);
    connect(m_controller, &WifiController::wifiConnected, this,
            &WifiSettingsDialog::onWifiConnected);
    connect(m_controller, &WifiController::wifiDisconnected, this,
            &WifiSettingsDialog::onWifiDisconnected);
    connect(m_controller, &WifiController::wifiIpReceived, this,
            &WifiSettingsDialog::onWifiIpReceived);
    connect(m_controller, &WifiController::wifiCurrentSsidReceived, this,
            &WifiSettingsDialog::onWifiCurrentSsidReceived);
    connect(m_controller, &WifiController::wifiSignalStrengthReceived, this,
            &WifiSettingsDialog::onWifiSignalStrengthReceived);
    connect(m_controller, &WifiController::wifiSavedListReceived, this,
            &WifiSettingsDialog::onWifiSavedListReceived);
    connect(m_controller, &WifiController::wifiNearListReceived, this,
            &WifiSettingsDialog::onWifiNearListReceived);
    connect(m_controller, &WifiController::wifiConnectFailed, this,
            &WifiSettingsDialog::onWifiConnectFailed);
    connect(m_controller, &WifiController::wifiStatusUpdate, this,
            &WifiSettingsDialog::onWifiStatusUpdate);
    connect(m_controller, &WifiController::heartbeatReceived, this,
            &WifiSettingsDialog::onHeartbeatReceived);
    connect(m_controller, &WifiController::wifiRequestFailed, this, &WifiSettingsDialog::onWifiRequestFailed);
}

WifiSettingsDialog::~WifiSettingsDialog()
{
    // ui is owned by this dialog and deleted here. The widgets that setupUi created are children
    // of the dialog itself.
    delete ui;
}

// ---------------------------------------------------------------- showing and closing

// Every show starts from nothing known: the module's heartbeat settles the
// labels, or the time-out shows it as off.
void WifiSettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    setLabel(ui->lblWifiStatus, tr("Status: Detecting..."), Orange);
    setLabel(ui->lblStatus, tr("Detecting..."), Orange);
    resetDetails();
    // The controller is reset before its heartbeat is enabled, so nothing known from an earlier
    // show is taken as current. start() also restarts a timer left running.
    m_controller->resetState();
    m_controller->setHeartbeatEnabled(true);
    m_fallbackTimer->start(FallbackTimeoutMs);
}

void WifiSettingsDialog::onFallbackTimeout()
{
    // When the controller already reports WiFi on, the labels are left as they stand.
    if (!m_controller->isWifiOn())
        showOff();
}

// Closing ends what the tool had under way, and the module's reports.
void WifiSettingsDialog::closeEvent(QCloseEvent *event)
{
    // The base closeEvent is not called, so reject() and done() do not run on this path, and the
    // same two steps are repeated here.
    m_controller->endWorkflows();
    m_controller->setHeartbeatEnabled(false);
    event->accept();
}

// Escape hides the dialog without a close event; all the same.
void WifiSettingsDialog::done(int result)
{
    m_controller->endWorkflows();
    m_controller->setHeartbeatEnabled(false);
    QDialog::done(result);
}

// ---------------------------------------------------------------- helpers

void WifiSettingsDialog::setLabel(QLabel *label, const QString &text, const QString &style)
{
    label->setText(text);
    // Each call replaces the label's whole sheet, and an empty style hands it back to the
    // dialog's.
    label->setStyleSheet(style);
}

void WifiSettingsDialog::resetDetails()
{
    ui->lblCurrentSsid->setText(tr("SSID: --"));
    ui->lblIp->setText(tr("IP: --"));
    ui->lblSignalStrength->setText(tr("Signal: --"));
}

void WifiSettingsDialog::showOff()
{
    setLabel(ui->lblWifiStatus, tr("Status: Off"), QString());
    setLabel(ui->lblStatus, tr("WiFi off"), Gray);
}

// The look of the power buttons only; both stay usable.
void WifiSettingsDialog::setPowerLook(bool on)
{
    // With on true, the Off button becomes "active" and the On button "inactive", so the
    // highlighted button is the one that would change the state.
    setButtonState(ui->btnWifiOn, !on);
    setButtonState(ui->btnWifiOff, on);
}

void WifiSettingsDialog::setButtonState(QWidget *button, bool active)
{
    button->setProperty("state", active ? "active" : "inactive");
    // Qt does not re-evaluate style-sheet property selectors when a property changes. Unpolishing
    // and polishing make the theme's [state=...] rules apply at once.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

QString WifiSettingsDialog::networkName(const QListWidgetItem *item)
{
    const QString name = item->data(Qt::UserRole).toString();
    // An item may show a label such as "Lab [WPA2]". The plain name stored under Qt::UserRole
    // wins, and the text is used when none is stored.
    return name.isEmpty() ? item->text() : name;
}

QString WifiSettingsDialog::authModeName(int mode)
{
    // The mode numbers map one to one onto these names, and anything outside 0 to 8 reads
    // "Unknown".
    switch (mode) {
    case 0:
        return tr("Open");
    case 1:
        return tr("WEP");
    case 2:
        return tr("WPA");
    case 3:
        return tr("WPA2");
    case 4:
        return tr("WPA/WPA2");
    case 5:
        return tr("WPA2-Ent");
    case 6:
        return tr("WPA3");
    case 7:
        return tr("WPA2/WPA3");
    case 8:
        return tr("WAPI");
    default:
        return tr("Unknown");
    }
}

// Open networks carry no mark.
QString WifiSettingsDialog::networkLabel(const WifiInfo &info)
{
    // For example, SSID "Lab" with mode 3 gives "Lab [WPA2]", while mode 0 or any negative mode
    // gives "Lab".
    if (info.authMode > 0)
        return info.ssid + QStringLiteral(" [%1]").arg(authModeName(info.authMode));
    return info.ssid;
}

// The drawings fill the arcs within the level white and the others grey;
// both become the theme's colours.
QIcon WifiSettingsDialog::signalIcon(int level)
{
    // Level 2 reads ":/icons/WiFi_2.svg". A level with no such resource gives a null icon.
    QFile file(QStringLiteral(":/icons/WiFi_%1.svg").arg(level));
    if (!file.open(QIODevice::ReadOnly))
        return QIcon();
    const bool dark = isDarkTheme();
    const QString active = dark ? QStringLiteral("#E0E0E0") : QStringLiteral("#333333");
    const QString inactive = dark ? QStringLiteral("#9A9A9A") : QStringLiteral("#CCCCCC");
    QString svg = QString::fromUtf8(file.readAll());
    svg.replace(QLatin1String("fill=\"white\""), QStringLiteral("fill=\"%1\"").arg(active));
    svg.replace(QLatin1String("fill=\"#9A9A9A\""), QStringLiteral("fill=\"%1\"").arg(inactive));

    // The icon is rendered to a transparent 16 by 16 pixmap. The painter is ended before the
    // pixmap is wrapped, so painting is complete.
    QSvgRenderer renderer(svg.toUtf8());
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    return QIcon(pixmap);
}

void WifiSettingsDialog::warn(const QString &text)
{
    modal::showBox(this, QMessageBox::Warning, tr("Warning"), text);
}

// The module reads a station as "SSID;password;mode" in one value of at
// most 255 bytes: a ";" inside would split it wrongly, and a longer text
// cannot travel at all.
bool WifiSettingsDialog::acceptStation(const QString &ssid, const QString &password)
{
    switch (wificodec::checkStation(ssid, password)) {
    case wificodec::StationCheck::Ok:
        return true;
    case wificodec::StationCheck::Separator:
        warn(tr("The SSID and password cannot contain \";\""));
        return false;
    case wificodec::StationCheck::TooLong:
        warn(tr("The SSID and password are too long (at most %1 bytes together)")
                 .arg(wificodec::MaxNetworkBytes));
        return false;
    }
    // Reached only by a value outside the three cases, which is refused without a warning.
    return false;
}

// ---------------------------------------------------------------- power

// On already, it stays on: the module's answer changes nothing to wait for.
void WifiSettingsDialog::on_btnWifiOn_clicked()
{
    m_controller->openWifi();
    if (m_controller->isWifiOn())
        setLabel(ui->lblWifiStatus, tr("Status: On"), Green);
    else
        ui->lblWifiStatus->setText(tr("Status: Turning on..."));
    setPowerLook(true);
}

void WifiSettingsDialog::on_btnWifiOff_clicked()
{
    m_controller->closeWifi();
    ui->lblWifiStatus->setText(tr("Status: Turning off..."));
    // The lists and the count are cleared at once, not when the module confirms.
    ui->listSaved->clear();
    ui->listNear->clear();
    ui->lblSavedCount->clear();
    setPowerLook(false);
}

// ---------------------------------------------------------------- lists

void WifiSettingsDialog::on_btnScanWifi_clicked()
{
    // Only the controller's isWifiOn() is checked, and nothing is sent while it says off.
    if (!m_controller->isWifiOn()) {
        warn(tr("Please turn on WiFi first"));
        return;
    }
    m_controller->scanNearby();
    ui->lblScanStatus->setText(tr("Scanning..."));
}

void WifiSettingsDialog::on_btnScanSaved_clicked()
{
    if (!m_controller->isWifiOn()) {
        warn(tr("Please turn on WiFi first"));
        return;
    }
    m_controller->requestSavedList();
    ui->lblSavedCount->setText(tr("Detecting..."));
}

void WifiSettingsDialog::on_btnDeleteSaved_clicked()
{
    const QListWidgetItem *item = ui->listSaved->currentItem();
    if (!item) {
        modal::showBox(this, QMessageBox::Information, tr("Info"),
                       tr("Please select a saved WiFi first"));
        return;
    }
    const QString name = networkName(item);
    // The name is taken before the box opens and only it is used afterwards, so a list refilled
    // meanwhile does not matter.
    auto *box = new QMessageBox(QMessageBox::Question, tr("Confirm"),
                                tr("Delete saved WiFi \"%1\"?").arg(name),
                                QMessageBox::Yes | QMessageBox::No, this);
    // The button texts go through tr(), so they follow this program's translations.
    box->button(QMessageBox::Yes)->setText(tr("Yes"));
    box->button(QMessageBox::No)->setText(tr("No"));
    // The dialog may have gone with the box (-1); the controller has not.
    if (modal::runBox(box) == QMessageBox::Yes)
        m_controller->deleteSavedWifi(name);
}

void WifiSettingsDialog::on_listSaved_itemClicked(QListWidgetItem *item)
{
    const QString name = networkName(item);
    ui->txtSsid->setText(name);
    // Both fields are filled for editing, and nothing is sent until Connect.
    ui->txtPassword->setText(m_controller->savedPassword(name));
}

// A saved network is connected at once, on or off: the module keeps it.
void WifiSettingsDialog::on_listSaved_itemDoubleClicked(QListWidgetItem *item)
{
    const QString name = networkName(item);
    ui->txtSsid->setText(name);
    ui->txtPassword->clear();
    const QString password = m_controller->savedPassword(name);
    ui->txtPassword->setText(password);
    // The stored pair passes the same check as typed input before it is sent.
    if (acceptStation(name, password))
        m_controller->connectToWifi(name, password);
}

void WifiSettingsDialog::on_listNear_itemClicked(QListWidgetItem *item)
{
    ui->txtSsid->setText(networkName(item));
    ui->txtPassword->clear();
    // The password is cleared so no earlier one goes out with the new name, and focused for
    // typing.
    ui->txtPassword->setFocus();
}

void WifiSettingsDialog::on_listNear_itemDoubleClicked(QListWidgetItem *item)
{
    on_listNear_itemClicked(item);
}

void WifiSettingsDialog::on_chkShowPwd_stateChanged(int state)
{
    // Only a full check shows the text, and a partially checked state keeps it hidden.
    ui->txtPassword->setEchoMode(state == Qt::Checked ? QLineEdit::Normal : QLineEdit::Password);
}

// ---------------------------------------------------------------- connection

// With WiFi off the module is switched on first; the operator connects
// again once it is on.
void WifiSettingsDialog::on_btnConnect_clicked()
{
    const QString ssid = ui->txtSsid->text();
    const QString password = ui->txtPassword->text();
    // The checks run in order: empty SSID first, then the codec check, then the power state.
    if (ssid.isEmpty()) {
        warn(tr("Please enter SSID"));
        return;
    }
    if (!acceptStation(ssid, password))
        return;
    if (m_controller->isWifiOn()) {
        m_controller->connectToWifi(ssid, password);
        return;
    }
    // Only the power-on request is sent here. The SSID and password stay in the fields for the
    // next click.
    m_controller->openWifi();
    ui->lblStatus->setText(tr("Turning on WiFi first..."));
}

void WifiSettingsDialog::on_btnDisconnect_clicked()
{
    m_controller->disconnectWifi();
}

void WifiSettingsDialog::on_btnRefresh_clicked()
{
    // Refresh doubles as power-on when the controller says off, and no status refresh is requested
    // on that path.
    if (m_controller->isWifiOn()) {
        m_controller->refreshStatus();
        ui->lblScanStatus->setText(tr("Scanning..."));
        return;
    }
    m_controller->openWifi();
    setLabel(ui->lblStatus, tr("Turning on WiFi..."), Orange);
}

// The dialog may go while an input box waits (a lost device, a language
// switch).
void WifiSettingsDialog::on_btnManualConnect_clicked()
{
    // askText runs its own event loop, during which this dialog can be deleted. self turns null
    // then, and no member may be touched after that.
    const QPointer<WifiSettingsDialog> self(this);
    bool ok = false;
    const QString ssid = modal::askText(this, tr("Manual Connect"), tr("Enter WiFi SSID:"),
                                        QLineEdit::Normal, &ok);
    // Cancel or an empty SSID ends the flow. For the password only cancel does, so an empty
    // password goes on to the check.
    if (!self || !ok || ssid.isEmpty())
        return;
    const QString password = modal::askText(this, tr("Manual Connect"), tr("Enter Password:"),
                                            QLineEdit::Password, &ok);
    if (!self || !ok)
        return;
    // The fields are filled before the check, so a rejected entry stays visible to correct.
    ui->txtSsid->setText(ssid);
    ui->txtPassword->setText(password);
    if (!acceptStation(ssid, password))
        return;
    if (m_controller->isWifiOn()) {
        m_controller->connectToWifi(ssid, password);
        return;
    }
    m_controller->openWifi();
    ui->lblStatus->setText(tr("Turning on WiFi..."));
}
