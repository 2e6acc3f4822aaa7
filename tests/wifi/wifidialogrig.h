#pragma once

#include "boxanswerer.h"
#include "wifirig.h"

#include "core/wifi/wificontroller.h"
#include "ui/wifi/wifisettingsdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <utility>

// A list of networks by name, with an authentication mode or, for the
// nearby list, a signal level each.
inline QList<WifiInfo> networks(const QList<std::pair<QString, int>> &entries, bool levels = false)
{
    QList<WifiInfo> list;
    for (const auto &[ssid, value] : entries) {
        WifiInfo info;
        info.ssid = ssid;
        (levels ? info.level : info.authMode) = value;
        list << info;
    }
    return list;
}

// The dialog on a real controller whose requests the test reads, with every
// message box answered and written down.
struct WifiDialogRig
{
    WifiDialogRig() { link.sent(); }

    template<typename T = QWidget>
    T *widget(const char *name) const
    {
        return dialog.findChild<T *>(QLatin1String(name));
    }
    // A label's text and, after a bar, its style sheet.
    QString look(const char *name) const
    {
        auto *label = widget<QLabel>(name);
        return label->text() + '|' + label->styleSheet();
    }
    QString text(const char *name) const { return widget<QLabel>(name)->text(); }
    QString field(const char *name) const { return widget<QLineEdit>(name)->text(); }
    QString power() const
    {
        return widget<QPushButton>("btnWifiOn")->property("state").toString() + ' '
            + widget<QPushButton>("btnWifiOff")->property("state").toString();
    }
    // Saved items, nearby items and the saved count.
    QString lists() const
    {
        return QStringLiteral("%1/%2/%3")
            .arg(widget<QListWidget>("listSaved")->count())
            .arg(widget<QListWidget>("listNear")->count())
            .arg(text("lblSavedCount"));
    }
    void click(const char *name) { widget<QPushButton>(name)->click(); }
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const SeenBox &box : boxes.seen)
            texts << box.title + ": " + box.text;
        return texts;
    }
    QStringList sent() { return link.sent(); }

    // A report of the controller, written as a word and its arguments.
    void report(const QString &event)
    {
        WifiController &c = link.controller;
        const QString word = event.section(' ', 0, 0);
        const QString rest = event.section(' ', 1);
        if (word == "opened")
            emit c.wifiOpened();
        else if (word == "closed")
            emit c.wifiClosed();
        else if (word == "connected")
            emit c.wifiConnected(rest.section(' ', 0, 0), rest.section(' ', 1, 1));
        else if (word == "disconnected")
            emit c.wifiDisconnected();
        else if (word == "ip")
            emit c.wifiIpReceived(rest);
        else if (word == "ssid")
            emit c.wifiCurrentSsidReceived(rest);
        else if (word == "signal")
            emit c.wifiSignalStrengthReceived(rest.toInt());
        else if (word == "failed")
            emit c.wifiConnectFailed();
        else if (word == "status")
            emit c.wifiStatusUpdate(rest);
        else if (word == "hb")
            emit c.heartbeatReceived(rest.toInt(), 0, 0, 0);
        else if (word == "lists") {
            emit c.wifiSavedListReceived(networks({{"Home", 0}}));
            emit c.wifiNearListReceived(networks({{"Lab", 2}}, true));
        } else
            QFAIL(qPrintable("unknown report " + event));
    }

    // WiFi on as far as the controller knows, the way the module says so.
    void switchOn()
    {
        emit link.manager->wifiOpened();
        link.stopAll();
    }

    WifiRig link;
    WifiSettingsDialog dialog{&link.controller};
    BoxAnswerer boxes;
};
