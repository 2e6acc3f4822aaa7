#pragma once

#include <QObject>
#include <QString>

#include <cstddef>

// Tells whether the FTDI USB-serial driver is installed, and installs it
// from the driver package shipped beside the executable by running the
// system's driver installer once for each of the package's two INF files.
// The window's install dialog (DriverInstallDialog) drives the runs.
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

    static bool isRunningAsAdmin();
    static QString driverDirectory();
    // The package's two INF files, in the system's own separators.
    static QString busInfPath();
    static QString portInfPath();
    // What the installation's log says as it starts one of them.
    static QString stepHeader(int step, const char *driver, const QString &infPath);

    // Runs the installer for one INF file and appends its report to *log.
    // True when the installer reported success.
    bool runPnputil(const QString &infPath, QString *log, int timeoutMs = kInstallTimeoutMs);
};
