// The upgrade's random walk, long: seed after seed for a given time, each
// seed a few hundred steps. Prints the steps per second, the upgrades
// started and confirmed, and every seed that broke a promise (to become a
// row of the controller's tests).
//   bench_upgradewalk [SECONDS]   (default 60)
#include "upgradewalk.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    QTemporaryDir folder;
    if (!folder.isValid() || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_upgradewalk [SECONDS]\n");
        return 2;
    }
    qputenv("TMPDIR", folder.path().toUtf8());

    constexpr int kStepsPerSeed = 400;
    QElapsedTimer clock;
    clock.start();
    long long steps = 0;
    int seeds = 0;
    int started = 0;
    int confirmed = 0;
    QStringList failing;
    for (quint32 seed = 1000; clock.elapsed() < seconds * 1000LL; ++seed) {
        UpgradeWalk walk(seed, folder.path());
        const QString breach = walk.run(kStepsPerSeed);
        steps += walk.stepsTaken();
        started += walk.upgradesStarted();
        confirmed += walk.confirmed();
        ++seeds;
        if (!breach.isEmpty()) {
            failing << QStringLiteral("seed %1: %2").arg(seed).arg(breach);
            std::printf("FAIL  seed %u: %s\n", seed, qPrintable(breach));
        }
    }
    const double wall = clock.elapsed() / 1000.0;
    std::printf("upgrade walk: %d seeds, %lld steps in %.1f s: %.0f steps/s; %d upgrades started, "
                "%d confirmed; %lld failing seeds\n",
                seeds, steps, wall, steps / wall, started, confirmed, static_cast<long long>(failing.size()));
    return failing.isEmpty() ? 0 : 1;
}
