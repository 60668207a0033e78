// Two hundred exchanges, each with a receive entry "every minute", all due
// at the start, and the program setting BlockMultiTask on: far more work
// than one job at a time can do. The program's rhythm is played on a clock
// of its own: a pass every 10 s after the last one, and, where the
// dispatcher asks for it, one half a second after a job has left its list.
// The jobs pass the real busy test on the real run lists, count their try,
// take job_s seconds and then write their stamp, as the receive does.
//
// Two dispatchers are compared over the same work:
// - "every_due": every due job is started at each pass and the jobs' busy
//   tests decide (the first one started wins);
// - "longest_waiting": the dispatcher with the run lists, one job at a
//   time, the longest-waiting first, the next one as soon as a job ends.
// Counters: jobs that ran, exchanges that ran at least once, exchanges that
// never ran, and the longest time an exchange went without a run (from the
// start, between two runs, or up to the end), in seconds.
#include "core/engine/jobs/JobLauncher.h"
#include "core/engine/jobs/RunLists.h"
#include "core/engine/jobs/TryCounter.h"
#include "core/schedule/AutoTimer.h"
#include "core/schedule/Dispatcher.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"
#include "core/storage/SettingsDatabase.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kExchanges = 200;
const QDateTime kStart(QDate(2026, 5, 4), QTime(12, 0));

class TSteppedClock final : public TClock {
public:
    QDateTime Now() const override { return kStart.addMSecs(qint64(ms)); }
    quint64 TickCount() const override { return ms; }
    void Sleep(int) override {}
    quint64 ms = 0;
};

// Receives as the scheduler sees them: the real busy test, a try counted,
// the stamp written and the counter cleared when the job ends.
class TTimedJobs final : public TJobLauncher {
public:
    TTimedJobs(TSettingsDatabase& db, TRunLists& lists, quint64 durationMs)
        : db_(db), lists_(lists), durationMs_(durationMs)
    {
    }

    void StartReceive(int exchangeId, int entryId, bool, bool) override
    {
        if (!lists_.TryRegister(TRunKind::Rec, exchangeId, true))
            return;
        IncrementTryCounter(db_, entryId);
        running_ = TJob{exchangeId, entryId, Clock().TickCount() + durationMs_};
        runs << TRun{exchangeId, Clock().TickCount()};
    }
    void StartSend(int, int, bool, bool, bool) override {}
    void StartReceiveThenSend(int, int, bool, bool, bool) override {}
    void StartAllExchanges(int, bool) override {}
    void StartArchive(int) override {}
    void StartAllArchives() override {}
    void StartGroupAction(int) override {}

    // True when the running job ended now.
    bool EndDueJob()
    {
        if (!running_ || running_->endTick > Clock().TickCount())
            return false;
        const TJob job = *running_;
        running_.reset();
        WriteExchangeStamp(db_, job.exchangeId, QStringLiteral("LastDoRead"), TMoment::FromDateTime(Clock().Now()));
        ResetTryCounter(db_, job.entryId);
        lists_.Unregister(TRunKind::Rec, job.exchangeId);
        return true;
    }

    struct TRun {
        int exchangeId;
        quint64 tick;
    };
    QList<TRun> runs;

private:
    struct TJob {
        int exchangeId;
        int entryId;
        quint64 endTick;
    };

    TSettingsDatabase& db_;
    TRunLists& lists_;
    quint64 durationMs_;
    std::optional<TJob> running_;
};

QList<int> Fill(TSettingsDatabase& db)
{
    TTransaction transaction(db);
    QList<int> ids;
    for (int n = 0; n < kExchanges; ++n) {
        ExchangeSettings s = NewExchangeSettings();
        s.Name = QStringLiteral("Узел %1").arg(n, 3, 10, QLatin1Char('0'));
        s.AutoExchange = 1;
        s.LastDoRead = TMoment::FromDateTime(kStart.addDays(-1));
        ids << InsertExchange(db, s);
        ScheduleEntry e;
        e.Base_id = ids.last();
        e.Day = 8;
        e.Interval = 1;
        e.Type = 0;
        e.TimeBorder = e.MergeRC = e.PrecTime = QStringLiteral("n");
        InsertScheduleEntry(db, e);
    }
    transaction.Commit();
    return ids;
}

void BM_ScheduleFairness(benchmark::State& state)
{
    const bool longestWaiting = state.range(0) == 1;
    const quint64 totalMs = quint64(state.range(1)) * 1000;
    const quint64 jobMs = quint64(state.range(2)) * 1000;
    for (auto _ : state) {
        QTemporaryDir dir;
        TSettingsDatabase db(dir.filePath(QStringLiteral("bases.db")));
        db.Open();
        db.Upgrade();
        const QList<int> exchanges = Fill(db);
        TSteppedClock clock;
        SetClock(&clock);
        TProgramSettings settings;
        settings.SetBlockMultiTask(true);
        TRunLists lists;
        TTimedJobs jobs(db, lists, jobMs);
        std::unique_ptr<TDispatcher> dispatcher =
            longestWaiting ? std::make_unique<TDispatcher>(db, jobs, [] {}, &lists, &settings)
                           : std::make_unique<TDispatcher>(db, jobs, [] {});
        constexpr quint64 stepMs = 100;
        quint64 nextPass = TAutoTimer::kIntervalMs;
        std::optional<quint64> jobEndPass;
        for (clock.ms = 0; clock.ms <= totalMs; clock.ms += stepMs) {
            if (jobs.EndDueJob() && longestWaiting)
                jobEndPass = clock.ms + TAutoTimer::kJobEndPassDelayMs;
            if (clock.ms >= nextPass || (jobEndPass && clock.ms >= *jobEndPass)) {
                dispatcher->RunPass();
                // The pass restarts the timer, as TAutoTimer does.
                nextPass = clock.ms + TAutoTimer::kIntervalMs;
                jobEndPass.reset();
            }
        }
        SetClock(nullptr);

        QHash<int, quint64> lastRun;
        quint64 longestWithout = 0;
        for (const TTimedJobs::TRun& run : jobs.runs) {
            longestWithout = std::max(longestWithout, run.tick - lastRun.value(run.exchangeId, 0));
            lastRun[run.exchangeId] = run.tick;
        }
        for (const int id : exchanges)
            longestWithout = std::max(longestWithout, totalMs - lastRun.value(id, 0));
        state.counters["jobs"] = double(jobs.runs.size());
        state.counters["exchanges_run"] = double(lastRun.size());
        state.counters["never_ran"] = double(kExchanges - lastRun.size());
        state.counters["longest_without_run_s"] = double(longestWithout) / 1000.0;
    }
}
// Dispatcher (0 every_due, 1 longest_waiting), seconds played, seconds per job.
BENCHMARK(BM_ScheduleFairness)
    ->ArgNames({"longest_waiting", "seconds", "job_s"})
    ->Args({0, 400, 5})
    ->Args({1, 400, 5})
    ->Args({0, 3600, 5})
    ->Args({1, 3600, 5})
    ->Args({0, 7200, 30})
    ->Args({1, 7200, 30})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
