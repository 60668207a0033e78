/*
 * Runs one exchange's chain, a receive and then a send, on a host that plays the jobs and keeps
 * its own clock. Each test sets the job outcomes, settings and run list first, lets RunToEnd
 * finish the thread, and then reads the effects back: the jobs started, the LastDo stamp, the try
 * counter, the run list and the messages. The cases cover the job outcomes, long jobs, a chain
 * without a schedule entry, a busy chain and a failing database.
 */
#include "RunnerTestHost.h"

#include "core/engine/jobs/Messages.h"
#include "core/schedule/AutoThread.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"

namespace {

// Base code, the "only if received" flag and the two job outcomes go in; sendStarts and
// chainSucceeds are what must come out. The rows are filled by position, so swapping two of the
// adjacent bools would still compile and silently change a case.
struct TChainCase {
    const char* name;
    const char* baseCode;
    bool sendOnlyIfReceived;
    bool receiveSucceeds;
    // Has no effect where the send never starts: OnePeerNothingReceived sets it true, yet the
    // chain must not count as successful.
    bool sendSucceeds;
    bool sendStarts;
    bool chainSucceeds;
};

void PrintTo(const TChainCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChainTest : public RunnerTest, public ::testing::WithParamInterface<TChainCase> {
protected:
    // The used tries are written after the insert because the write needs the id that the insert
    // returns.
    int AddEntry(int exchangeId, int tryUsed)
    {
        ScheduleEntry e;
        e.Base_id = exchangeId;
        e.Day = 7;
        e.Type = 2;
        e.try_count = 3;
        const int id = InsertScheduleEntry(host_->database, e);
        WriteScheduleTryUsed(host_->database, id, tryUsed);
        return id;
    }
};

} // namespace

// The send follows the receive unless one peer, "send only if received" and
// nothing received; LastDo and the try counter follow the send's success.
TEST_P(ChainTest, TheSendAndTheRecordFollowWhatTheJobsDid)
{
    const TChainCase c = GetParam();
    const int id = host_->AddExchange(QStringLiteral("Склад"), QString::fromLatin1(c.baseCode));
    const int entry = AddEntry(id, 1);
    // Both jobs take 2000 ms of the test clock. Any kind other than "receive" gets the send's
    // outcome.
    host_->play = [&](const QString& kind, int) {
        return TPlayedJob{2000, kind == "receive" ? c.receiveSucceeds : c.sendSucceeds};
    };
    const TMoment lastDoBefore = host_->Stamp(id, "LastDo");

    ASSERT_TRUE(host_->RunToEnd(new TAutoThread(*host_, *host_, id, entry, c.sendOnlyIfReceived, true, false)));

    // Both jobs are expected with entry=-1 although the chain was given a real entry, so the
    // counter is moved by the chain and not by its jobs.
    QStringList expected{QStringLiteral("receive %1 entry=-1 merge=1 close=0").arg(id)};
    if (c.sendStarts)
        expected << QStringLiteral("send %1 entry=-1 only=%2 merge=1 close=0").arg(id).arg(c.sendOnlyIfReceived);
    EXPECT_EQ(host_->StartNames(), expected);
    if (c.chainSucceeds) {
        EXPECT_GT(host_->Stamp(id, "LastDo"), lastDoBefore);
        // The stamp is the end of the chain, not its start: after two jobs of 2 s each, a time
        // taken at the start would lie about 4 s behind the clock.
        EXPECT_EQ(host_->Stamp(id, "LastDo"), TMoment::FromDateTime(clock_->Now()));
        // The counter stood at 1 before the run. Starting the chain raises it to 2, and only a
        // successful send puts it back to 0.
        EXPECT_EQ(ReadScheduleTryUsed(host_->database, entry), 0);
    } else {
        EXPECT_EQ(host_->Stamp(id, "LastDo"), lastDoBefore);
        EXPECT_EQ(ReadScheduleTryUsed(host_->database, entry), 2) << "the attempt stays counted";
    }
    EXPECT_TRUE(host_->lists.AutoRunList.isEmpty());
    EXPECT_TRUE(host_->Messages().isEmpty()) << "no close message unless asked";
    EXPECT_FALSE(host_->touchedOffMainThread);
}

// The first and fifth rows differ in their inputs only by the base code: with two codes the send
// runs although nothing was received. The chain then succeeds, so a failed receive alone does not
// fail it.
INSTANTIATE_TEST_SUITE_P(
    Chains, ChainTest,
    ::testing::Values(
        TChainCase{"OnePeerNothingReceived", "CB", true, false, true, false, false},
        TChainCase{"OnePeerReceivedAndSent", "CB", true, true, true, true, true},
        TChainCase{"OnePeerReceivedSendFails", "CB", true, true, false, true, false},
        TChainCase{"SendAlwaysWhenNotOnlyIfReceived", "CB", false, false, true, true, true},
        TChainCase{"SeveralPeersAlwaysSend", "0A,0B", true, false, true, true, true},
        TChainCase{"SeveralPeersSendFails", "0A,0B", true, false, false, true, false}),
    [](const ::testing::TestParamInfo<TChainCase>& info) { return std::string(info.param.name); });

// The send waits for the receive however long it runs, and the chain for the
// send: past the five minutes after which the other runners stop waiting.
// Each 100 ms poll is a call on the main thread, so a longer job only makes
// the test slower on a loaded machine.
TEST_F(RunnerTest, TheChainWaitsForEachJobWithoutATimeLimit)
{
    const int id = host_->AddExchange(QStringLiteral("Склад"));
    constexpr qint64 SixMinutes = 6 * 60 * 1000;
    host_->play = [](const QString&, int) { return TPlayedJob{SixMinutes, true}; };
    const quint64 begin = clock_->TickCount();

    // With "only if received" on, the send needs a successful receive, which the played job
    // reports after its six minutes.
    ASSERT_TRUE(host_->RunToEnd(new TAutoThread(*host_, *host_, id, -1, true, false, false)));

    const QList<TStart> starts = host_->Starts();
    ASSERT_EQ(starts.size(), 2);
    EXPECT_GE(starts[1].tick - starts[0].tick, quint64(SixMinutes)) << "the send started before the receive ended";
    // Two jobs of 360000 ms give at least 720000 ms, measured on the test clock and not in real
    // time.
    EXPECT_GE(clock_->TickCount() - begin, quint64(2 * SixMinutes));
    EXPECT_GT(host_->Stamp(id, "LastDo"), TMoment());
}

TEST_F(RunnerTest, AChainStartedByHandLeavesEveryTryCounterAlone)
{
    const int id = host_->AddExchange(QStringLiteral("Склад"));
    ScheduleEntry e;
    e.Base_id = id;
    e.Type = 2;
    const int entry = InsertScheduleEntry(host_->database, e);
    WriteScheduleTryUsed(host_->database, entry, 2);
    host_->play = [](const QString& kind, int) { return TPlayedJob{0, kind == "receive"}; };

    // Passing -1 means no entry, so the row of the same exchange must keep its 2, neither raised
    // to 3 nor reset to 0. The close message is sent even though the send failed.
    ASSERT_TRUE(host_->RunToEnd(new TAutoThread(*host_, *host_, id, -1, false, false, true)));

    EXPECT_EQ(ReadScheduleTryUsed(host_->database, entry), 2);
    EXPECT_EQ(host_->Messages(), QList<int>{msg::Close});
}

// A busy chain ends without any effect: nothing started, no try, no close.
TEST_F(RunnerTest, ABusyChainDoesNothing)
{
    const int id = host_->AddExchange(QStringLiteral("Склад"));
    const int other = host_->AddExchange(QStringLiteral("Касса"));
    ScheduleEntry e;
    e.Base_id = id;
    const int entry = InsertScheduleEntry(host_->database, e);
    // Without BlockMultiTask only the chain's own exchange in the list makes it busy; with it,
    // another exchange is enough.
    struct TBusyCase {
        bool blockMultiTask;
        int listed;
    };
    for (const TBusyCase& busy : {TBusyCase{false, id}, TBusyCase{true, other}}) {
        host_->settings.SetBlockMultiTask(busy.blockMultiTask);
        host_->lists.AutoRunList = {busy.listed};

        ASSERT_TRUE(host_->RunToEnd(new TAutoThread(*host_, *host_, id, entry, false, false, true)));

        EXPECT_TRUE(host_->Starts().isEmpty());
        EXPECT_EQ(ReadScheduleTryUsed(host_->database, entry), 0);
        EXPECT_TRUE(host_->Messages().isEmpty());
        // The listed id belongs to the chain already running. Removing it here would let a further
        // chain start beside that one.
        EXPECT_EQ(host_->lists.AutoRunList, QList<int>{busy.listed});
    }
    // Another chain alone does not make it busy without BlockMultiTask.
    host_->settings.SetBlockMultiTask(false);
    host_->lists.AutoRunList = {other};
    ASSERT_TRUE(host_->RunToEnd(new TAutoThread(*host_, *host_, id, entry, false, false, false)));
    EXPECT_EQ(host_->Starts().size(), 2);
    // On its way out the chain takes only its own id from the list.
    EXPECT_EQ(host_->lists.AutoRunList, QList<int>{other});
}

// A database failure ends the chain with error lines; it still leaves the
// run list and asks for the close.
TEST_F(RunnerTest, ADatabaseFailureEndsTheChainCleanly)
{
    const int id = host_->AddExchange(QStringLiteral("Склад"));
    {
        // The inner block destroys the query before the chain uses the database.
        TQuery drop(host_->database);
        drop.Exec(QStringLiteral("DROP TABLE `sync_times`"));
    }

    ASSERT_TRUE(host_->RunToEnd(new TAutoThread(*host_, *host_, id, 7, false, false, true)));

    EXPECT_TRUE(host_->Starts().isEmpty());
    EXPECT_TRUE(host_->lists.AutoRunList.isEmpty());
    EXPECT_EQ(host_->Messages(), QList<int>{msg::Close});
    // Stops the test here when the count differs, since the checks below index both lines: first
    // the database error naming the table, then the message that the chain was interrupted.
    ASSERT_EQ(host_->lines.Texts().size(), 2) << host_->lines.Dump();
    EXPECT_TRUE(host_->lines.Lines()[0].IsError);
    EXPECT_TRUE(host_->lines.Texts()[0].contains("sync_times")) << host_->lines.Texts()[0].toStdString();
    EXPECT_TRUE(host_->lines.Texts()[1].endsWith(
        QStringLiteral("[Загрузка->Выгрузка] - Ошибка! Загрузка->выгрузка ИБ с кодом %1 прервана.").arg(id)))
        << host_->lines.Texts()[1].toStdString();
}
