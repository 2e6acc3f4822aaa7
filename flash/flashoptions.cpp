#include "flashoptions.h"

#include "core/record/recordaddress.h"

namespace flash {

namespace {

// "--name VALUE" or "--name=VALUE"; false when the argument is another one.
bool takeValue(const QStringList &arguments, int &i, const QString &name, QString &value,
               QString *error)
{
    const QString &argument = arguments.at(i);
    if (argument.startsWith(name + QLatin1Char('='))) {
        value = argument.mid(name.size() + 1);
    } else if (argument == name) {
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("%1 needs a value").arg(name);
            return true;
        }
        value = arguments.at(++i);
    } else {
        return false;
    }
    if (value.isEmpty() && error->isEmpty())
        *error = QStringLiteral("%1 needs a value").arg(name);
    return true;
}

} // namespace

Options parseArguments(const QStringList &arguments, QString *error)
{
    error->clear();
    Options options;
    QStringList positional;
    for (int i = 0; i < arguments.size() && error->isEmpty(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            return Options{};
        QString since;
        if (takeValue(arguments, i, QStringLiteral("--port"), options.port, error)
            || takeValue(arguments, i, QStringLiteral("--serial"), options.serial, error)
            || takeValue(arguments, i, QStringLiteral("--record"), options.record, error))
            continue;
        if (takeValue(arguments, i, QStringLiteral("--since"), since, error)) {
            options.since = QDate::fromString(since, Qt::ISODate);
            if (!options.since.isValid() && error->isEmpty())
                *error = QStringLiteral("--since takes a day as YYYY-MM-DD");
            continue;
        }
        if (argument == QLatin1String("--all"))
            options.all = true;
        else if (argument == QLatin1String("--json"))
            options.json = true;
        else if (argument == QLatin1String("--once"))
            options.once = true;
        else if (argument == QLatin1String("--csv"))
            options.csv = true;
        else if (argument.startsWith(QLatin1Char('-')))
            *error = QStringLiteral("Unknown option: %1").arg(argument);
        else
            positional << argument;
    }
    if (!error->isEmpty())
        return options;

    const QString command = positional.value(0);
    const int operands = positional.size() - 1;
    const int selections = int(!options.port.isEmpty()) + int(!options.serial.isEmpty())
        + int(options.all);
    if (command == QLatin1String("list")) {
        options.command = Command::List;
        if (operands > 0 || selections > 0)
            *error = QStringLiteral("list takes no image and no device choice");
    } else if (command == QLatin1String("info")) {
        options.command = Command::Info;
        if (operands > 0)
            *error = QStringLiteral("info takes no image");
        else if (options.all)
            *error = QStringLiteral("info reads one device: use --port or --serial");
    } else if (command == QLatin1String("upgrade")) {
        options.command = Command::Upgrade;
        if (operands != 1)
            *error = QStringLiteral("upgrade needs exactly one image file");
        else
            options.image = positional.at(1);
    } else if (command == QLatin1String("watch")) {
        options.command = Command::Watch;
        if (operands != 1)
            *error = QStringLiteral("watch needs exactly one image file");
        else if (selections > 0)
            *error = QStringLiteral("watch takes every K715 plugged in: no --port, --serial "
                                    "or --all");
        else
            options.image = positional.at(1);
    } else if (command == QLatin1String("record")) {
        options.command = Command::Record;
        if (operands > 0 || !options.port.isEmpty() || options.all)
            *error = QStringLiteral("record takes no image and no device: --serial filters it");
        else if (options.csv && options.json)
            *error = QStringLiteral("--csv and --json exclude each other");
    } else {
        *error = command.isEmpty() ? QStringLiteral("No command given")
                                   : QStringLiteral("Unknown command: %1").arg(command);
    }
    if (error->isEmpty() && selections > 1)
        *error = QStringLiteral("--port, --serial and --all exclude each other");
    if (error->isEmpty() && options.once && options.command != Command::Watch)
        *error = QStringLiteral("--once is for watch only");
    if (error->isEmpty() && (options.since.isValid() || options.csv)
        && options.command != Command::Record)
        *error = QStringLiteral("--since and --csv are for record only");
    if (error->isEmpty() && !options.record.isEmpty()) {
        QString wrong;
        record::parseSharedAddress(options.record, &wrong);
        if (!wrong.isEmpty())
            *error = QStringLiteral("--record: %1").arg(wrong);
    }
    const bool keepsRecord = options.command == Command::Upgrade
        || options.command == Command::Watch || options.command == Command::Record;
    if (error->isEmpty() && !options.record.isEmpty() && !keepsRecord)
        *error = QStringLiteral("--record is for upgrade, watch and record");
    return options;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: k715-flash COMMAND [options]\n"
        "Lists, reads and upgrades the K715 devices connected by USB.\n"
        "\n"
        "Commands:\n"
        "  list                 the connected K715 ports: system name, model, USB serial\n"
        "                       number, and the mode (application or bootloader)\n"
        "  info                 CPU identifier, identity, device type, firmware version\n"
        "  upgrade IMAGE        checks the image fits the device, reboots it into its\n"
        "                       bootloader, transfers the image, and confirms that the\n"
        "                       device runs the new version\n"
        "  watch IMAGE [--once] [--json]\n"
        "                       checks the image, then waits for K715 devices and\n"
        "                       upgrades each one as it is plugged in, several at once;\n"
        "                       one that runs the image's version already is left as it\n"
        "                       is. A line for each device as it ends. Ctrl+C (or\n"
        "                       SIGTERM) stops taking devices: an upgrade under way\n"
        "                       ends, or stops at a safe point if its image is not in\n"
        "                       yet\n"
        "  record [--since DAY] [--serial SN] [--csv]\n"
        "                       the operations record: every upgrade, camera write and\n"
        "                       WiFi station, from this station or, with --record, the\n"
        "                       whole line; --csv exports it\n"
        "\n"
        "Options:\n"
        "  --port NAME          the device at this system port (COM5, ttyUSB0)\n"
        "  --serial SN          the device with this USB serial number (whole, or the\n"
        "                       part after NORV_<model>_)\n"
        "  --all                upgrade: every connected K715 at once\n"
        "  --once               watch: end after the first device (others already under\n"
        "                       way run to their end first)\n"
        "  --json               one JSON object per line instead of text\n"
        "  --record URL         the line's shared record, as\n"
        "                       postgresql://user[:password]@host[:port]/database; upgrades\n"
        "                       are kept in this station's own record, and sent on to it\n"
        "  --since DAY          record: entries from this day on (YYYY-MM-DD, UTC)\n"
        "  --csv                record: comma-separated values\n"
        "  -h, --help           this text\n"
        "Without --port, --serial or --all, the one connected K715 is used.\n"
        "\n"
        "Exit status:\n"
        "  0  done: every device upgraded and confirmed or already on the image (or\n"
        "     listed, or read); watch: also when stopped with no device failing\n"
        "  1  wrong use: an unknown command or option, or options that exclude each other\n"
        "  2  bad image: missing, unreadable, refused, or not for the device's type\n"
        "  3  no device: none connected, no device at that port or with that serial\n"
        "     number, or a device that does not answer\n"
        "  4  upgrade failed: the device was not upgraded, or watch was stopped\n"
        "     before its image was in\n"
        "  5  not confirmed: the image was sent, but the device did not show that it\n"
        "     runs it\n"
        "With several devices: the lowest of 2 to 5 that any device ended with.\n");
}

} // namespace flash
