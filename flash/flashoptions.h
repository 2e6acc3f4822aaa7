#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

namespace flash {

// What the exit status says. With several devices the most serious outcome
// of any of them wins, in this order: a bad image, no device, a failed
// upgrade, an unconfirmed one. A device already on the image is a success.
enum ExitCode {
    ExitSuccess = 0,
    ExitUsage = 1,
    ExitBadImage = 2,
    ExitNoDevice = 3,
    ExitUpgradeFailed = 4,
    ExitNotConfirmed = 5,
};

enum class Command { Help, List, Info, Upgrade, Watch, Record };

struct Options
{
    Command command = Command::Help;
    QString image;
    QString port;   // --port: a system port name
    QString serial; // --serial: a USB serial number, whole or after its model
    bool all = false;
    bool json = false;
    bool once = false; // watch: ends after the first device
    QString record;    // --record: the line's shared record (a PostgreSQL URL)
    QDate since;       // record: entries from this day on (UTC)
    bool csv = false;  // record: comma-separated values
};

// Reads the arguments that follow the program's name. On a misuse the error
// says what is wrong and the options are not to be used.
Options parseArguments(const QStringList &arguments, QString *error);

QString helpText();

} // namespace flash
