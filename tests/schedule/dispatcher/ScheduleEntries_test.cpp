/*
 * Pins down when a schedule entry is due and what a pass then does with it. Three tables of cases
 * each make a single pass against prepared stamps: entries at a time of day, entries every N
 * minutes, and entries with tries already used. The remaining tests run series of passes, in which
 * the launcher's played outcome feeds the next decision, or upset the database to see how reading
 * and writing hold up. Expected starts are compared as the text lines the recording launcher
 * writes, so a wrong kind, id or option fails as surely as a missing start.
 */
#include "DispatcherFixture.h"

#include "core/schedule/Dispatcher.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/Query.h"
#include "core/storage/StorageError.h"

#include <algorithm>

namespace {

// The last-run columns indexed by entry type: 0 receives, 1 sends, 2 does both in a chain. Each
// kind is judged by its own column alone.
const QString kColumns[] = {QStringLiteral("LastDoRead"), QStringLiteral("LastDoWrite"), QStringLiteral("LastDo")};

QString ColumnOf(int type)
{
    // Types outside 0 to 2 take the nearest column, so type 5 would use LastDo, in line with
    // StartOf, which treats such types as chains.
    return kColumns[std::clamp(type, 0, 2)];
}

// Gives the line the launcher records for an entry whose options are all off. Entries with
// WriteIfRead or MergeRC set need their line spelled out in the test.
QString StartOf(int type, int exchangeId, int entryId)
{
    switch (type) {
    case 0:
        return QStringLiteral("receive %1/%2").arg(exchangeId).arg(entryId);
    case 1:
        return QStringLiteral("send %1/%2").arg(exchangeId).arg(entryId);
    default:
        return QStringLiteral("chain %1/%2 wir=0 merge=0").arg(exchangeId).arg(entryId);
    }
}

// Sunday evening, before Monday's 09:00, so a daily entry with this stamp still owes its Monday
// run.
const QDateTime kYesterday2300 = QDateTime(kMonday.addDays(-1), QTime(23, 0));
// Later than every pass in the table. Placed in the columns of the other kinds, it would make the
// entry look done if the dispatcher read the wrong column.
const QDateTime kToday2359 = OnMonday(QTime(23, 59, 59));
// An invalid moment, which SetStamp writes as an empty stamp.
const QDateTime kNever;

// An entry at 09:00 on Monday 4 May 2026 (weekday 0).
struct TDailyCase {
    // Becomes part of the test's name, so it must be unique within the table and made of letters
    // and digits.
    const char* name;
    // 0 is Monday and 6 Sunday; 7 means every day.
    int day;
    int type;
    // Only 1 lets the schedule run the exchange; the table shows both 0 and 2 as off.
    int autoExchange;
    QDateTime ownStamp;     // the last run of the entry's kind
    QDateTime otherStamps;  // the last runs of the two other kinds
    QTime pass;
    bool starts;
};

// An entry is due when the pass comes at 09:00 or later and the stamp of its kind lies before
// 09:00 of that day. A manual run at 08:00 therefore leaves it due at 10:00, while a run at 09:00
// sharp or at 10:00 satisfies it for the rest of the day.
const TDailyCase kDailyCases[] = {
    {"DueAtNine", 7, 0, 1, kYesterday2300, kYesterday2300, QTime(9, 0), true},
    {"NotBeforeNine", 7, 0, 1, kYesterday2300, kYesterday2300, QTime(8, 59, 59), false},
    {"ManualRunAtEightKeepsItDue", 7, 0, 1, OnMonday(QTime(8, 0)), kYesterday2300, QTime(10, 0), true},
    {"ManualRunAtTenSatisfiesIt", 7, 0, 1, OnMonday(QTime(10, 0)), kYesterday2300, QTime(10, 0, 10), false},
    {"ManualRunAtTenStillSatisfiesAtNight", 7, 0, 1, OnMonday(QTime(10, 0)), kYesterday2300, QTime(23, 50), false},
    {"RunAtNineSharpSatisfiesIt", 7, 0, 1, OnMonday(QTime(9, 0)), kYesterday2300, QTime(9, 0, 10), false},
    {"NewExchangeWithEmptyStamp", 7, 0, 1, kNever, kNever, QTime(9, 0, 5), true},
    {"WeekdayEntryOnItsDay", 0, 0, 1, kYesterday2300, kYesterday2300, QTime(9, 0, 5), true},
    {"WeekdayEntryOnThursday", 3, 0, 1, kYesterday2300, kYesterday2300, QTime(9, 0, 5), false},
    {"SundayEntryOnMonday", 6, 0, 1, kYesterday2300, kYesterday2300, QTime(9, 0, 5), false},
    {"ScheduleOffZero", 7, 0, 0, kYesterday2300, kYesterday2300, QTime(9, 0, 5), false},
    {"ScheduleOffTwo", 7, 0, 2, kYesterday2300, kYesterday2300, QTime(9, 0, 5), false},
    {"SendLooksAtItsOwnStamp", 7, 1, 1, kYesterday2300, kToday2359, QTime(9, 0, 5), true},
    {"SendDoneIgnoresOtherStamps", 7, 1, 1, OnMonday(QTime(9, 30)), kYesterday2300, QTime(9, 40), false},
    {"ChainLooksAtItsOwnStamp", 7, 2, 1, kYesterday2300, kToday2359, QTime(9, 0, 5), true},
    {"ChainDoneIgnoresOtherStamps", 7, 2, 1, OnMonday(QTime(9, 30)), kYesterday2300, QTime(9, 40), false},
    {"ReceiveLooksAtItsOwnStamp", 7, 0, 1, kYesterday2300, kToday2359, QTime(9, 0, 5), true},
};

class DailyEntryTest : public DispatcherTest, public ::testing::WithParamInterface<TDailyCase> {};

TEST_P(DailyEntryTest, StartsOnlyWhenDue)
{
    const TDailyCase& c = GetParam();
    const int exchange = AddExchange(QStringLiteral("Склад"), c.autoExchange);
    const int entry = AddEntry(DailyEntry(exchange, QTime(9, 0), c.day, c.type));
    // All three columns are filled, so that the result shows which of them the dispatcher looked
    // at.
    for (int type = 0; type < 3; ++type)
        SetStamp(exchange, ColumnOf(type), type == c.type ? c.ownStamp : c.otherStamps);

    PassAt(OnMonday(c.pass));

    // The whole list is compared, so a second start or one of another kind fails the case too.
    EXPECT_EQ(launcher_->starts, c.starts ? QStringList{StartOf(c.type, exchange, entry)} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Cases, DailyEntryTest, ::testing::ValuesIn(kDailyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An every-N-minutes entry judged on Monday 4 May 2026, its last run today.
struct TEveryCase {
    const char* name;
    // "y" applies the window, the day mask and the slots, and "n" ignores them all. The comparison
    // is exact: with "Y" nothing starts.
    const char* timeBorder;
    // Matters only inside a window: "y" starts on slots alone, "n" at any time in it, and an empty
    // text not at all.
    const char* precTime;
    // Days are counted from d1 for Monday here, unlike the entry's Day, where Monday is 0.
    const char* daysBorder;
    // Both ends belong to the window, to the second: 18:00:00 is inside and 18:00:30 is not. A
    // window from 22:00 to 06:00 does not wrap round midnight, so neither 23:00 nor 03:00 falls in
    // it.
    QTime from, to;
    // In minutes; zero makes the entry never due.
    int interval;
    QTime lastRun;
    QTime pass;
    bool starts;
};

// Slots are counted from the start of the window: from 08:05 with an interval of 10 they are
// 08:05, 08:15 and so on, and a slot lasts its whole minute, so 08:10:59 still meets 08:10.
// Without a window, more than the interval must have passed since the last run: after 12:00:00 a
// pass at 12:10:00 is too early and one at 12:10:01 starts the job.
const TEveryCase kEveryCases[] = {
    {"WindowOpensAtEight", "y", "y", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(8, 0), true},
    {"ClosedBeforeEight", "y", "y", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(7, 59, 59), false},
    {"PreciseSlot0810", "y", "y", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(8, 10), true},
    {"PreciseSlotLateInItsMinute", "y", "y", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(8, 10, 59), true},
    {"OffSlot0815", "y", "y", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(8, 15), false},
    {"SlotsCountFromWindowStart", "y", "y", "d1d2d3d4d5d6d7", QTime(8, 5), QTime(18, 0), 10, QTime(7, 0), QTime(8, 15), true},
    {"WindowEndExactly", "y", "y", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(17, 0), QTime(18, 0), true},
    {"HalfAMinuteAfterWindowEnd", "y", "y", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(17, 0), QTime(18, 0, 30), false},
    {"NotPreciseOffSlot", "y", "n", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(8, 15), true},
    {"PrecTimeNeitherYNorN", "y", "", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(8, 10), false},
    {"TimeBorderNeitherYNorN", "Y", "n", "d1d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(8, 10), false},
    {"MaskWithoutMonday", "y", "n", "d2d3d4d5d6d7", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(9, 0), false},
    {"MaskOnlyMonday", "y", "n", "d1", QTime(8, 0), QTime(18, 0), 10, QTime(7, 0), QTime(9, 0), true},
    {"NoBorderIgnoresWindowMaskAndSlots", "n", "y", "d7", QTime(8, 0), QTime(18, 0), 10, QTime(19, 26), QTime(19, 37), true},
    {"NoBorderWaitsForTheInterval", "n", "y", "d7", QTime(8, 0), QTime(18, 0), 10, QTime(19, 30), QTime(19, 37), false},
    {"ExactlyTheIntervalIsNotMore", "n", "n", "", QTime(0, 0), QTime(23, 59, 59), 10, QTime(12, 0), QTime(12, 10), false},
    {"JustOverTheInterval", "n", "n", "", QTime(0, 0), QTime(23, 59, 59), 10, QTime(12, 0), QTime(12, 10, 1), true},
    {"NightWindowLateEvening", "y", "n", "d1d2d3d4d5d6d7", QTime(22, 0), QTime(6, 0), 10, QTime(7, 0), QTime(23, 0), false},
    {"NightWindowEarlyMorning", "y", "n", "d1d2d3d4d5d6d7", QTime(22, 0), QTime(6, 0), 10, QTime(0, 0), QTime(3, 0), false},
    {"IntervalZeroIsNeverDue", "n", "n", "", QTime(0, 0), QTime(23, 59, 59), 0, QTime(0, 0), QTime(12, 0), false},
};

class EveryMinutesEntryTest : public DispatcherTest, public ::testing::WithParamInterface<TEveryCase> {};

TEST_P(EveryMinutesEntryTest, StartsOnlyWhenDue)
{
    const TEveryCase& c = GetParam();
    const int exchange = AddExchange(QStringLiteral("Склад"));
    ScheduleEntry e = EveryEntry(exchange, c.interval);
    e.TimeBorder = QString::fromLatin1(c.timeBorder);
    e.PrecTime = QString::fromLatin1(c.precTime);
    e.DaysBorder = QString::fromLatin1(c.daysBorder);
    e.TimeBorderFrom = TMoment::FromTime(c.from);
    e.TimeBorderTo = TMoment::FromTime(c.to);
    const int entry = AddEntry(e);
    // The entry is a receive, so this is the only stamp that counts.
    SetStamp(exchange, QStringLiteral("LastDoRead"), OnMonday(c.lastRun));

    PassAt(OnMonday(c.pass));

    EXPECT_EQ(launcher_->starts, c.starts ? QStringList{StartOf(0, exchange, entry)} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryMinutesEntryTest, ::testing::ValuesIn(kEveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The try counter of a due entry, with the job kind whose stamp a give-up writes.
struct TAttemptCase {
    const char* name;
    int type;
    // Zero means no limit, and a negative limit keeps the entry from starting without giving it
    // up.
    int tryCount;
    int tryUsed;
    // Start launches the job. GiveUp launches nothing, but stamps the entry's kind as run and
    // clears the counter, so the entry rests until it is next due. Skip changes nothing at all.
    enum { Start, GiveUp, Skip } expect;
};

// The limit is reached when the tries used equal or exceed it: 2 of 3 still starts, while 3 of 3
// and 9 of 3 are given up.
const TAttemptCase kAttemptCases[] = {
    {"UnlimitedStartsWhateverWasUsed", 0, 0, 5, TAttemptCase::Start},
    {"BelowTheLimitStarts", 0, 3, 2, TAttemptCase::Start},
    {"LimitReachedGivesUpReceive", 0, 3, 3, TAttemptCase::GiveUp},
    {"OverTheLimitGivesUpSend", 1, 3, 9, TAttemptCase::GiveUp},
    {"LimitReachedGivesUpChain", 2, 2, 2, TAttemptCase::GiveUp},
    {"NegativeLimitSkips", 0, -1, 0, TAttemptCase::Skip},
};

class AttemptTest : public DispatcherTest, public ::testing::WithParamInterface<TAttemptCase> {};

TEST_P(AttemptTest, CountsTries)
{
    const TAttemptCase& c = GetParam();
    const int exchange = AddExchange(QStringLiteral("Склад"));
    ScheduleEntry e = DailyEntry(exchange, QTime(9, 0), 7, c.type);
    e.try_count = c.tryCount;
    e.try_used = c.tryUsed;
    const int entry = AddEntry(e);
    // Every kind is overdue since 09:00, so only the try counter decides the outcome.
    for (int type = 0; type < 3; ++type)
        SetStamp(exchange, ColumnOf(type), kYesterday2300);
    const QDateTime now = OnMonday(QTime(9, 30, 15));

    PassAt(now);

    EXPECT_EQ(launcher_->starts, c.expect == TAttemptCase::Start ? QStringList{StartOf(c.type, exchange, entry)}
                                                                 : QStringList{});
    // The launcher's outcome stays Running, which counts no try; the counter therefore keeps its
    // value after a start as well as after a skip.
    EXPECT_EQ(TryUsed(entry), c.expect == TAttemptCase::GiveUp ? 0 : c.tryUsed);
    for (int type = 0; type < 3; ++type) {
        // A give-up may touch only the column of the entry's own kind, and writes the time of the
        // pass there.
        const bool written = c.expect == TAttemptCase::GiveUp && type == c.type;
        EXPECT_EQ(Stamp(exchange, ColumnOf(type)), written ? now : kYesterday2300) << ColumnOf(type).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AttemptTest, ::testing::ValuesIn(kAttemptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The stamp and the cleared counter of a give-up land together or not at
// all: a failing second write leaves the first undone.
TEST_F(DispatcherTest, AGiveUpIsWrittenWholeOrNotAtAll)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    ScheduleEntry e = DailyEntry(exchange, QTime(9, 0));
    e.try_count = 3;
    e.try_used = 3;
    const int entry = AddEntry(e);
    SetStamp(exchange, QStringLiteral("LastDoRead"), kYesterday2300);
    // Makes any later change of try_used fail. It has to be created after AddEntry, which writes
    // that column itself.
    TQuery(*db_).Exec(QStringLiteral("CREATE TRIGGER `refuse` BEFORE UPDATE OF `try_used` ON `sync_times` "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));

    EXPECT_THROW(PassAt(OnMonday(QTime(9, 30))), TStorageError);
    EXPECT_EQ(Stamp(exchange, QStringLiteral("LastDoRead")), kYesterday2300);
    EXPECT_EQ(TryUsed(entry), 3);

    // With the trigger gone the next pass finds the entry unchanged, 3 of 3 and still due, and
    // completes the give-up with its own time.
    TQuery(*db_).Exec(QStringLiteral("DROP TRIGGER `refuse`;"));
    PassAt(OnMonday(QTime(9, 30, 10)));
    EXPECT_EQ(Stamp(exchange, QStringLiteral("LastDoRead")), OnMonday(QTime(9, 30, 10)));
    EXPECT_EQ(TryUsed(entry), 0);
    EXPECT_TRUE(launcher_->starts.isEmpty());
}

TEST_F(DispatcherTest, NineOClockEntryStartsAtTheFirstPassAtOrAfterNine)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    AddEntry(DailyEntry(exchange, QTime(9, 0)));
    SetStamp(exchange, QStringLiteral("LastDoRead"), kYesterday2300);
    // A success writes the stamp, so the entry is no longer due. With the default outcome it would
    // start again at each later pass.
    launcher_->outcome = TRecordingLauncher::TOutcome::Succeeds;

    // The passes fall on 3, 13, 23 seconds and so on, never on nine o'clock itself: 08:59:53 is
    // too early and 09:00:03 is the first that counts.
    const auto starting = PassesThatStart(OnMonday(QTime(8, 58, 3)), OnMonday(QTime(9, 5)), 10);

    EXPECT_EQ(starting, QList<QDateTime>{OnMonday(QTime(9, 0, 3))});
}

TEST_F(DispatcherTest, TwoEntriesOfOneKindShareTheStampButEachRunsAtItsTime)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    AddEntry(DailyEntry(exchange, QTime(9, 0)));
    AddEntry(DailyEntry(exchange, QTime(14, 0)));
    SetStamp(exchange, QStringLiteral("LastDoRead"), kYesterday2300);
    launcher_->outcome = TRecordingLauncher::TOutcome::Succeeds;

    // The run at 09:00 stamps 09:00, which satisfies the first entry but lies before 14:00, so the
    // second is still due at its time. Its stamp of 14:00 then satisfies both.
    const auto starting = PassesThatStart(OnMonday(QTime(8, 0)), OnMonday(QTime(15, 0)), 10);

    EXPECT_EQ(starting, (QList<QDateTime>{OnMonday(QTime(9, 0)), OnMonday(QTime(14, 0))}));
}

TEST_F(DispatcherTest, WindowedEntryStartsOnlyOnItsSlotsInsideTheWindow)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    ScheduleEntry e = EveryEntry(exchange, 10);
    e.TimeBorder = QStringLiteral("y");
    e.PrecTime = QStringLiteral("y");
    e.TimeBorderFrom = TMoment::FromTime(QTime(8, 0));
    e.TimeBorderTo = TMoment::FromTime(QTime(18, 0));
    AddEntry(e);
    launcher_->outcome = TRecordingLauncher::TOutcome::Succeeds;

    // The exchange has no stamp yet, so its first start depends on the window alone.
    const auto starting = PassesThatStart(OnMonday(QTime(7, 0)), OnMonday(QTime(19, 0)), 10);

    ASSERT_FALSE(starting.isEmpty());
    EXPECT_EQ(starting.first(), OnMonday(QTime(8, 0)));
    // There are 61 slots from 08:00 to 18:00. The bound asks for a good part of them, not for a
    // start on each.
    EXPECT_GE(starting.size(), 40);
    for (const QDateTime& at : starting) {
        EXPECT_LE(at, OnMonday(QTime(18, 0))) << at.toString().toStdString();
        // Only the minute is checked, since a start may come at any second of its slot.
        EXPECT_EQ(at.time().minute() % 10, 0) << at.toString().toStdString();
    }
}

TEST_F(DispatcherTest, FailingReceiveRunsThreeTimesThenGivesUp)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    ScheduleEntry e = DailyEntry(exchange, QTime(9, 0));
    e.try_count = 3;
    const int entry = AddEntry(e);
    SetStamp(exchange, QStringLiteral("LastDoRead"), kYesterday2300);
    launcher_->outcome = TRecordingLauncher::TOutcome::Fails;

    // The passes at 0, 10 and 20 seconds raise the counter to 1, 2 and 3. The one at 30 finds 3 of
    // 3, gives up, stamps 09:00:30 and clears the counter, so the one at 40 finds nothing due.
    const auto starting = PassesThatStart(OnMonday(QTime(9, 0)), OnMonday(QTime(9, 0, 40)), 10);

    EXPECT_EQ(starting,
              (QList<QDateTime>{OnMonday(QTime(9, 0)), OnMonday(QTime(9, 0, 10)), OnMonday(QTime(9, 0, 20))}));
    EXPECT_EQ(Stamp(exchange, QStringLiteral("LastDoRead")), OnMonday(QTime(9, 0, 30)));
    EXPECT_EQ(TryUsed(entry), 0);
}

TEST_F(DispatcherTest, FailingReceiveWithoutLimitRunsAtEveryPass)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    const int entry = AddEntry(DailyEntry(exchange, QTime(9, 0)));
    launcher_->outcome = TRecordingLauncher::TOutcome::Fails;

    // Five passes, both ends included. A failure leaves the stamp empty, so the entry stays due
    // each time, and without a limit the counter grows to 5 with no effect.
    const auto starting = PassesThatStart(OnMonday(QTime(9, 0)), OnMonday(QTime(9, 0, 40)), 10);

    EXPECT_EQ(starting.size(), 5);
    EXPECT_EQ(TryUsed(entry), 5);
    EXPECT_EQ(Stamp(exchange, QStringLiteral("LastDoRead")), TMoment().ToDateTime());
}

TEST_F(DispatcherTest, StartsEachKindWithTheEntrysOptionsInTheOrderOfExchangeNames)
{
    // Added first, though its name sorts after the other's, so the order of insertion cannot pass
    // for the order of names.
    const int second = AddExchange(QStringLiteral("Филиал"));
    const int first = AddExchange(QStringLiteral("Склад"));
    const int receive = AddEntry(DailyEntry(second, QTime(9, 0), 7, 0));
    const int send = AddEntry(DailyEntry(first, QTime(9, 0), 7, 1));
    ScheduleEntry chain = DailyEntry(first, QTime(9, 0), 7, 2);
    chain.WriteIfRead = true;
    chain.MergeRC = QStringLiteral("y");
    const int chainId = AddEntry(chain);
    // A type above 2 runs as a chain, and an upper-case "Y" does not count as a yes for merging,
    // hence merge=0.
    ScheduleEntry odd = DailyEntry(first, QTime(9, 0), 7, 5);
    odd.MergeRC = QStringLiteral("Y");
    const int oddId = AddEntry(odd);

    PassAt(OnMonday(QTime(9, 0, 5)));

    ASSERT_EQ(launcher_->starts.size(), 4);
    // Only the order of the exchanges is fixed. The three entries of the first one may start in
    // any order, so they are sorted before the comparison.
    QStringList ofFirst = launcher_->starts.mid(0, 3);
    ofFirst.sort();
    EXPECT_EQ(ofFirst, (QStringList{QStringLiteral("chain %1/%2 wir=1 merge=1").arg(first).arg(chainId),
                                    QStringLiteral("chain %1/%2 wir=0 merge=0").arg(first).arg(oddId),
                                    QStringLiteral("send %1/%2").arg(first).arg(send)}));
    EXPECT_EQ(launcher_->starts.last(), QStringLiteral("receive %1/%2").arg(second).arg(receive));
}

TEST_F(DispatcherTest, EntriesOfADeletedExchangeTakeNoPart)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    AddEntry(DailyEntry(exchange, QTime(9, 0)));
    DeleteExchange(*db_, exchange);

    // Asks only that nothing starts, not what became of the entry's row.
    PassAt(OnMonday(QTime(9, 0, 5)));

    EXPECT_TRUE(launcher_->starts.isEmpty());
}

// Cells written by other programs or older versions: numbers as texts or
// reals, flags as words, empty times.
TEST_F(DispatcherTest, OddCellsReadAsTheStorageReadersReadThem)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    const int chain = AddEntry(DailyEntry(exchange, QTime(9, 0), 7, 2));
    const int every = AddEntry(EveryEntry(exchange, 10, 1));
    // The empty time reads as midnight, which makes the chain due at 00:00:05, and the empty
    // counter as no tries used out of three. The texts still give day 7, type 2 and a set
    // WriteIfRead.
    TQuery(*db_).Exec(QStringLiteral("UPDATE `sync_times` SET `Day`=' 7 ', `Time`=NULL, `Type`='2', "
                                     "`WriteIfRead`='True', `MergeRC`='y', `try_count`=3.0, `try_used`=NULL "
                                     "WHERE `id`=%1;").arg(chain));
    // An empty TimeBorder is neither "y" nor "n", so this entry never starts, although its day and
    // interval are readable.
    TQuery(*db_).Exec(QStringLiteral("UPDATE `sync_times` SET `Day`=8.0, `Interval`='10', `TimeBorder`=NULL "
                                     "WHERE `id`=%1;").arg(every));
    // An unreadable stamp must not hold the chain back; it counts as no run at all.
    TQuery(*db_).Exec(QStringLiteral("UPDATE `Bases` SET `LastDo`='junk' WHERE `id`=%1;").arg(exchange));

    PassAt(OnMonday(QTime(0, 0, 5)));

    EXPECT_EQ(launcher_->starts, QStringList{QStringLiteral("chain %1/%2 wir=1 merge=1").arg(exchange).arg(chain)});
}

TEST_F(DispatcherTest, MissingScheduleTableIsReportedWithTheStatement)
{
    TQuery(*db_).Exec(QStringLiteral("DROP TABLE `sync_times`;"));

    // Caught by hand because the message is examined: it has to carry the text of the failed
    // statement, so that a report shows which query broke.
    try {
        Pass();
        FAIL() << "the pass went on without its table";
    } catch (const TStorageError& error) {
        EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Ошибка в запросе к базе настроек: ")))
            << error.what();
        EXPECT_TRUE(error.Message().contains(QStringLiteral("FROM `Bases`, `sync_times`"))) << error.what();
    }
}

TEST_F(DispatcherTest, DatabaseErrorEndsThePassAtTheFailingStatement)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    const int entry = AddEntry(DailyEntry(exchange, QTime(9, 0)));
    ArchiveTask task;
    task.Name = QStringLiteral("Ночной архив");
    task.ArcAuto = QStringLiteral("a");
    task.AutoType = QStringLiteral("d");
    task.AutoDay = 7;
    task.AutoDayTime = TMoment::FromTime(QTime(3, 0));
    AddArchiveTask(task);
    // The pass handles schedule entries before it needs this table, so the receive has already
    // started when the error ends the pass. The archive task, due since 03:00, is then no longer
    // reached.
    TQuery(*db_).Exec(QStringLiteral("DROP TABLE `gd`;"));

    clock_->SetNow(OnMonday(QTime(9, 0, 5)));
    EXPECT_THROW(Pass(), TStorageError);

    EXPECT_EQ(launcher_->starts, QStringList{StartOf(0, exchange, entry)});
}

} // namespace
