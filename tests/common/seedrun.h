#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// Runs seeded walks one after another for a given time, for the benches:
// each seed is named on stderr before it runs (so that one bringing the
// program down is named too), and each breach is printed with its seed.
struct SeedRun
{
    int seeds = 0;
    long long steps = 0;
    int failing = 0;
    double seconds = 0;

    double stepsPerSecond() const { return seconds > 0 ? steps / seconds : 0; }

    // makeWalk(seed) gives a walk with run(steps) and stepsTaken(); tally
    // is handed each walk after its run, for figures of its own.
    template <typename MakeWalk, typename Tally>
    static SeedRun run(int limitSeconds, quint32 firstSeed, int stepsPerSeed, MakeWalk makeWalk, Tally tally)
    {
        SeedRun totals;
        QElapsedTimer clock;
        clock.start();
        for (quint32 seed = firstSeed; clock.elapsed() < limitSeconds * 1000LL; ++seed) {
            std::fprintf(stderr, "seed %u\n", seed);
            auto walk = makeWalk(seed);
            const QString breach = walk->run(stepsPerSeed);
            totals.steps += walk->stepsTaken();
            ++totals.seeds;
            tally(*walk);
            if (!breach.isEmpty()) {
                ++totals.failing;
                std::printf("FAIL  seed %u: %s\n", seed, qPrintable(breach));
            }
        }
        totals.seconds = clock.elapsed() / 1000.0;
        return totals;
    }
};
