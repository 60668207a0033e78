/*
 * Decides which schedule entries, group actions and archive tasks are due and starts their jobs
 * through the launcher. RunPass takes one clock reading, handles the due entries, then the group
 * actions, then the archive tasks, and lets the try counters of entries and tasks choose between
 * starting and giving up. When one job at a time is allowed, due entries and tasks are gathered in
 * a list, and StartLongestWaiting picks a single one at the end of the pass. The timing rules are
 * free functions over a row, its last run and a TPassTime, and touch no database.
 */
#include "core/schedule/Dispatcher.h"

#include "core/engine/jobs/JobLauncher.h"
#include "core/engine/jobs/RunLists.h"
#include "core/schedule/SqliteStatement.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"
#include "platform/Clock.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kMsPerMinute = 60000;

bool IsY(const QString& flag)
{
    return flag == QLatin1String("y");
}

bool IsN(const QString& flag)
{
    return flag == QLatin1String("n");
}

// Rounded to the millisecond that moments are kept in, so that exactly the
// interval reads as the interval and not a hair more.
double MinutesSince(const TMoment& moment, const TPassTime& time)
{
    const double days = time.moment.Days() - moment.Days();
    // A last run at 08:00:00 and a pass at 08:10:30 differ by 630000 ms, which gives 10.5. A last
    // run later than the pass gives a negative number.
    return double(std::llround(days * double(kMsPerDay))) / double(kMsPerMinute);
}

// A daily due time T: due from T on, until a run has succeeded at or after today's T.
bool IsDueToday(qint64 dueTimeOfDayMs, const TMoment& lastRun, const TPassTime& time)
{
    // With T at 08:00 and a pass at 09:30, a last run at 07:59 today still leaves the job due,
    // while one at 08:00 exactly does not.
    return time.timeOfDayMs >= dueTimeOfDayMs && time.TodayAt(dueTimeOfDayMs) > lastRun;
}

// Two tests in a row: the window, if TimeBorder is on, must admit this moment, and more than
// Interval minutes must have passed since the last run. Both ends of the window are times of the
// same day, and both count as inside.
bool IsEveryNMinutesDue(const ScheduleEntry& entry, const TMoment& lastRun, const TPassTime& time)
{
    // The editor allows 1..10000; a smaller value cannot be timed and would
    // otherwise stop every pass at this row.
    if (entry.Interval < 1)
        return false;
    if (IsY(entry.TimeBorder)) {
        const qint64 from = TimeOfDayMs(entry.TimeBorderFrom);
        if (time.timeOfDayMs < from || time.timeOfDayMs > TimeOfDayMs(entry.TimeBorderTo))
            return false;
        if (!entry.DaysBorder.contains(time.weekdayMark))
            return false;
        if (IsY(entry.PrecTime)) {
            // Whole minutes since the window opened, so a full minute matches and not just its
            // first instant: from 08:00 with an interval of 15, 08:30:40 gives 30 and passes,
            // 08:31:00 gives 31 and does not.
            const qint64 minutesFromStart = (time.timeOfDayMs - from) / kMsPerMinute;
            if (minutesFromStart % entry.Interval != 0)
                return false;
        } else if (!IsN(entry.PrecTime)) {
            // A flag that is neither "y" nor "n" makes the entry not due, rather than being taken
            // for one of the two.
            return false;
        }
    } else if (!IsN(entry.TimeBorder)) {
        return false;
    }
    // Strictly more: with an interval of 10, a run at 08:00:00.000 makes the entry due from
    // 08:10:00.001, not at 08:10 itself.
    return MinutesSince(lastRun, time) > entry.Interval;
}

// Any Type other than 0 and 1 runs the receive and the send in a chain; WriteIfRead and MergeRC
// are passed on for that chain alone.
void StartEntryJob(TJobLauncher& launcher, int exchangeId, const ScheduleEntry& entry)
{
    switch (entry.Type) {
    case 0:
        launcher.StartReceive(exchangeId, entry.id, false, false);
        break;
    case 1:
        launcher.StartSend(exchangeId, entry.id, false, false, false);
        break;
    default:
        launcher.StartReceiveThenSend(exchangeId, entry.id, entry.WriteIfRead, IsY(entry.MergeRC), false);
        break;
    }
}

// The columns of the schedule statement, in its order.
enum TScheduleColumn {
    // The values serve as column indexes into the SELECT of DueScheduleEntries, so a column added
    // or moved there must change place here too.
    kExchangeId, kLastDo, kLastDoRead, kLastDoWrite, kDay, kTime, kType, kWriteIfRead, kInterval,
    kTryCount, kTryUsed, kEntryId, kTimeBorder, kTimeBorderFrom, kTimeBorderTo, kMergeRC, kDaysBorder, kPrecTime
};

