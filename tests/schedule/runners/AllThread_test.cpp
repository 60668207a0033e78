#include "RunnerTestHost.h"

#include "core/engine/jobs/Messages.h"
#include "core/schedule/AllThread.h"
#include "core/storage/Query.h"

namespace {

struct TModeCase {
    int mode;
    bool closeAfter;
    // The starts for one exchange, "%1" its id.
    QStringList starts;
};

void PrintTo(const TModeCase& c, std::ostream* os)
{
    *os << "mode " << c.mode << (c.closeAfter ? " close" : "");
}

class AllModeTest : public RunnerTest, public ::testing::WithParamInterface<TModeCase> {};

} // namespace

// Every exchange in name order, whether its schedule is on or not, each job
// with every flag off; the close message once, at the very end.
TEST_P(AllModeTest, EveryExchangeGetsTheJobOfTheModeInNameOrder)
{
    const TModeCase c = GetParam();
    const int apple = host_->AddExchange(QStringLiteral("Яблоко"));
    const int orange = host_->AddExchange(QStringLiteral("Апельсин"));
    ExchangeSettings off = NewExchangeSettings();
    off.Name = QStringLiteral("Груша");
    off.AutoExchange = 0;
    const int pear = InsertExchange(host_->database, off);

    ASSERT_TRUE(host_->RunToEnd(new TAllThread(*host_, *host_, c.mode, c.closeAfter)));

    QStringList expected;
    for (const int id : {orange, pear, apple})
        for (const QString& start : c.starts)
            expected << start.arg(id);
    EXPECT_EQ(host_->StartNames(), expected);
    EXPECT_EQ(host_->Messages(), c.closeAfter ? QList<int>{msg::Close} : QList<int>{});
    EXPECT_TRUE(host_->lists.RecRunList.isEmpty());
    EXPECT_TRUE(host_->lists.SendRunList.isEmpty());
    EXPECT_TRUE(host_->lists.AutoRunList.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AllModeTest,
    ::testing::Values(
        TModeCase{0, true, {"receive %1 entry=-1 merge=0 close=0"}},
        TModeCase{1, false, {"send %1 entry=-1 only=0 merge=0 close=0"}},
        // The chain started this way always sends.
        TModeCase{2, true,
                  {"chain %1 entry=-1 wir=0 merge=0 close=0", "receive %1 entry=-1 merge=0 close=0",
                   "send %1 entry=-1 only=0 merge=0 close=0"}}));

TEST_F(RunnerTest, AnAllRunOverNoExchangesEndsAtOnce)
{
    for (const bool closeAfter : {false, true}) {
        const quint64 begin = clock_->TickCount();
        ASSERT_TRUE(host_->RunToEnd(new TAllThread(*host_, *host_, 0, closeAfter)));
        EXPECT_EQ(clock_->TickCount(), begin) << "nothing was waited for";
        EXPECT_TRUE(host_->Starts().isEmpty());
    }
    EXPECT_EQ(host_->Messages(), QList<int>{msg::Close});
}

namespace {

struct TLimitCase {
    const char* name;
    bool blockMultiTask;
    // Whether the jobs after the long one ran (stamped their exchange).
    bool laterJobsRun;
};

void PrintTo(const TLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class AllLimitTest : public RunnerTest, public ::testing::WithParamInterface<TLimitCase> {};

} // namespace

// A job that runs ten minutes is waited for five (counted after the pause of
// 500 ms), then the next is started beside it; with BlockMultiTask that next
// one ends at once without doing anything.
TEST_P(AllLimitTest, ALongJobIsWaitedForFiveMinutes)
{
    const TLimitCase c = GetParam();
    host_->settings.SetBlockMultiTask(c.blockMultiTask);
    const int first = host_->AddExchange(QStringLiteral("А"));
    const int second = host_->AddExchange(QStringLiteral("Б"));
    const int third = host_->AddExchange(QStringLiteral("В"));
    constexpr qint64 TenMinutes = 10 * 60 * 1000;
    host_->play = [&](const QString&, int id) { return TPlayedJob{id == first ? TenMinutes : 0, true}; };

    ASSERT_TRUE(host_->RunToEnd(new TAllThread(*host_, *host_, 0, false)));

    const QList<TStart> starts = host_->Starts();
    ASSERT_EQ(starts.size(), 3);
    const quint64 waited = starts[1].tick - starts[0].tick;
    EXPECT_GT(waited, 500u + TAllThread::kJobWaitLimitMs);
    EXPECT_LE(waited, 500u + TAllThread::kJobWaitLimitMs + 200u);
    EXPECT_EQ(host_->Stamp(first, "LastDoRead"), TMoment()) << "the long job was still running";
    for (const int id : {second, third})
        EXPECT_EQ(host_->Stamp(id, "LastDoRead") > TMoment(), c.laterJobsRun) << id;
}

INSTANTIATE_TEST_SUITE_P(Limit, AllLimitTest,
                         ::testing::Values(TLimitCase{"JobsRunSideBySide", false, true},
                                           TLimitCase{"BlockMultiTaskRefusesTheNext", true, false}),
                         [](const ::testing::TestParamInfo<TLimitCase>& info) { return std::string(info.param.name); });

// With BlockMultiTask, the all-send while a chain runs: every send ends at once.
TEST_F(RunnerTest, SendsOfAnAllRunEndAtOnceWhileAChainRuns)
{
    host_->settings.SetBlockMultiTask(true);
    const int busy = host_->AddExchange(QStringLiteral("А"));
    const int other = host_->AddExchange(QStringLiteral("Б"));
    host_->lists.RecRunList = {busy};   // the chain's own receive runs
    host_->lists.AutoRunList = {busy};

    ASSERT_TRUE(host_->RunToEnd(new TAllThread(*host_, *host_, 1, false)));

    EXPECT_EQ(host_->Starts().size(), 2);
    EXPECT_EQ(host_->Stamp(busy, "LastDoWrite"), TMoment());
    EXPECT_EQ(host_->Stamp(other, "LastDoWrite"), TMoment());
}

TEST_F(RunnerTest, ADatabaseFailureEndsTheAllRunAndStillCloses)
{
    {
        TQuery drop(host_->database);
        drop.Exec(QStringLiteral("ALTER TABLE `bases` RENAME TO `bases_gone`"));
    }

    ASSERT_TRUE(host_->RunToEnd(new TAllThread(*host_, *host_, 0, true)));

    EXPECT_TRUE(host_->Starts().isEmpty());
    EXPECT_EQ(host_->Messages(), QList<int>{msg::Close});
    ASSERT_EQ(host_->lines.Texts().size(), 2) << host_->lines.Dump();
    EXPECT_TRUE(host_->lines.Texts()[1].endsWith(QStringLiteral("[Загрузка всех ИБ] - Ошибка! Обработка всех ИБ прервана.")));
}
