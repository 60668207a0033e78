/*
 * Collects pairs of runs, ours and a peer tool's, in one list kept for the life of the process,
 * and reports them at the end. RecordComparison groups the pairs by the work and the peer's name;
 * PrintComparisons turns each group into a line of text and, if asked, a line of JSON. Printing
 * does not empty the list, so a second call would report the same runs again. The list has no
 * lock, so both functions belong on one thread.
 */
#include "Comparison.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct TComparison {
    QString what;
    QString peer;
    std::vector<std::pair<TOwnRun, TPeerRun>> runs;
};

std::vector<TComparison>& Comparisons()
{
    static std::vector<TComparison> all;
    return all;
}

} // namespace

void RecordComparison(const QString& what, const QString& peerName, const TOwnRun& ours, const TPeerRun& peer)
{
    auto& all = Comparisons();
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const TComparison& c) { return c.what == what && c.peer == peerName; });
    // New groups go to the end, so the report keeps the order in which they were first recorded.
    if (it == all.end())
        it = all.insert(all.end(), TComparison{what, peerName, {}});
    it->runs.emplace_back(ours, peer);
}

void PrintComparisons()
{
    // Without the variable the name is empty, the file stays closed, and the isOpen() test below
    // skips the JSON. A file that cannot be opened costs only the JSON as well.
    QFile report(qEnvironmentVariable("QUORVANDEL_BENCH_REPORT"));
    if (!report.fileName().isEmpty() && !report.open(QIODevice::Append))
        std::fprintf(stderr, "cannot append to %s\n", qPrintable(report.fileName()));
    for (const TComparison& c : Comparisons()) {
        QStringList ratios;
        QJsonArray runs;
        double oursPeak = 0;
        double oursGrowth = 0;
        double peerPeak = 0;
        std::vector<double> sorted;
        for (const auto& [ours, peer] : c.runs) {
            // 2 s of ours against 4 s of the peer's gives 0.50.
            sorted.push_back(ours.seconds / peer.seconds);
            ratios << QStringLiteral("%1 (%2/%3 ms)")
                          .arg(ours.seconds / peer.seconds, 0, 'f', 2)
                          .arg(ours.seconds * 1e3, 0, 'f', 0)
                          .arg(peer.seconds * 1e3, 0, 'f', 0);
            runs.append(QJsonObject{{"ours_s", ours.seconds}, {"peer_s", peer.seconds}});
            oursPeak = std::max(oursPeak, ours.peakMiB);
            oursGrowth = std::max(oursGrowth, ours.growthMiB);
            peerPeak = std::max(peerPeak, peer.peakMiB);
        }
        std::sort(sorted.begin(), sorted.end());
        // An odd count takes the middle ratio, an even one the mean of the middle two: 0.8, 1.0,
        // 1.2, 1.6 gives 1.1. The largest ratio, last after sorting, is the worst.
        const double median = sorted.empty() ? 0 : sorted.size() % 2 ? sorted[sorted.size() / 2]
            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
        std::printf("%s, ours / %s: %s; median %.2f, worst %.2f; peak memory ours %.1f MiB (the step's own %.1f MiB), %s %.1f MiB\n",
                    qPrintable(c.what), qPrintable(c.peer), qPrintable(ratios.join(QStringLiteral(", "))), median,
                    sorted.empty() ? 0 : sorted.back(), oursPeak,
                    oursGrowth, qPrintable(c.peer), peerPeak);
        if (report.isOpen())
            report.write(QJsonDocument(QJsonObject{{"what", c.what},
                                                   {"peer", c.peer},
                                                   {"runs", runs},
                                                   {"ours_peak_mib", oursPeak},
                                                   {"ours_growth_mib", oursGrowth},
                                                   {"peer_peak_mib", peerPeak}})
                             .toJson(QJsonDocument::Compact)
                         + '\n');
    }
    std::fflush(stdout);
}
