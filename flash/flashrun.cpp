#include "flashrun.h"

#include "flashjob.h"
#include "flashoptions.h"
#include "flashrecord.h"
#include "flashreport.h"
#include "flashwatch.h"
#include "stopsignal.h"

#include "core/boot/bootprotocol.h"
#include "core/device/deviceservice.h"
#include "core/serial/serialmanager.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QTextStream>

#include <cmath>
#include <memory>
#include <vector>

namespace flash {

namespace {

using Jobs = std::vector<std::unique_ptr<FlashJob>>;

// Why the image would be refused, by the loader the upgrade uses; empty when
// it loads. Nothing is opened.
QString imageRefusal(const QString &path)
{
    SerialManager serial;
    DeviceService service(&serial);
    QString why;
    QObject::connect(&service, &DeviceService::bootUpgradeStatus,
                     [&why](const QString &status) { why = status; });
    return service.bootProtocol()->loadFirmware(path) ? QString() : why;
}

bool hasSerial(const PortEntry &port, const QString &serial)
{
    return port.serialNumber == serial || port.serialNumber.endsWith(QLatin1Char('_') + serial);
}

// The K715 ports among those the system lists now.
QList<PortEntry> listedDevices()
{
    QList<PortEntry> devices;
    for (const PortEntry &port : SerialManager::listPorts()) {
        if (SerialManager::isDeviceSerialNumber(port.serialNumber))
            devices << port;
    }
    return devices;
}

// The devices the options name. An error leaves the list empty and says
// which exit status it calls for.
QList<PortEntry> chooseDevices(const Options &options, QString *error, int *status)
{
    const QList<PortEntry> devices = listedDevices();
    *status = ExitNoDevice;
    QList<PortEntry> chosen;
    if (!options.port.isEmpty()) {
        for (const PortEntry &port : devices) {
            if (port.portName == options.port)
                chosen << port;
        }
        if (chosen.isEmpty())
            *error = QStringLiteral("No K715 at port %1").arg(options.port);
    } else if (!options.serial.isEmpty()) {
        for (const PortEntry &port : devices) {
            if (hasSerial(port, options.serial))
                chosen << port;
        }
        if (chosen.isEmpty())
            *error = QStringLiteral("No K715 with serial number %1").arg(options.serial);
    } else if (devices.isEmpty()) {
        *error = QStringLiteral("No K715 connected");
    } else if (options.all || options.command == Command::List || devices.size() == 1) {
        chosen = devices;
    } else {
        *status = ExitUsage;
        *error = QStringLiteral("%1 K715 devices are connected: choose one with --port or "
                                "--serial%2")
                     .arg(devices.size())
                     .arg(options.command == Command::Upgrade ? QStringLiteral(", or use --all")
                                                              : QString());
    }
    return chosen;
}

void runAll(const Jobs &jobs, const std::function<void(FlashJob &)> &start)
{
    QEventLoop loop;
    qsizetype pending = qsizetype(jobs.size());
    for (const auto &job : jobs) {
        QObject::connect(job.get(), &FlashJob::finished, &loop, [&] {
            if (--pending == 0)
                loop.quit();
        });
    }
    // One after the other: starting an upgrade asks the device for its
    // identity in a loop of its own, and the others' steps run meanwhile.
    for (const auto &job : jobs)
        start(*job);
    if (pending > 0)
        loop.exec();
}

QString outcomeName(FlashJob::Outcome outcome)
{
    switch (outcome) {
    case FlashJob::Outcome::Done:
        return QStringLiteral("confirmed");
    case FlashJob::Outcome::AlreadyCurrent:
        return QStringLiteral("current");
    case FlashJob::Outcome::BadImage:
        return QStringLiteral("bad image");
    case FlashJob::Outcome::NoDevice:
        return QStringLiteral("no device");
    case FlashJob::Outcome::Failed:
        return QStringLiteral("failed");
    case FlashJob::Outcome::NotConfirmed:
        return QStringLiteral("not confirmed");
    case FlashJob::Outcome::Cancelled:
        return QStringLiteral("cancelled");
    case FlashJob::Outcome::Pending:
        break;
    }
    return QStringLiteral("pending");
}

int exitStatus(const QList<FlashJob::Outcome> &outcomes)
{
    static const std::pair<FlashJob::Outcome, ExitCode> order[] = {
        {FlashJob::Outcome::BadImage, ExitBadImage},
        {FlashJob::Outcome::NoDevice, ExitNoDevice},
        {FlashJob::Outcome::Failed, ExitUpgradeFailed},
        {FlashJob::Outcome::Cancelled, ExitUpgradeFailed},
        {FlashJob::Outcome::NotConfirmed, ExitNotConfirmed},
    };
    for (const auto &[outcome, code] : order) {
        if (outcomes.contains(outcome))
            return code;
    }
    return ExitSuccess;
}

int exitStatus(const Jobs &jobs)
{
    QList<FlashJob::Outcome> outcomes;
    for (const auto &job : jobs)
        outcomes << job->outcome();
    return exitStatus(outcomes);
}

// list and info: what each device said of itself.
int reportFacts(const Options &options, const Jobs &jobs, QTextStream &out)
{
    QList<QStringList> rows;
    for (const auto &job : jobs) {
        const FlashJob::Facts &facts = job->facts();
        const PortEntry &port = job->port();
        const QString model = SerialManager::deviceModel(port.serialNumber);
        if (options.json) {
            QJsonObject object{{QStringLiteral("port"), port.portName},
                               {QStringLiteral("model"), model},
                               {QStringLiteral("serial"), port.serialNumber},
                               {QStringLiteral("mode"), facts.mode}};
            if (options.command == Command::Info) {
                object.insert(QStringLiteral("cpuId"), facts.cpuId);
                object.insert(QStringLiteral("identity"), facts.identity);
                object.insert(QStringLiteral("type"), facts.type);
                object.insert(QStringLiteral("version"), facts.version);
            }
            if (!job->message().isEmpty())
                object.insert(QStringLiteral("message"), job->message());
            out << flashreport::jsonLine(object);
            continue;
        }
        const QString mode = facts.mode.isEmpty() ? QStringLiteral("?") : facts.mode;
        if (options.command == Command::List) {
            rows << QStringList{port.portName, model, port.serialNumber, mode};
            continue;
        }
        const auto shown = [](const QString &value) {
            return value.isEmpty() ? QStringLiteral("-") : value;
        };
        out << QStringLiteral("Port:         %1\nModel:        %2\nSerial:       %3\n"
                              "Mode:         %4\nCPU ID:       %5\nIdentity:     %6\n"
                              "Device type:  %7\nVersion:      %8\n")
                   .arg(port.portName, model, port.serialNumber, mode, shown(facts.cpuId),
                        shown(facts.identity), shown(facts.type), shown(facts.version));
        if (!job->message().isEmpty())
            out << QStringLiteral("Note:         %1\n").arg(job->message());
    }
    if (options.command == Command::List && !options.json) {
        out << flashreport::table({QStringLiteral("PORT"), QStringLiteral("MODEL"),
                                   QStringLiteral("SERIAL"), QStringLiteral("MODE")},
                                  rows);
    }
    // A device that did not answer is still listed; only info needs an answer.
    if (options.command == Command::List)
        return ExitSuccess;
    return exitStatus(jobs);
}

int upgradeAll(const Options &options, const Jobs &jobs, QTextStream &out, bool terminal)
{
    using Style = flashreport::ProgressBoard::Style;
    flashreport::ProgressBoard board(out, options.json ? Style::Json
                                                       : terminal ? Style::Terminal
                                                                  : Style::Lines);
    for (const auto &job : jobs) {
        const int row = board.add(job->port().serialNumber, job->port().portName);
        QObject::connect(job.get(), &FlashJob::progressed, job.get(),
                         [&board, row](const QString &phase, int percent) {
                             board.update(row, phase, percent);
                         });
    }
    runAll(jobs, [&options](FlashJob &job) { job.upgrade(options.image); });

    QList<QStringList> rows;
    for (const auto &job : jobs) {
        const QString result = outcomeName(job->outcome());
        if (options.json) {
            out << flashreport::jsonLine({{QStringLiteral("device"), job->port().serialNumber},
                                          {QStringLiteral("port"), job->currentPort()},
                                          {QStringLiteral("result"), result},
                                          {QStringLiteral("version"), job->facts().version},
                                          {QStringLiteral("message"), job->message()}});
        } else {
            // A confirmed device needs no words; the others say why.
            const QString why = job->outcome() == FlashJob::Outcome::Done
                ? QString()
                : QString(job->message()).replace(QLatin1Char('\n'), QLatin1Char(' '));
            rows << QStringList{job->port().serialNumber, job->currentPort(), result,
                                job->facts().version, why};
        }
    }
    if (!options.json) {
        out << flashreport::table({QStringLiteral("DEVICE"), QStringLiteral("PORT"),
                                   QStringLiteral("RESULT"), QStringLiteral("VERSION"),
                                   QStringLiteral("MESSAGE")},
                                  rows);
    }
    return exitStatus(jobs);
}

// watch: a device's line as it ends, with what ran before and after.
QString endedLine(const FlashJob &job, qint64 elapsedMs, bool json)
{
    const FlashJob::Facts &facts = job.facts();
    const FlashJob::Outcome outcome = job.outcome();
    // Only these have shown what runs now.
    const bool shown =
        outcome == FlashJob::Outcome::Done || outcome == FlashJob::Outcome::AlreadyCurrent;
    const double seconds = std::round(double(elapsedMs) / 100.0) / 10.0;
    QList<std::pair<QString, QString>> fields = {
        {QStringLiteral("port"), job.currentPort()},
        {QStringLiteral("serial"), job.port().serialNumber},
        {QStringLiteral("cpuId"), facts.cpuId},
        {QStringLiteral("versionBefore"), facts.versionBefore},
        {QStringLiteral("versionAfter"), shown ? facts.version : QString()},
        {QStringLiteral("result"), outcomeName(outcome)},
        {QStringLiteral("seconds"), QString::number(seconds, 'f', 1)},
    };
    if (json) {
        QJsonObject object;
        for (const auto &[key, value] : fields)
            object.insert(key, value);
        object.insert(QStringLiteral("seconds"), seconds);
        object.insert(QStringLiteral("message"), job.message());
        return flashreport::jsonLine(object);
    }
    // A confirmed device needs no words; the others say why.
    if (outcome != FlashJob::Outcome::Done && !job.message().isEmpty())
        fields.append({QStringLiteral("message"), job.message()});
    return flashreport::fieldLine(fields);
}

int watchDevices(const Options &options, OperationRecord &record, QTextStream &out,
                 QTextStream &err, bool terminal)
{
    FlashWatch watch(options.image, listedDevices);
    watch.setRecord(&record);
    StopSignal stopSignal;
    QList<FlashJob::Outcome> outcomes;
    QObject::connect(&watch, &FlashWatch::deviceEnded, &watch,
                     [&](const FlashJob &job, qint64 elapsedMs) {
                         outcomes << job.outcome();
                         out << endedLine(job, elapsedMs, options.json);
                         out.flush();
                         if (options.once)
                             watch.close();
                     });
    QObject::connect(&stopSignal, &StopSignal::stopRequested, &watch, [&] {
        if (terminal && watch.runningCount() > 0) {
            err << "k715-flash: stopping: no more devices; the " << watch.runningCount()
                << " under way end, or stop at a safe point\n";
            err.flush();
        }
        watch.stop();
    });
    QEventLoop loop;
    QObject::connect(&watch, &FlashWatch::finished, &loop, &QEventLoop::quit);
    if (terminal) {
        err << "k715-flash: waiting for K715 devices; Ctrl+C stops\n";
        err.flush();
    }
    watch.start();
    loop.exec();
    return exitStatus(outcomes);
}

} // namespace

int run(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal)
{
    QString error;
    const Options options = parseArguments(arguments, &error);
    if (!error.isEmpty()) {
        err << "k715-flash: " << error << "\nTry k715-flash --help.\n";
        return ExitUsage;
    }
    if (options.command == Command::Help) {
        out << helpText();
        return ExitSuccess;
    }
    if (options.command == Command::Record)
        return listRecord(options, out, err);
    if (options.command == Command::Upgrade || options.command == Command::Watch) {
        const QString refusal = imageRefusal(options.image);
        if (!refusal.isEmpty()) {
            err << "k715-flash: " << options.image << ": " << refusal << '\n';
            return ExitBadImage;
        }
    }
    if (options.command == Command::Watch) {
        OperationRecord record(recordPlace(options));
        reportRecordError(record, err);
        const int status = watchDevices(options, record, out, err, terminal);
        settleRecord(record, err);
        return status;
    }
    int status = ExitSuccess;
    const QList<PortEntry> devices = chooseDevices(options, &error, &status);
    if (!error.isEmpty()) {
        err << "k715-flash: " << error << '\n';
        return status;
    }

    if (options.command == Command::Upgrade) {
        OperationRecord record(recordPlace(options));
        reportRecordError(record, err);
        int status = ExitSuccess;
        {
            Jobs jobs;
            for (const PortEntry &port : devices)
                jobs.push_back(std::make_unique<FlashJob>(port, &record));
            status = upgradeAll(options, jobs, out, terminal);
        }
        settleRecord(record, err);
        return status;
    }
    Jobs jobs;
    for (const PortEntry &port : devices)
        jobs.push_back(std::make_unique<FlashJob>(port));
    runAll(jobs, [](FlashJob &job) { job.inspect(); });
    return reportFacts(options, jobs, out);
}

} // namespace flash
