// The upgrade's random walk, long: seed after seed for a given time, each
// seed a few hundred steps. Prints the steps per second, the upgrades
// started and confirmed, and every seed that broke a promise (to become a
// row of the controller's tests).
//   bench_upgradewalk [SECONDS]   (default 60)
#include "sandbox.h"
#include "seedrun.h"
#include "upgradewalk.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    QTemporaryDir folder;
    if (!folder.isValid() || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_upgradewalk [SECONDS]\n");
        return 2;
    }
    keepFilesIn(folder);

    int started = 0;
    int confirmed = 0;
    const SeedRun totals = SeedRun::run(
        seconds, 1000, 400, [&folder](quint32 seed) { return std::make_unique<UpgradeWalk>(seed, folder.path()); },
        [&](const UpgradeWalk &walk) {
            started += walk.upgradesStarted();
            confirmed += walk.confirmed();
        });
    std::printf("upgrade walk: %d seeds, %lld steps in %.1f s: %.0f steps/s; %d upgrades started, "
                "%d confirmed; %d failing seeds\n",
                totals.seeds, totals.steps, totals.seconds, totals.stepsPerSecond(), started, confirmed,
                totals.failing);
    return totals.failing == 0 ? 0 : 1;
}
