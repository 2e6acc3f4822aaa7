// Entries per second into the operations record: the station's SQLite file
// alone, then a PostgreSQL server of the bench's own from one station (in
// this process, each entry kept and sent on) and from two at once (two
// station processes).
//   bench_record [ENTRIES]   (default 500 per station)
#include "core/record/operationrecord.h"
#include "pgserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

record::Entry cameraWrite(int i)
{
    record::Entry entry;
    entry.operation = record::Operation::CameraWrite;
    entry.usbSerial = QStringLiteral("NORV_K715_BENCH");
    entry.cpuId = QStringLiteral("CPU-%1").arg(i);
    entry.cameraSerial = QStringLiteral("SN-%1").arg(i);
    entry.bindModel = QStringLiteral("K715");
    entry.verdict = record::verdict::kDone;
    return entry;
}

// Adds `count` entries and waits until none is owed; entries per second.
double fill(const OperationRecord::Place &place, int count)
{
    OperationRecord record(place);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        if (!record.add(cameraWrite(i)))
            return 0;
    }
    if (!record.flush())
        return 0;
    return count * 1000.0 / double(clock.elapsed());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 500;
    QTemporaryDir folder;
    if (!folder.isValid() || count <= 0) {
        std::fprintf(stderr, "usage: bench_record [ENTRIES]\n");
        return 2;
    }
    std::printf("record, SQLite only: %.0f entries/s\n",
                fill({folder.filePath("alone.sqlite"), QString(), "bench"}, count));

    PgServer server;
    if (!server.error().isEmpty() || !server.start()) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(server.error()));
        return 1;
    }
    std::printf("record, shared, one station: %.0f entries/s\n",
                fill({folder.filePath("one.sqlite"), server.url(), "bench"}, count));

    QElapsedTimer clock;
    clock.start();
    QProcess stations[2];
    for (int i = 0; i < 2; ++i) {
        const QString name = QStringLiteral("station-%1").arg(i + 1);
        stations[i].start(QStringLiteral(RECORD_STATION),
                          {folder.filePath(name + QStringLiteral(".sqlite")), server.url(), name,
                           QString::number(count)});
    }
    for (QProcess &station : stations) {
        if (!station.waitForFinished(300000) || station.exitCode() != 0) {
            std::fprintf(stderr, "bench_record: a station failed\n");
            return 1;
        }
    }
    std::printf("record, shared, two stations at once: %.0f entries/s in all\n",
                2 * count * 1000.0 / double(clock.elapsed()));
    return 0;
}