// Must pair each job type with the same column as LastRunColumn: the due test reads the moment
// through this index, while a give-up names the column through that function.
int LastRunIndex(int jobType)
{
    return jobType == 0 ? kLastDoRead : jobType == 1 ? kLastDoWrite : kLastDo;
}

// Only what the timing rules look at: most rows of a pass are not due, and
// reading the rest of them would make up much of the pass.
ScheduleEntry ReadEntryTiming(const TSqliteStatement& q)
{
    // The ids, try counters and start options stay unread until ReadEntryStart, so an entry filled
    // only this far can be timed but not started.
    ScheduleEntry entry;
    entry.Day = q.Int(kDay);
    entry.Type = q.Int(kType);
    if (entry.Day == 8) {
        entry.Interval = q.Int(kInterval);
        entry.TimeBorder = q.Text(kTimeBorder);
        entry.TimeBorderFrom = q.Moment(kTimeBorderFrom);
        entry.TimeBorderTo = q.Moment(kTimeBorderTo);
        entry.DaysBorder = q.Text(kDaysBorder);
        entry.PrecTime = q.Text(kPrecTime);
    } else {
        entry.Time = q.Moment(kTime);
    }
    return entry;
}

// Completes a due entry from the row the statement stands on, so it must run before the next call
// of Next.
void ReadEntryStart(const TSqliteStatement& q, ScheduleEntry& entry)
{
    entry.Base_id = q.Int(kExchangeId);
    entry.id = q.Int(kEntryId);
    entry.try_count = q.Int(kTryCount);
    entry.try_used = q.Int(kTryUsed);
    entry.WriteIfRead = q.Bool(kWriteIfRead);
    entry.MergeRC = q.Text(kMergeRC);
}

struct TDueEntry {
    ScheduleEntry entry;
    TMoment dueSince;
};

// The entries due now, in the statement's order. Read whole before anything
// is written, as TQuery reads: a write while the read is still open fails
// when another thread has written meanwhile.
std::vector<TDueEntry> DueScheduleEntries(TSettingsDatabase& db, const TPassTime& time)
{
    // The weekday is settled here and not in IsEntryDue: a Day of 0 to 6 must equal today's
    // weekday, and anything above 6 passes every day. On a Monday (0), rows with Day 0, 7 and 8
    // come back and a row with Day 3 does not.
    TSqliteStatement q(
        db, QStringLiteral(
                "SELECT `Bases`.`id`, `Bases`.`LastDo`, `Bases`.`LastDoRead`, `Bases`.`LastDoWrite`, "
                "`sync_times`.`Day`, `sync_times`.`Time`, `sync_times`.`Type`, `sync_times`.`WriteIfRead`,  "
                "`sync_times`.`Interval`, `sync_times`.`try_count`, `sync_times`.`try_used`, "
                "`sync_times`.`id` AS `STID`,  `sync_times`.`TimeBorder`, `sync_times`.`TimeBorderFrom`, "
                "`sync_times`.`TimeBorderTo`, `sync_times`.`MergeRC`,  `sync_times`.`DaysBorder`, "
                "`sync_times`.`PrecTime`  FROM `Bases`, `sync_times`  WHERE `Bases`.`AutoExchange` = 1 AND "
                "`sync_times`.`base_id`=`Bases`.`id`  AND (`sync_times`.`Day`=%1 OR `sync_times`.`Day`>6)  "
                "ORDER BY `Bases`.`Name`;")
                .arg(time.weekday));
    std::vector<TDueEntry> due;
    while (q.Next()) {
        ScheduleEntry entry = ReadEntryTiming(q);
        const TMoment lastRun = q.Moment(LastRunIndex(entry.Type));
        if (!IsEntryDue(entry, lastRun, time))
            continue;
        ReadEntryStart(q, entry);
        // Worked out before the push, which moves entry away.
        const TMoment since = EntryDueSince(entry, lastRun, time);
        due.push_back({std::move(entry), since});
    }
    return due;
}

