#include "DispatcherFixture.h"

#include "core/engine/jobs/TryCounter.h"
#include "core/schedule/AutoTimer.h"
#include "core/storage/ExchangeSettings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTest>
#include <algorithm>

namespace {

// Jobs that behave as the real ones do towards the scheduler: each passes
// the real busy test (BlockMultiTask on), counts its try, stays listed for
// its time on the clock and, when it succeeds, writes its stamp and clears
// the counter before it leaves the list.
class TListedLauncher final : public TJobLauncher {
public:
    TListedLauncher(TSettingsDatabase& db, TRunLists& lists) : db_(db), lists_(lists) {}

    void StartReceive(int exchangeId, int entryId, bool, bool) override
    {
        Start(TRunKind::Rec, exchangeId, entryId, QStringLiteral("LastDoRead"));
    }
    void StartSend(int exchangeId, int entryId, bool, bool, bool) override
    {
        Start(TRunKind::Send, exchangeId, entryId, QStringLiteral("LastDoWrite"));
    }
    void StartReceiveThenSend(int exchangeId, int entryId, bool, bool, bool) override
    {
        Start(TRunKind::Auto, exchangeId, entryId, QStringLiteral("LastDo"));
    }
    void StartAllExchanges(int, bool) override { ADD_FAILURE(); }
    void StartArchive(int taskId) override
    {
        starts << -taskId;
        if (lists_.TryRegister(TRunKind::Arc, taskId, true))
            running_ << TJob{TRunKind::Arc, taskId, -1, Clock().TickCount() + quint64(durationMs), {}};
    }
    void StartAllArchives() override { ADD_FAILURE(); }
    void StartGroupAction(int) override { ADD_FAILURE(); }

    // Ends the jobs whose time is over; true when one ended.
    bool EndDueJobs()
    {
        bool ended = false;
        for (qsizetype i = 0; i < running_.size();) {
            const TJob job = running_[i];
            if (job.endTick > Clock().TickCount()) {
                ++i;
                continue;
            }
            running_.removeAt(i);
            if (job.kind == TRunKind::Arc) {
                WriteArchiveTaskDone(db_, job.id, TMoment::FromDateTime(Clock().Now()));
            } else if (!failing.contains(job.id)) {
                WriteExchangeStamp(db_, job.id, job.stampColumn, TMoment::FromDateTime(Clock().Now()));
                ResetTryCounter(db_, job.entryId);
            }
            lists_.Unregister(job.kind, job.id);
            ended = true;
        }
        return ended;
    }

    // Exchange ids, archive tasks as negative ids, in the order started.
    QList<int> starts;
    QSet<int> failing;   // exchanges whose jobs always fail
    qint64 durationMs = 5000;

private:
    struct TJob {
        TRunKind kind;
        int id;
        int entryId;
        quint64 endTick;
        QString stampColumn;
    };

    void Start(TRunKind kind, int exchangeId, int entryId, const QString& stampColumn)
    {
        starts << exchangeId;
        if (!lists_.TryRegister(kind, exchangeId, true))
            return;
        IncrementTryCounter(db_, entryId);
        running_ << TJob{kind, exchangeId, entryId, Clock().TickCount() + quint64(durationMs), stampColumn};
    }

    TSettingsDatabase& db_;
    TRunLists& lists_;
    QList<TJob> running_;
};

class OneJobAtATimeTest : public DispatcherTest {
protected:
    void SetUp() override
    {
        DispatcherTest::SetUp();
        settings_.SetBlockMultiTask(true);
        jobs_ = std::make_unique<TListedLauncher>(*db_, lists_);
        dispatcher_ = std::make_unique<TDispatcher>(*db_, *jobs_, [] {}, &lists_, &settings_);
    }

    // Runs the program's rhythm on the clock, second by second, for
    // `seconds`: a pass every 10 s and one as soon as a job has ended.
    void Run(int seconds)
    {
        for (int s = 0; s < seconds; ++s) {
            clock_->Advance(1000);
            const bool ended = jobs_->EndDueJobs();
            if (ended || s % 10 == 0)
                dispatcher_->RunPass();
        }
    }

