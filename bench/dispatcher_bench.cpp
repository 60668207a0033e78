// One scheduler pass over a large settings database: 1,000 exchanges with ten
// schedule entries each (every-day and every-N-minutes entries, so that the
// statement selects all 10,000), 100 group actions and 100 archive tasks.
// A few entries are due at the bench's moment; the launcher only counts.
// Goal: a median under 20 ms.
#include "core/engine/jobs/JobLauncher.h"
#include "core/schedule/Dispatcher.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"
#include "core/storage/SettingsDatabase.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

const QDateTime kNow(QDate(2026, 5, 4), QTime(12, 0, 5));

class TFixedClock final : public TClock {
public:
    QDateTime Now() const override { return kNow; }
    quint64 TickCount() const override { return 0; }
    void Sleep(int) override {}
};

class TCountingLauncher final : public TJobLauncher {
public:
    void StartReceive(int, int, bool, bool) override { ++started; }
    void StartSend(int, int, bool, bool, bool) override { ++started; }
    void StartReceiveThenSend(int, int, bool, bool, bool) override { ++started; }
    void StartAllExchanges(int, bool) override { ++started; }
    void StartArchive(int) override { ++started; }
    void StartAllArchives() override { ++started; }
    void StartGroupAction(int) override { ++started; }
    long started = 0;
};

void Fill(TSettingsDatabase& db)
{
    TTransaction transaction(db);
    const TMoment recent = TMoment::FromDateTime(kNow.addSecs(-60));
    for (int b = 0; b < 1000; ++b) {
        ExchangeSettings s = NewExchangeSettings();
        s.Name = QStringLiteral("Узел %1").arg(b, 4, 10, QLatin1Char('0'));
        s.AutoExchange = 1;
        // One exchange in a hundred has not run for a day, so its entries are due.
        const TMoment last = b % 100 == 0 ? TMoment::FromDateTime(kNow.addDays(-1)) : recent;
        const int id = InsertExchange(db, s);
        for (const char* column : {"LastDoRead", "LastDoWrite", "LastDo"})
            WriteExchangeStamp(db, id, QString::fromLatin1(column), last);
        for (int n = 0; n < 10; ++n) {
            ScheduleEntry e;
            e.Base_id = id;
            e.Day = n % 2 == 0 ? 7 : 8;
            e.Time = TMoment::FromTime(QTime(n, 30));
            e.Type = n % 3;
            e.Interval = 5 + n;
            e.try_count = 3;
            e.TimeBorder = n % 4 == 1 ? QStringLiteral("y") : QStringLiteral("n");
            e.TimeBorderFrom = TMoment::FromTime(QTime(8, 0));
            e.TimeBorderTo = TMoment::FromTime(QTime(18, 0));
            e.MergeRC = QStringLiteral("n");
            e.DaysBorder = QStringLiteral("d1d2d3d4d5");
            e.PrecTime = QStringLiteral("n");
            InsertScheduleEntry(db, e);
        }
    }
    for (int n = 0; n < 100; ++n) {
        GroupAction g;
        g.name = QStringLiteral("Группа %1").arg(n);
        g.Auto = true;
        g.type = n % 9;
        g.time = TMoment::FromTime(QTime(n % 24, 0));
        g.Interval = 30;
        g.LastDo = recent;
        g.Start = recent;
        InsertGroupAction(db, g);
        ArchiveTask t;
        t.Name = QStringLiteral("Архив %1").arg(n);
        t.ArcAuto = QStringLiteral("a");
        t.AutoType = n % 2 == 0 ? QStringLiteral("d") : QStringLiteral("m");
        t.AutoDay = n % 8;
        t.AutoDayTime = TMoment::FromTime(QTime(3, 0));
        t.AutoMonthDay = 1 + n % 28;
        t.AutoMonthTime = TMoment::FromTime(QTime(3, 0));
        t.LastArc = recent;
        InsertArchiveTask(db, t);
    }
    transaction.Commit();
}

// Filled once in main() for all repetitions; the passes change nothing in
// it, since the launcher's jobs write nothing back.
TSettingsDatabase* g_database = nullptr;

void BM_DispatcherPass(benchmark::State& state)
{
    TSettingsDatabase& db = *g_database;
    TFixedClock clock;
    SetClock(&clock);
    TCountingLauncher launcher;
    for (auto _ : state)
        RunDispatcherPass(db, launcher, [] {});
    state.counters["jobs_per_pass"] = double(launcher.started) / double(state.iterations());
    SetClock(nullptr);
}
BENCHMARK(BM_DispatcherPass)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Gone before the application object, as the SQL connections require.
    QTemporaryDir dir;
    TSettingsDatabase db(dir.filePath(QStringLiteral("bases.db")));
    db.Open();
    db.Upgrade();
    Fill(db);
    g_database = &db;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