// Starts due actions at once, even when only one exchange or archive job may run at a time, and
// consults no try counter. The weekday is matched in the statement, as for schedule entries.
void DispatchGroupActions(TJobLauncher& launcher, const TPassTime& time, TQuery& q)
{
    q.Prepare(QStringLiteral("SELECT `name`, `id`, `LastDo`, `type`, `Time`, `Interval`  FROM `gd`  "
                             "WHERE `Auto` = :AU AND (`type`=%1 OR `type`>6)  ORDER BY `Name`;")
                  .arg(time.weekday));
    q.Bind(QStringLiteral("AU"), true);
    q.Exec();
    while (q.Next()) {
        GroupAction action;
        action.name = TextOf(q.Value(0));
        action.id = IntOf(q.Value(1));
        action.LastDo = TMoment::FromVariant(q.Value(2));
        action.type = IntOf(q.Value(3));
        action.time = TMoment::FromVariant(q.Value(4));
        action.Interval = IntOf(q.Value(5));
        if (IsGroupActionDue(action, time))
            launcher.StartGroupAction(action.id);
    }
}

struct TDueTask {
    int id = 0;
    int TryCount = 0;
    int TryUsed = 0;
    TMoment dueSince;
};

// The archive tasks due now, in the order of their names.
std::vector<TDueTask> DueArchiveTasks(const TPassTime& time, TQuery& q)
{
    // No day filter here: whether the weekday or the day of the month counts depends on AutoType,
    // so IsArchiveTaskDue checks it.
    q.Exec(QStringLiteral("SELECT * FROM `arcs` WHERE `ArcAuto`='a' ORDER BY `Name`;"));
    std::vector<TDueTask> due;
    while (q.Next()) {
        ArchiveTask task;
        task.id = IntOf(q.Value(QStringLiteral("id")));
        task.AutoType = TextOf(q.Value(QStringLiteral("AutoType")));
        task.AutoDay = IntOf(q.Value(QStringLiteral("AutoDay")));
        task.AutoDayTime = TMoment::FromVariant(q.Value(QStringLiteral("AutoDayTime")));
        task.AutoMonthDay = IntOf(q.Value(QStringLiteral("AutoMonthDay")));
        task.AutoMonthTime = TMoment::FromVariant(q.Value(QStringLiteral("AutoMonthTime")));
        task.TryCount = IntOf(q.Value(QStringLiteral("TryCount")));
        task.TryUsed = IntOf(q.Value(QStringLiteral("TryUsed")));
        task.LastArc = TMoment::FromVariant(q.Value(QStringLiteral("LastArc")));
        if (IsArchiveTaskDue(task, time)) {
            const bool daily = task.AutoType == QLatin1String("d");
            // The day has already been matched, so the due moment lies today, at whichever time
            // field AutoType selects.
            const TMoment since = time.TodayAt(TimeOfDayMs(daily ? task.AutoDayTime : task.AutoMonthTime));
            due.push_back({task.id, task.TryCount, task.TryUsed, since});
        }
    }
    return due;
}

void StartArchiveJob(TSettingsDatabase& db, TJobLauncher& launcher, const TDueTask& task)
{
    // Counted by the dispatcher, at each start: an archive job that finds its
    // task still being archived ends at once and counts nothing itself.
    WriteArchiveTaskTryUsed(db, task.id, task.TryUsed + 1);
    launcher.StartArchive(task.id);
}

// Keeps the starts of what still waits: whatever is no longer due has run
// or been given up, and starts afresh when it falls due again.
void KeepStartsOf(QHash<int, TMoment>& starts, const QSet<int>& waiting)
{
    starts.removeIf([&](const auto& start) { return !waiting.contains(start.key()); });
}

} // namespace

TPassTime TPassTime::At(const QDateTime& now)
{
    TPassTime time;
    const QDateTime local = now.toLocalTime();
    time.moment = TMoment::FromDateTime(local);
    time.timeOfDayMs = local.time().msecsSinceStartOfDay();
    // Qt counts Monday as 1 and Sunday as 7, while weekday starts at 0. The mark adds the 1 back:
    // a Wednesday gives weekday 2 and mark "d3".
    time.weekday = local.date().dayOfWeek() - 1;
    time.dayOfMonth = local.date().day();
    time.today = std::trunc(time.moment.Days());
    time.weekdayMark = QLatin1Char('d') + QString::number(time.weekday + 1);
    return time;
}

TMoment TPassTime::TodayAt(qint64 timeOfDayMs) const
{
    // 06:00 is 21600000 ms, a quarter of a day, so with today at 45000 the result is 45000.25.
    return TMoment(today + double(timeOfDayMs) / double(kMsPerDay));
}

