// A station writing to the record, as a process of its own, for the tests
// that need several at once or one that dies mid-run:
//   record_station LOCAL_FILE SHARED_URL|- STATION COUNT [ABORT_AFTER]
// Writes COUNT camera writes (serial numbers "<STATION>-<i>"), each on its
// own module, then sends what is owed, trying again for up to a minute.
// With ABORT_AFTER it dies (abort) right after that many entries are kept.
#include "core/record/operationrecord.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: record_station LOCAL SHARED|- STATION COUNT [ABORT_AFTER]\n");
        return 2;
    }
    const QString station = args.at(3);
    const int count = args.at(4).toInt();
    const int abortAfter = args.size() > 5 ? args.at(5).toInt() : -1;
    OperationRecord record({args.at(1), args.at(2) == "-" ? QString() : args.at(2), station});
    if (!record.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(record.error()));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        record::Entry entry;
        entry.operation = record::Operation::CameraWrite;
        entry.usbSerial = QStringLiteral("NORV_K715_%1").arg(station);
        entry.cpuId = QStringLiteral("%1-CPU-%2").arg(station).arg(i);
        entry.cameraSerial = QStringLiteral("%1-%2").arg(station).arg(i);
        entry.bindModel = QStringLiteral("K715");
        entry.verdict = record::verdict::kDone;
        QString error;
        if (!record.add(entry, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        if (i + 1 == abortAfter)
            std::abort();
    }
    const QDeadlineTimer deadline(60000);
    while (!record.flush()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "%d entries still owed\n", record.owedCount());
            return 1;
        }
        QThread::msleep(200);
    }
    return 0;
}
