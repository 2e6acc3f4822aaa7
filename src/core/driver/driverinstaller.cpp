/*
 * Reports whether the USB-serial driver is present and installs it by running the Windows driver
 * installer on each INF file in the package folder beside the executable. driverState turns the
 * platform check into 0 or 1, and stateText and stateStyleSheet turn that number into a label and
 * a colour. runPnputil runs one INF file, capping each output stream at kOutputLimit, and appends
 * either a timeout line or the report built by pnputilreport to the caller's log. stepHeader gives
 * the lines the log shows before each run.
 */
#include "core/driver/driverinstaller.h"

#include "core/driver/pnputilreport.h"
#include "core/platform/platform.h"

#include <QCoreApplication>
#include <QDir>

namespace {

const char kPackageFolder[] = "drivers/FTDI_Driver_2.12.36.20";
const char kBusInf[] = "ftdibus/ftdibus.inf";
const char kPortInf[] = "ftdiport/ftdiport.inf";

} // namespace

DriverInstaller::DriverInstaller(QObject *parent)
    : QObject(parent)
{
}

bool DriverInstaller::isDriverInstalled()
{
    return platform::ftdiDriverPresent();
}

int DriverInstaller::driverState() const
{
    // Only 0 or 1 come from here; the default branches of stateText and stateStyleSheet serve any
    // other number passed to them.
    return isDriverInstalled() ? 0 : 1;
}

QString DriverInstaller::stateText(int state) const
{
    switch (state) {
    case 0:
        return tr("Driver OK");
    case 1:
        return tr("Install Driver");
    default:
        return tr("Driver Check");
    }
}

QString DriverInstaller::stateStyleSheet(int state)
{
    // Example: state 1 gives "color: orange; font-size: 11px; text-decoration: underline;", and
    // any state other than 0 or 1 gives gray.
    const char *colour = state == 0 ? "green" : state == 1 ? "orange" : "gray";
    return QStringLiteral("color: %1; font-size: 11px; text-decoration: underline;")
        .arg(QLatin1String(colour));
}

bool DriverInstaller::isRunningAsAdmin()
{
    return platform::runningAsAdministrator();
}

QString DriverInstaller::driverDirectory()
{
    // The folder is resolved against the executable's directory rather than the working directory,
    // so where the program was started from does not matter.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kPackageFolder));
}

bool DriverInstaller::runPnputil(const QString &infPath, QString *log, int timeoutMs)
{
    QString discarded;
    // A null log still needs somewhere to write: the local string takes the text and is dropped,
    // so nothing below checks for null.
    QString &report = log ? *log : discarded;
    // Each argument is passed as its own wide string, so a path with spaces stays one argument.
    // The outputCut and errorsCut flags report whether a stream went over the cap.
    const platform::ProgramRun run = platform::runProgram(
        platform::installerProgram(),
        {L"/add-driver", QDir::toNativeSeparators(infPath).toStdWString(), L"/install"},
        timeoutMs, kOutputLimit);
    // Not started and not finished in time end alike: nothing was installed.
    if (!run.started || !run.finished) {
        report += tr("  Error: Installation timed out.\n");
        return false;
    }
    report += pnputilreport::report(run.exitCode,
                                    pnputilreport::decode(run.output, run.outputCut),
                                    pnputilreport::decode(run.errors, run.errorsCut));
    // The verdict rests on the exit code alone, not on the text appended above.
    return pnputilreport::succeeded(run.exitCode);
}

QString DriverInstaller::busInfPath()
{
    return QDir::toNativeSeparators(QDir(driverDirectory()).filePath(QLatin1String(kBusInf)));
}

QString DriverInstaller::portInfPath()
{
    return QDir::toNativeSeparators(QDir(driverDirectory()).filePath(QLatin1String(kPortInf)));
}

QString DriverInstaller::stepHeader(int step, const char *driver, const QString &infPath)
{
    // Example: step 1, driver "bus" and path C:\pkg\bus.inf give "[1/2] Installing bus driver...",
    // then the command line with the path in quotes, then a blank line. The total of 2 is fixed in
    // the text.
    return QStringLiteral("[%1/2] Installing %2 driver...\n").arg(step).arg(QLatin1String(driver))
        + QStringLiteral("  pnputil /add-driver \"%1\" /install\n").arg(infPath)
        + QLatin1Char('\n');
}
