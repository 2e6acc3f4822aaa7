/*
 * Prepares a simulated WiFi module for the bench and walks the WiFi settings dialog against it.
 * fitBenchWifi fills the profile. walkWifi clicks the button, finds the dialog by object name and
 * hands it to walkOpenDialog, which scans, takes the workshop network, types the password,
 * connects and deletes the old saved network. At each step it compares the dialog's labels and
 * lists with the simulator's own state. On failure the dialog's status labels are printed; on
 * success the dialog is closed and the heartbeat and main status are checked.
 */
#include "wifiwalk.h"

#include "core/device/deviceservice.h"
#include "core/esp32/wifimanager.h"
#include "core/wifi/wificontroller.h"
#include "devicesimulator.h"
#include "ui/window/mainwindow.h"
#include "walk.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace walk {

namespace {

const QString kWorkshop = QStringLiteral("Workshop");
const QString kWorkshopPassword = QStringLiteral("k715-demo");
// The first mode the host tries, and the one the workshop's router takes.
constexpr int kWorkshopMode = 4;
const QString kOldLab = QStringLiteral("OldLab");

// Connecting waits on the module's reboot, the host's settle time and the join, so it gets 40 s
// instead of the default 5 s. Deleting gets 10 s.
constexpr int kConnectStepTimeoutMs = 40000;
constexpr int kDeleteStepTimeoutMs = 10000;

// The dialog's own words, in the language it shows.
QString tr(const char *text)
{
    return QCoreApplication::translate("WifiSettingsDialog", text);
}

template <typename T>
T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

void click(QWidget *dialog, const char *button)
{
    child<QPushButton>(dialog, button)->click();
}

// The network an entry stands for, without its mode.
QString networkOf(const QListWidgetItem *item)
{
    // An entry may carry the bare name in UserRole while its text adds the security, as in
    // "Workshop [WPA/WPA2]". An entry without that data is named by its text.
    const QString name = item->data(Qt::UserRole).toString();
    return name.isEmpty() ? item->text() : name;
}

QStringList listed(const QListWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << networkOf(list->item(i));
    // Sorted, so comparing with the simulator's sorted names ignores the order in the list.
    names.sort();
    return names;
}

QListWidgetItem *entry(const QListWidget *list, const QString &network)
{
    for (int i = 0; i < list->count(); ++i) {
        if (networkOf(list->item(i)) == network)
            return list->item(i);
    }
    return nullptr;
}

// A click with the mouse, so that the list reacts as to the operator's.
bool clickEntry(QListWidget *list, const QString &network)
{
    QListWidgetItem *item = entry(list, network);
    if (!item)
        return false;
    // Scrolled into view first, because visualItemRect describes where the item sits in the
    // viewport.
    list->scrollToItem(item);
    const QPointF at = list->visualItemRect(item).center();
    const QPointF global = list->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QApplication::sendEvent(list->viewport(), &release);
    // Succeeds only if the clicks made this entry current. A missing entry returns false without
    // sending anything.
    return list->currentItem() == item;
}

// What the module keeps in flash and has in reach, by name.
QStringList savedOnModule(const DeviceSimulator *device)
{
    QStringList names;
    // Saved stations are texts in the same name;password;mode form the walk builds for its own
    // station. Texts that WifiStation::parse rejects are left out.
    for (const QByteArray &text : device->wifi().saved()) {
        WifiStation station;
        if (WifiStation::parse(text, station))
            names << station.ssid;
    }
    names.sort();
    return names;
}

QStringList inReach(const DeviceSimulator *device)
{
    QStringList names;
    for (const WifiNetwork &network : device->wifi().profile().nearby) {
        // Networks without a name are not counted.
        if (!network.ssid.isEmpty())
            names << network.ssid;
    }
    names.sort();
    return names;
}

bool everyEntryHasIcon(const QListWidget *list)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->icon().isNull())
            return false;
    }
    return true;
}

bool failWith(const char *what)
{
    std::fprintf(stderr, "FAIL  %s\n", what);
    return false;
}