    std::unique_ptr<TListedLauncher> jobs_;
};

// Due since 07:05 (every five minutes, last run 07:00), since 08:00 and
// since 09:00: the one that has waited longest goes first, whatever the
// names, and only one is started.
TEST_F(OneJobAtATimeTest, StartsOnlyTheEntryThatHasWaitedLongest)
{
    const int nine = AddExchange(QStringLiteral("А-девять"));
    const int eight = AddExchange(QStringLiteral("Б-восемь"));
    const int every = AddExchange(QStringLiteral("В-каждые"));
    AddEntry(DailyEntry(nine, QTime(9, 0)));
    AddEntry(DailyEntry(eight, QTime(8, 0), 7, 1));
    AddEntry(EveryEntry(every, 5, 2));
    for (const int id : {nine, eight, every})
        for (const char* column : {"LastDoRead", "LastDoWrite", "LastDo"})
            SetStamp(id, QString::fromLatin1(column), OnMonday(QTime(7, 0)));

    clock_->SetNow(OnMonday(QTime(9, 30)));
    dispatcher_->RunPass();
    EXPECT_EQ(jobs_->starts, QList<int>{every});

    clock_->Advance(10000);
    dispatcher_->RunPass();
    EXPECT_EQ(jobs_->starts, QList<int>{every}) << "nothing beside the running chain";

    clock_->Advance(jobs_->durationMs);
    jobs_->EndDueJobs();
    dispatcher_->RunPass();
    EXPECT_EQ(jobs_->starts, (QList<int>{every, eight}));
}

// Whichever of these runs, the dispatcher waits; a chained run counts, as a
// job started between its receive and its send would make its send busy.
// Spent tries are given up all the same.
TEST_F(OneJobAtATimeTest, WaitsWhileAnExchangeOrArchiveJobRuns)
{
    const int due = AddExchange(QStringLiteral("Склад"));
    AddEntry(DailyEntry(due, QTime(9, 0)));
    const int spent = AddExchange(QStringLiteral("Филиал"));
    ScheduleEntry e = DailyEntry(spent, QTime(9, 0), 7, 1);
    e.try_count = 2;
    e.try_used = 2;
    const int spentEntry = AddEntry(e);
    clock_->SetNow(OnMonday(QTime(9, 0, 5)));

    for (const TRunKind kind : {TRunKind::Rec, TRunKind::Send, TRunKind::Arc, TRunKind::Auto}) {
        lists_.List(kind) = {4242};
        dispatcher_->RunPass();
        lists_.List(kind).clear();
        EXPECT_TRUE(jobs_->starts.isEmpty()) << int(kind);
    }
    EXPECT_EQ(TryUsed(spentEntry), 0);
    EXPECT_EQ(Stamp(spent, QStringLiteral("LastDoWrite")), OnMonday(QTime(9, 0, 5)));

    lists_.GDRunList = {7};
    dispatcher_->RunPass();
    EXPECT_EQ(jobs_->starts, QList<int>{due}) << "a group action runner is not waited for";
}

// Twenty exchanges every minute, jobs of five seconds: far more than can
// run. Every exchange has its turn in a fixed round, started as soon as the
// job before it ended; exchanges whose jobs always fail, and so stay due,
// take their turn like the others instead of every one.
TEST_F(OneJobAtATimeTest, EveryDueEntryHasItsTurn)
{
    QList<int> exchanges;
    for (int n = 0; n < 20; ++n) {
        exchanges << AddExchange(QStringLiteral("Узел %1").arg(n, 2, 10, QLatin1Char('0')));
        AddEntry(EveryEntry(exchanges.last(), 1));
        SetStamp(exchanges.last(), QStringLiteral("LastDoRead"), OnMonday(QTime(11, 0)));
    }
    jobs_->failing = {exchanges[0], exchanges[7], exchanges[19]};
    clock_->SetNow(OnMonday(QTime(12, 0)));

    Run(600);

    const QList<int>& starts = jobs_->starts;
    // 600 s of back-to-back jobs of 5 s.
    EXPECT_GE(starts.size(), 118);
    QHash<int, int> runs;
    QHash<int, int> lastAt;
    int longestGap = 0;
    for (int i = 0; i < starts.size(); ++i) {
        ++runs[starts[i]];
        if (lastAt.contains(starts[i]))
            longestGap = std::max(longestGap, i - lastAt[starts[i]]);
        lastAt[starts[i]] = i;
    }
    EXPECT_EQ(runs.size(), 20);
    const auto [fewest, most] = std::minmax_element(runs.cbegin(), runs.cend());
    EXPECT_LE(*most - *fewest, 1);
    EXPECT_LE(longestGap, 20) << "an exchange waited for more than one round";
}

// An archive task takes its turn among the entries and counts a try only
// when it is started.
TEST_F(OneJobAtATimeTest, ArchiveTasksWaitTheirTurnWithoutCountingTries)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    AddEntry(DailyEntry(exchange, QTime(2, 0)));
    ArchiveTask task;
    task.Name = QStringLiteral("Ночной архив");
    task.ArcAuto = QStringLiteral("a");
    task.AutoType = QStringLiteral("d");
    task.AutoDay = 7;
    task.AutoDayTime = TMoment::FromTime(QTime(3, 0));
    task.TryCount = 2;
    const int archive = AddArchiveTask(task);
    jobs_->durationMs = 60000;
    clock_->SetNow(OnMonday(QTime(2, 59, 59)));
    dispatcher_->RunPass();
    ASSERT_EQ(jobs_->starts, QList<int>{exchange});

    Run(30);
    EXPECT_EQ(ArchiveTryUsed(archive), 0) << "due since 03:00, waiting while the receive runs";

    Run(60);
    EXPECT_EQ(jobs_->starts, (QList<int>{exchange, -archive}));
    EXPECT_EQ(ArchiveTryUsed(archive), 1);
}

class JobEndPassTest : public DispatcherTest {
protected:
    std::unique_ptr<TAutoTimer> MakeTimer()
    {
        settings_.SetAutoOff(false);
        return std::make_unique<TAutoTimer>(*db_, settings_, *launcher_, lists_, [](const QString&) {},
                                            [] {});
    }
};

// A job that leaves its list brings the next pass at once, well before the
// timer's ten seconds; without BlockMultiTask every due job started already.
TEST_F(JobEndPassTest, AJobThatEndsStartsTheNextDueOneAtOnce)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    AddEntry(DailyEntry(exchange, QTime(9, 0)));
    clock_->SetNow(OnMonday(QTime(9, 0, 5)));
    for (const bool block : {false, true}) {
        settings_.SetBlockMultiTask(block);
        launcher_->starts.clear();
        lists_.RecRunList = {4242};
        const auto timer = MakeTimer();
        timer->RunPass();
        if (!block) {
            EXPECT_EQ(launcher_->starts.size(), 1);
            continue;
        }
        EXPECT_TRUE(launcher_->starts.isEmpty());

        QElapsedTimer waited;
        waited.start();
        lists_.Unregister(TRunKind::Rec, 4242);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !launcher_->starts.isEmpty(); }, 5000));
        EXPECT_GE(waited.elapsed(), TAutoTimer::kJobEndPassDelayMs - 50);
        EXPECT_TRUE(timer->IsRunning());
    }
    EXPECT_FALSE(bool(lists_.jobEnded)) << "the timer gone, the lists call nobody";
}

} // namespace
