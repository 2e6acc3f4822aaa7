#pragma once

#include "core/app/application.h"
#include "core/device/firmwarecatalogue.h"
#include "core/serial/serialmanager.h"
#include "core/update/updateprovider.h"
#include "devicesimulator.h"
#include "simulatedports.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"
#include "ui/window/resources.h"

#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QString>
#include <QTextDocument>
#include <QTextEdit>

// What a test program that builds the window sets up first, in English.
inline void prepareWindowTests()
{
    QStandardPaths::setTestModeEnabled(true);
    app::setIdentity();
    initResources();
    LanguageManager::instance()->switchToEnglish();
    // Nothing leaves this machine: the windows' first update check and a
    // firmware check without a catalogue of the test's own go where nothing
    // listens, and find nothing.
    GitHubUpdateProvider::setDefaultApiBase(QStringLiteral("http://127.0.0.1:1"));
    FirmwareCatalogue::setDefaultCatalogueUrl(QStringLiteral("http://127.0.0.1:1/query"));
}

// A label's text, a button's look and the log, by their names in the window.
inline QString text(MainWindow &window, const char *label)
{
    return window.findChild<QLabel *>(QLatin1String(label))->text();
}

inline QString state(MainWindow &window, const char *button)
{
    return window.findChild<QPushButton *>(QLatin1String(button))->property("state").toString();
}

inline QTextDocument *log(MainWindow &window)
{
    return window.findChild<QTextEdit *>(QStringLiteral("txtLog"))->document();
}

// The window with a simulated device's port open, as after Connect: answers
// from the firmware catalogue are for a device that is there.
struct ConnectedWindow
{
    ConnectedWindow()
    {
        device.plug();
        SerialManager::setPortLister(SimulatedPorts{&device}.lister());
        opened = window.findChild<SerialManager *>()->openPort(device.portName(), SerialManager::DeviceBaudRate);
    }
    ~ConnectedWindow() { SerialManager::setPortLister({}); }

    DeviceSimulator device;
    MainWindow window;
    bool opened = false;
};