// From the dialog's opening to just before its closing.
bool walkOpenDialog(MainWindow *window, QDialog *dialog, DeviceSimulator *device,
                    Screenshots *screenshots, BoxResponder *boxes)
{
    // The open step also waits until the host has set the module's heartbeat to the profile's
    // interval.
    const int heartbeatMs = device->wifi().profile().heartbeatMs;
    if (!step("WiFi dialog open",
              [dialog, device, heartbeatMs] {
                  return dialog->isVisible() && label(dialog, "lblWifiStatus") == tr("Status: On")
                         && label(dialog, "lblStatus") == tr("Disconnected")
                         && device->heartbeatIntervalMs() == heartbeatMs;
              })
        || !screenshots->save(dialog, QStringLiteral("wifi-dialog"))) {
        return false;
    }

    auto *saved = child<QListWidget>(dialog, "listSaved");
    auto *nearby = child<QListWidget>(dialog, "listNear");
    click(dialog, "btnScanSaved");
    click(dialog, "btnScanWifi");
    // Read once before the step. With the three bench networks the scan status must read "Found 3
    // networks".
    const QStringList reach = inReach(device);
    if (!step("saved and nearby networks listed",
              [dialog, device, saved, nearby, &reach] {
                  const QListWidgetItem *workshop = entry(nearby, kWorkshop);
                  // The nearby Workshop entry must exist and show its security in brackets. The
                  // saved count must match the saved list's own row count.
                  return listed(saved) == savedOnModule(device) && listed(nearby) == reach
                         && everyEntryHasIcon(nearby) && workshop
                         && workshop->text()
                                == QStringLiteral("%1 [%2]").arg(kWorkshop, tr("WPA/WPA2"))
                         && label(dialog, "lblScanStatus")
                                == tr("Found %1 networks").arg(reach.size())
                         && label(dialog, "lblSavedCount")
                                == tr("Saved %1 networks").arg(saved->count());
              })
        || !screenshots->save(dialog, QStringLiteral("wifi-networks"))) {
        return false;
    }

    auto *ssid = child<QLineEdit>(dialog, "txtSsid");
    auto *password = child<QLineEdit>(dialog, "txtPassword");
    // Taking the entry must fill the SSID field with the bare name and leave the password empty,
    // so the typed password is the only one.
    if (!clickEntry(nearby, kWorkshop) || ssid->text() != kWorkshop || !password->text().isEmpty())
        return failWith("the workshop's network not taken from the nearby list");
    // Typed as the operator types it.
    for (const QChar c : kWorkshopPassword)
        password->insert(QString(c));
    auto *controller = window->findChild<WifiController *>();
    // The settle timer is found by object name among the WiFi manager's direct children. Without
    // it the reboot step could not be checked.
    const QTimer *settle = window->findChild<DeviceService *>()->wifiManager()->findChild<QTimer *>(
        QStringLiteral("settleTimer"), Qt::FindDirectChildrenOnly);
    if (!controller || !settle)
        return failWith("no WiFi controller or settle timer in the window");
    QString joinedSsid;
    QString joinedIp;
    // watch is the connection's context, so the lambda that writes these locals is disconnected
    // when watch is destroyed at return.
    QObject watch;
    QObject::connect(controller, &WifiController::wifiConnected, &watch,
                     [&joinedSsid, &joinedIp](const QString &ssid, const QString &ip) {
                         joinedSsid = ssid;
                         joinedIp = ip;
                     });
    // The station the module must hold after Connect: "Workshop;k715-demo;4".
    const QByteArray station = QStringLiteral("%1;%2;%3")
                                   .arg(kWorkshop, kWorkshopPassword)
                                   .arg(kWorkshopMode)
                                   .toUtf8();
    // Taken before the click, so only a reboot that follows Connect can pass the next step.
    const int reboots = device->wifi().rebootCount();
    click(dialog, "btnConnect");
    // The host gives the module its full settle time after the reboot before
    // it asks for the connection.
    if (!step("module rebooted with the new station, host settling",
              [device, settle, &station, reboots] {
                  return device->wifi().station() == station
                         && device->wifi().rebootCount() > reboots && settle->isActive()
                         && settle->interval() == WifiManager::RebootSettleMs;
              })
        || !screenshots->save(dialog, QStringLiteral("wifi-rebooting"))) {
        return false;
    }
    // The IP and SSID reported by the controller's wifiConnected signal must match the profile's
    // address, and the labels must show them.
    const QString address = device->wifi().profile().ipAddress;
    if (!step("connected to a network",
              [dialog, device, &joinedSsid, &joinedIp, &address] {
                  return joinedSsid == kWorkshop && joinedIp == address
                         && device->wifi().isConnected()
                         && label(dialog, "lblStatus") == tr("Connected")
                         && label(dialog, "lblIp") == tr("IP: %1").arg(address)
                         && label(dialog, "lblCurrentSsid") == tr("SSID: %1").arg(kWorkshop);
              },
              kConnectStepTimeoutMs)
        || !screenshots->save(dialog, QStringLiteral("wifi-connected"))) {
        return false;
    }

    // Taking OldLab from the saved list puts its name in the SSID field, which the delete then
    // acts on.
    if (!clickEntry(saved, kOldLab) || ssid->text() != kOldLab)
        return failWith("the old network not taken from the saved list");
    // Counting Confirm boxes before the click shows afterwards that the delete asked its question;
    // BoxResponder answers it Yes.
    const qsizetype questions = boxes->titles.count(tr("Confirm"));
    // Returns once the question has been answered.
    click(dialog, "btnDeleteSaved");
    return step("saved network deleted",
                [dialog, device, boxes, saved, questions] {
                    const QStringList kept = savedOnModule(device);
                    // The delete must leave the workshop network saved, the list in step with the
                    // module and the module still connected.
                    return boxes->titles.count(tr("Confirm")) > questions && !kept.contains(kOldLab)
                           && kept.contains(kWorkshop) && listed(saved) == kept
                           && label(dialog, "lblSavedCount")
                                  == tr("Saved %1 networks").arg(kept.size())
                           && device->wifi().isConnected();
                },
                kDeleteStepTimeoutMs)
           && screenshots->save(dialog, QStringLiteral("wifi-deleted"));
}

} // namespace

