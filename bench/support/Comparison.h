#pragma once

#include "PeakMemory.h"
#include "PeerProcess.h"

#include <QElapsedTimer>
#include <QString>

// Our time against a peer tool's on the same work, run by run: each run of
// ours is paired with the peer's run beside it, and the ratio printed is
// always our time / the peer's time (below 1: we are faster).
//
// PrintComparisons() prints them all at the end of a benchmark program and,
// when QUORVANDEL_BENCH_REPORT names a file, appends one JSON line per
// comparison to it, which bench/run-all gathers into its table.

// One run of our own code in this process.
struct TOwnRun {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
    double growthMiB = 0; // PeakGrowthMiB
};

// Times work (a callable giving true on success) with this process's peak
// memory during it.
template <typename Work>
TOwnRun MeasureOwn(Work&& work)
{
    ResetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    const bool ok = work();
    return {ok, timer.nsecsElapsed() / 1e9, PeakMemoryMiB(), PeakGrowthMiB()};
}

// Runs ours and the peer's side (several peer runs, when compared against
// more than one) one after the other; which goes first changes with each
// run, so that neither profits from a warmer page cache or a quieter machine.
template <typename OursRun, typename PeersRun>
void TakeTurns(int run, OursRun&& ours, PeersRun&& peers)
{
    if (run % 2 == 1)
        peers();
    ours();
    if (run % 2 == 0)
        peers();
}

void RecordComparison(const QString& what, const QString& peerName, const TOwnRun& ours, const TPeerRun& peer);
void PrintComparisons();
