// The operator monkey, long: seed after seed at the real main window for a
// given time. Prints the steps per second and the seed and steps of every
// breach; each seed is named before it runs, so that one that brings the
// program down is named too.
//   bench_monkey [SECONDS] [FIRST_SEED]   (default 60, 1)
#include "operatormonkey.h"
#include "seedrun.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    const quint32 first = argc > 2 ? QString::fromLocal8Bit(argv[2]).toUInt() : 1;
    QTemporaryDir folder;
    if (!folder.isValid() || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_monkey [SECONDS] [FIRST_SEED]\n");
        return 2;
    }
    OperatorMonkey::prepareApplication(folder);

    const SeedRun totals = SeedRun::run(
        seconds, first, 400,
        [&folder](quint32 seed) { return std::make_unique<OperatorMonkey>(seed, folder.path()); },
        [](const OperatorMonkey &) {});
    std::printf("operator monkey: %d seeds, %lld steps in %.1f s: %.0f steps/s; %d failing seeds\n",
                totals.seeds, totals.steps, totals.seconds, totals.stepsPerSecond(), totals.failing);
    return totals.failing == 0 ? 0 : 1;
}