qint64 TimeOfDayMs(const TMoment& moment)
{
    const double days = moment.Days();
    const double fraction = std::fabs(days - std::trunc(days));
    // A moment of 45000.75 gives 64800000, which is 18:00. A fraction so close to 1 that it rounds
    // to 86400000 wraps to 0, which keeps the result below a full day.
    return std::llround(fraction * double(kMsPerDay)) % kMsPerDay;
}

QString LastRunColumn(int jobType)
{
    switch (jobType) {
    case 0:
        return QStringLiteral("LastDoRead");
    case 1:
        return QStringLiteral("LastDoWrite");
    default:
        return QStringLiteral("LastDo");
    }
}

// Expects an entry whose Day already fits today, as the statement selects them. Apart from the
// value 8, Day is not looked at, so a row for another weekday would be judged by its time alone.
bool IsEntryDue(const ScheduleEntry& entry, const TMoment& lastRun, const TPassTime& time)
{
    if (entry.Day == 8)
        return IsEveryNMinutesDue(entry, lastRun, time);
    return IsDueToday(TimeOfDayMs(entry.Time), lastRun, time);
}

// A tryCount of 0 means no limit. With 3 allowed, 2 used starts and 3 used gives up. A negative
// tryCount skips once tryUsed has reached it: -1 with 0 used neither starts the entry nor gives it
// up.
TAttempt EntryAttempt(int tryCount, int tryUsed)
{
    if (tryCount == 0 || tryUsed < tryCount)
        return TAttempt::Start;
    return tryCount < 1 ? TAttempt::Skip : TAttempt::GiveUp;
}

// Differs from EntryAttempt for a negative limit: -1 with 0 used gives up here instead of
// skipping.
TAttempt ArchiveAttempt(int tryCount, int tryUsed)
{
    return tryCount != 0 && tryUsed >= tryCount ? TAttempt::GiveUp : TAttempt::Start;
}

bool IsGroupActionDue(const GroupAction& action, const TPassTime& time)
{
    if (action.type == 8)
        return MinutesSince(action.LastDo, time) > action.Interval;
    return IsDueToday(TimeOfDayMs(action.time), action.LastDo, time);
}

// AutoDay 7 stands for every day, 0 to 6 for one weekday. Any AutoType other than "d" goes by the
// day of the month, so a task set to 31 comes due only in months that have a 31st.
bool IsArchiveTaskDue(const ArchiveTask& task, const TPassTime& time)
{
    qint64 dueTime = 0;
    if (task.AutoType == QLatin1String("d")) {
        if (task.AutoDay != time.weekday && task.AutoDay != 7)
            return false;
        dueTime = TimeOfDayMs(task.AutoDayTime);
    } else {
        if (task.AutoMonthDay != time.dayOfMonth)
            return false;
        dueTime = TimeOfDayMs(task.AutoMonthTime);
    }
    return IsDueToday(dueTime, task.LastArc, time);
}

TMoment EntryDueSince(const ScheduleEntry& entry, const TMoment& lastRun, const TPassTime& time)
{
    if (entry.Day != 8)
        return time.TodayAt(TimeOfDayMs(entry.Time));
    // A last run at 07:50 with an interval of 30 gives 08:20. If the window opens at 09:00, the
    // later moment, 09:00, is returned, so the closed hours do not count as waiting.
    const TMoment afterInterval(lastRun.Days() + double(entry.Interval) * double(kMsPerMinute) / double(kMsPerDay));
    if (!IsY(entry.TimeBorder))
        return afterInterval;
    return std::max(afterInterval, time.TodayAt(TimeOfDayMs(entry.TimeBorderFrom)));
}

// A due entry or archive task that waits for its turn.
struct TDispatcher::TWaitingJob {
    TMoment since;
    // RunPass fills exactly one of entry and task, and StartLongestWaiting takes a missing entry
    // to mean that task is there.
    std::optional<TDueEntry> entry;
    std::optional<TDueTask> task;
};

TDispatcher::TDispatcher(TSettingsDatabase& db, TJobLauncher& launcher, std::function<void()> archiveListChanged,
                         const TRunLists* runLists, const TProgramSettings* settings)
    : db_(db),
      launcher_(launcher),
      archiveListChanged_(std::move(archiveListChanged)),
      runLists_(runLists),
      settings_(settings)
{
}

// ExchangeJobRunning uses runLists_ without a test of its own, which holds because RunPass takes
// the path to it only when this gave true.
bool TDispatcher::OneJobAtATime() const
{
    return runLists_ && settings_ && settings_->BlockMultiTask();
}

