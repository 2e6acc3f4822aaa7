#pragma once

#include <QObject>
#include <QString>

#include <cstddef>

class QPushButton;
class QWidget;

// Tells whether the FTDI USB-serial driver is installed, and installs it
// from the driver package shipped beside the executable by running the
// system's driver installer once for each of the package's two INF files,
// showing the progress in a small modal dialog.
class DriverInstaller : public QObject
{
    Q_OBJECT

public:
    static constexpr int kInstallTimeoutMs = 30000;
    // Of each output stream of one installer run only this much is kept and
    // shown (its last part, where the verdict stands): enough for any real
    // report, and a flood cannot swamp the dialog.
    static constexpr std::size_t kOutputLimit = 64 * 1024;

    explicit DriverInstaller(QObject *parent = nullptr);

    static bool isDriverInstalled();
    // 0: present, 1: missing.
    int driverState() const;
    QString stateText(int state) const;
    static QString stateStyleSheet(int state);

    // The status-bar button for a state: its text, enabled, a pointing hand
    // and the state's style sheet.
    void applyButtonState(QPushButton *button, int state) const;
    // The same for the driver's state now.
    void refreshButton(QPushButton *button) const;

    static bool isRunningAsAdmin();
    static QString driverDirectory();

    // Runs the installer for one INF file and appends its report to *log.
    // True when the installer reported success.
    bool runPnputil(const QString &infPath, QString *log, int timeoutMs = kInstallTimeoutMs);

    // The whole interactive installation. Returns only once the operator
    // has closed the dialog; true when both INF files were installed.
    bool installDriver(QWidget *parent);
};