bool fitBenchWifi(WifiProfile &wifi)
{
    // The module starts powered on with the placeholder station. Its reboot takes 500 ms, so most
    // of the connect wait is the host's settle time.
    wifi.station = WifiStation::placeholder();
    wifi.powerOn = true;
    wifi.rebootMs = 500;
    // Office-5G is both nearby and saved, and Guest has no password. setSaved is not tried when
    // setNearby refuses.
    return wifi.setNearby({
               {kWorkshop, kWorkshopPassword, 4, 4, {kWorkshopMode}},
               {QStringLiteral("Office-5G"), QStringLiteral("office-2024"), 3, 7, {}},
               {QStringLiteral("Guest"), QString(), 1, 0, {}},
           })
           && wifi.setSaved({QByteArrayLiteral("OldLab;lab-2019;4"),
                             QByteArrayLiteral("Office-5G;office-2024;7")});
}

bool walkWifi(MainWindow *window, DeviceSimulator *device, Screenshots *screenshots,
              BoxResponder *boxes)
{
    // Shown, not run: the dialog is modal, yet the press returns at once.
    window->findChild<QPushButton *>(QStringLiteral("btnWifiSettings"))->click();
    // click returns at once, so the dialog is found by object name among the window's children
    // right after it.
    QPointer<QDialog> dialog = window->findChild<QDialog *>(QStringLiteral("WifiSettingsDialog"));
    if (!dialog)
        return failWith("WiFi dialog open: the button showed no dialog");
    if (!walkOpenDialog(window, dialog, device, screenshots, boxes)) {
        // The labels are printed only if the dialog still exists; QPointer is null once it has
        // been destroyed.
        if (dialog) {
            // What the operator would have read in the dialog.
            std::fprintf(stderr, "--- WiFi dialog\n%s | %s | %s | %s\n---\n",
                         qPrintable(label(dialog, "lblWifiStatus")),
                         qPrintable(label(dialog, "lblStatus")),
                         qPrintable(label(dialog, "lblCurrentSsid")),
                         qPrintable(label(dialog, "lblIp")));
        }
        return false;
    }
    dialog->close();
    return step("WiFi dialog closed",
                [window, dialog, device] {
                    // After closing, the host must have stopped the heartbeat (interval 0 and off
                    // on the module), no modal widget may remain, and the main window must still
                    // show Connected.
                    return (!dialog || !dialog->isVisible()) && device->heartbeatIntervalMs() == 0
                           && !device->wifi().isHeartbeatOn()
                           && QApplication::activeModalWidget() == nullptr
                           && label(window, "lblStatus")
                                  == QCoreApplication::translate("MainWindow", "Connected");
                })
           && screenshots->save(window, QStringLiteral("wifi-closed"));
}

} // namespace walk
