/*
 * Checks which group actions and archive tasks a dispatcher pass starts at a given moment. Each
 * table row becomes a stored record, PassAt runs a pass at the row's moment, and the launcher's
 * whole list of starts is compared, so an extra start fails a case just as a missing one does. Two
 * single tests follow: one leads an archive task through its tries to the give-up, the other fixes
 * the order of work inside one pass.
 */
#include "DispatcherFixture.h"

namespace {

// An invalid QDateTime; the parameterized tests ask isValid() and store an empty TMoment in its
// place, meaning no run so far.
const QDateTime kNever;

// A group action judged on Monday 4 May 2026 (weekday 0).
struct TGroupCase {
    const char* name;
    bool isAuto;
    // 0 is Monday and 4 Friday, 7 means every day at `time`, and 8 repeats by `interval` in
    // minutes.
    int type;
    QTime time;
    int interval;
    QDateTime lastDo;
    QTime pass;
    bool starts;
};

// With 30 minutes, a run at 11:20 is 40 minutes old at 12:00 and due again; one at 11:40 is 20
// minutes old and is not. Two daily rows have a last run at 13:00 the day before: its clock time
// is past 12:00, so a check that ignored the date would take it for today's run.
const TGroupCase kGroupCases[] = {
    {"EveryThirtyMinutesDue", true, 8, QTime(0, 0), 30, OnMonday(QTime(11, 20)), QTime(12, 0), true},
    {"EveryThirtyMinutesNotYet", true, 8, QTime(0, 0), 30, OnMonday(QTime(11, 40)), QTime(12, 0), false},
    {"EveryThirtyMinutesNeverRun", true, 8, QTime(0, 0), 30, kNever, QTime(0, 0, 10), true},
    {"DailyAtItsTime", true, 7, QTime(12, 0), 0, QDateTime(kMonday.addDays(-1), QTime(13, 0)), QTime(12, 0), true},
    {"DailyBeforeItsTime", true, 7, QTime(12, 0), 0, QDateTime(kMonday.addDays(-1), QTime(13, 0)), QTime(11, 59, 59), false},
    {"DailyDoneToday", true, 7, QTime(12, 0), 0, OnMonday(QTime(12, 0, 5)), QTime(12, 30), false},
    {"WeekdayToday", true, 0, QTime(12, 0), 0, kNever, QTime(12, 0, 5), true},
    {"WeekdayFriday", true, 4, QTime(12, 0), 0, kNever, QTime(12, 0, 5), false},
    {"NotOnSchedule", false, 7, QTime(12, 0), 0, kNever, QTime(12, 0, 5), false},
};

class GroupActionTest : public DispatcherTest, public ::testing::WithParamInterface<TGroupCase> {};

TEST_P(GroupActionTest, StartsOnlyWhenDue)
{
    const TGroupCase& c = GetParam();
    GroupAction g;
    g.name = QStringLiteral("Обмен с филиалами");
    g.Auto = c.isAuto;
    g.type = c.type;
    g.time = TMoment::FromTime(c.time);
    g.Interval = c.interval;
    g.LastDo = c.lastDo.isValid() ? TMoment::FromDateTime(c.lastDo) : TMoment();
    const int id = AddGroupAction(g);

    PassAt(OnMonday(c.pass));

    EXPECT_EQ(launcher_->starts, c.starts ? QStringList{QStringLiteral("group %1").arg(id)} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupActionTest, ::testing::ValuesIn(kGroupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Due every day at 03:00, with no limit on tries. The weekly and the monthly fields are both
// filled, so AutoType alone picks the rule.
ArchiveTask ScheduledTask()
{
    ArchiveTask t;
    t.Name = QStringLiteral("Ночной архив");
    t.ArcAuto = QStringLiteral("a");
    t.AutoType = QStringLiteral("d");
    t.AutoDay = 7;
    t.AutoDayTime = TMoment::FromTime(QTime(3, 0));
    t.AutoMonthDay = 1;
    t.AutoMonthTime = TMoment::FromTime(QTime(3, 0));
    t.TryCount = 0;
    t.TryUsed = 0;
    return t;
}

struct TArchiveCase {
    const char* name;
    const char* arcAuto;
    const char* autoType;
    int autoDay;
    int autoMonthDay;
    QDateTime lastArc;
    QDateTime pass;
    bool starts;
};

// 4 May is a Monday, so weekly day 0 and month day 4 both match it. MonthlyOtherDay has a matching
// weekday but month day 5, which shows that "m" ignores autoDay. Day 31 is not moved in a short
// month: nothing starts on 30 April or 1 May, but 31 May does.
const TArchiveCase kArchiveCases[] = {
    {"WeeklyOnItsDay", "a", "d", 0, 1, kNever, OnMonday(QTime(3, 0)), true},
    {"WeeklyEveryDay", "a", "d", 7, 1, kNever, OnMonday(QTime(3, 0, 5)), true},
    {"WeeklyOtherDay", "a", "d", 2, 1, kNever, OnMonday(QTime(3, 0, 5)), false},
    {"WeeklyBeforeItsTime", "a", "d", 7, 1, kNever, OnMonday(QTime(2, 59, 59)), false},
    {"WeeklyDoneToday", "a", "d", 7, 1, OnMonday(QTime(3, 0, 10)), OnMonday(QTime(9, 0)), false},
    {"WeeklyDoneYesterday", "a", "d", 7, 1, QDateTime(kMonday.addDays(-1), QTime(3, 5)), OnMonday(QTime(3, 0)), true},
    {"MonthlyOnItsDay", "a", "m", 7, 4, kNever, OnMonday(QTime(3, 0, 5)), true},
    {"MonthlyOtherDay", "a", "m", 0, 5, kNever, OnMonday(QTime(3, 0, 5)), false},
    {"MonthlyDay31InThirtyDayMonth", "a", "m", 7, 31, kNever, QDateTime(QDate(2026, 4, 30), QTime(23, 0)), false},
    {"MonthlyDay31OnTheFirstAfter", "a", "m", 7, 31, kNever, QDateTime(QDate(2026, 5, 1), QTime(3, 0, 5)), false},
    {"MonthlyDay31InLongMonth", "a", "m", 7, 31, kNever, QDateTime(QDate(2026, 5, 31), QTime(3, 0, 5)), true},
    {"OnDemandOnly", "m", "d", 7, 1, kNever, OnMonday(QTime(3, 0, 5)), false},
};

class ArchiveTaskTest : public DispatcherTest, public ::testing::WithParamInterface<TArchiveCase> {};

TEST_P(ArchiveTaskTest, StartsAndCountsOnlyWhenDue)
{
    const TArchiveCase& c = GetParam();
    ArchiveTask t = ScheduledTask();
    t.ArcAuto = QString::fromLatin1(c.arcAuto);
    t.AutoType = QString::fromLatin1(c.autoType);
    t.AutoDay = c.autoDay;
    t.AutoMonthDay = c.autoMonthDay;
    t.LastArc = c.lastArc.isValid() ? TMoment::FromDateTime(c.lastArc) : TMoment();
    // A start must turn 4 into 5, which neither a reset nor a plain write of 1 would give.
    t.TryUsed = 4;
    const int id = AddArchiveTask(t);

    PassAt(c.pass);

    EXPECT_EQ(launcher_->starts, c.starts ? QStringList{QStringLiteral("archive %1").arg(id)} : QStringList{});
    EXPECT_EQ(ArchiveTryUsed(id), c.starts ? 5 : 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveTaskTest, ::testing::ValuesIn(kArchiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The job of the first pass runs for five minutes; the passes meanwhile count
// tries themselves, and the third gives up.
TEST_F(DispatcherTest, ArchiveTaskWithTwoTriesGivesUpAtTheThirdDuePass)
{
    ArchiveTask t = ScheduledTask();
    t.TryCount = 2;
    const int id = AddArchiveTask(t);
    const QDateTime third = OnMonday(QTime(3, 0, 20));

    PassAt(OnMonday(QTime(3, 0)));
    EXPECT_EQ(ArchiveTryUsed(id), 1);
    PassAt(OnMonday(QTime(3, 0, 10)));
    EXPECT_EQ(ArchiveTryUsed(id), 2);
    // The two tries were used at 03:00:00 and 03:00:10, so this pass stamps the task and clears
    // the counter instead of starting it.
    PassAt(third);
    EXPECT_EQ(ArchiveTryUsed(id), 0);
    EXPECT_EQ(LastArc(id), third);
    EXPECT_EQ(archiveListRefreshes_, 1);
    // The give-up's stamp counts as today's run; without it the cleared counter would let the task
    // begin a new round here.
    PassAt(OnMonday(QTime(3, 0, 30)));

    const QString start = QStringLiteral("archive %1").arg(id);
    EXPECT_EQ(launcher_->starts, (QStringList{start, start}));
    EXPECT_EQ(ArchiveTryUsed(id), 0);
    EXPECT_EQ(archiveListRefreshes_, 1);
}

TEST_F(DispatcherTest, OnePassLooksAtEntriesGroupActionsAndArchiveTasks)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    const int entry = AddEntry(DailyEntry(exchange, QTime(3, 0)));
    GroupAction g;
    g.name = QStringLiteral("Обмен с филиалами");
    g.Auto = true;
    g.type = 7;
    g.time = TMoment::FromTime(QTime(3, 0));
    const int group = AddGroupAction(g);
    const int task = AddArchiveTask(ScheduledTask());

    PassAt(OnMonday(QTime(3, 0, 5)));

    // The list is compared in order: entries first, then group actions, then archive tasks, though
    // all three fell due at 03:00.
    EXPECT_EQ(launcher_->starts, (QStringList{QStringLiteral("receive %1/%2").arg(exchange).arg(entry),
                                              QStringLiteral("group %1").arg(group),
                                              QStringLiteral("archive %1").arg(task)}));
}

} // namespace