bool TDispatcher::ExchangeJobRunning() const
{
    // A chained run counts too: between its receive and its send the lists
    // of those are empty, and a job started then would make its send busy.
    for (const TRunKind kind : {TRunKind::Rec, TRunKind::Send, TRunKind::Arc, TRunKind::Auto})
        if (!runLists_->List(kind).isEmpty())
            return true;
    return false;
}

void TDispatcher::RunPass()
{
    const TPassTime time = TPassTime::At(Clock().Now());
    // Read once, so that a setting changed meanwhile cannot split the pass between starting jobs
    // at once and gathering them.
    const bool oneAtATime = OneJobAtATime();
    std::vector<TWaitingJob> waiting;

    for (TDueEntry& due : DueScheduleEntries(db_, time)) {
        const ScheduleEntry& entry = due.entry;
        switch (EntryAttempt(entry.try_count, entry.try_used)) {
        case TAttempt::Skip:
            break;
        case TAttempt::GiveUp:
            GiveUpScheduleEntry(db_, entry.id, entry.Base_id, LastRunColumn(entry.Type), time.moment);
            break;
        case TAttempt::Start:
            // The braces are evaluated left to right, so dueSince is read before due is moved into
            // the list. The reference entry points into due and must not be used after that.
            if (oneAtATime)
                waiting.push_back({due.dueSince, std::move(due), std::nullopt});
            else
                StartEntryJob(launcher_, entry.Base_id, entry);
            break;
        }
    }

    // One query object serves the group actions and then the archive tasks, which works because
    // each function reads its rows to the end before returning.
    TQuery q(db_);
    DispatchGroupActions(launcher_, time, q);

    for (const TDueTask& task : DueArchiveTasks(time, q)) {
        if (ArchiveAttempt(task.TryCount, task.TryUsed) == TAttempt::GiveUp) {
            WriteArchiveTaskDone(db_, task.id, time.moment);
            if (archiveListChanged_)
                archiveListChanged_();
        } else if (oneAtATime) {
            waiting.push_back({task.dueSince, std::nullopt, task});
        } else {
            StartArchiveJob(db_, launcher_, task);
        }
    }

    // Called even when nothing waits, because it also drops the recorded starts of what is no
    // longer due.
    if (oneAtATime)
        StartLongestWaiting(time, waiting);
}

// Each job's since is first moved up to this dispatcher's recorded start of it, if that is later,
// and then the earliest one wins. An entry due since 08:00 but last started at 08:20 therefore
// ranks behind one due since 08:10.
void TDispatcher::StartLongestWaiting(const TPassTime& time, std::vector<TWaitingJob>& waiting)
{
    QSet<int> entries;
    QSet<int> tasks;
    for (TWaitingJob& job : waiting) {
        if (job.entry) {
            entries.insert(job.entry->entry.id);
            job.since = std::max(job.since, entryStarts_.value(job.entry->entry.id));
        } else {
            tasks.insert(job.task->id);
            job.since = std::max(job.since, archiveStarts_.value(job.task->id));
        }
    }
    // Done before the early return, so that starts are forgotten also in passes that start
    // nothing.
    KeepStartsOf(entryStarts_, entries);
    KeepStartsOf(archiveStarts_, tasks);
    if (waiting.empty() || ExchangeJobRunning())
        return;
    // The first of equals: the statement's order decides among them.
    const TWaitingJob& next = *std::min_element(waiting.cbegin(), waiting.cend(),
                                                [](const TWaitingJob& a, const TWaitingJob& b) { return a.since < b.since; });
    if (next.entry) {
        // An every-N-minutes entry that fails stays due; counted from the
        // start plus its interval, it waits for its next turn as one that
        // succeeded, not ahead of them.
        const ScheduleEntry& entry = next.entry->entry;
        // Started at 08:00 with an interval of 10, the entry is recorded as 08:10, and a daily
        // entry due since 08:05 goes ahead of it. Other entries add 0 and count from the start
        // itself.
        const double interval = entry.Day == 8 ? double(entry.Interval) * double(kMsPerMinute) / double(kMsPerDay) : 0;
        entryStarts_.insert(entry.id, TMoment(time.moment.Days() + interval));
        StartEntryJob(launcher_, next.entry->entry.Base_id, next.entry->entry);
    } else {
        archiveStarts_.insert(next.task->id, time.moment);
        StartArchiveJob(db_, launcher_, *next.task);
    }
}

void RunDispatcherPass(TSettingsDatabase& db, TJobLauncher& launcher, const std::function<void()>& archiveListChanged)
{
    TDispatcher(db, launcher, archiveListChanged).RunPass();
}
