#pragma once

#include "core/storage/Moment.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <functional>
#include <vector>

class TSettingsDatabase;
class TJobLauncher;
class TProgramSettings;
class TRunLists;
struct ScheduleEntry;
struct GroupAction;
struct ArchiveTask;

// The clock reading one pass works with, taken once so that every row of the
// pass is judged against the same moment.
struct TPassTime {
    TMoment moment;        // now, as the database stores moments
    qint64 timeOfDayMs = 0;
    int weekday = 0;       // Monday 0 .. Sunday 6
    int dayOfMonth = 1;
    double today = 0;      // today's whole days since 30.12.1899
    QString weekdayMark;   // "d1" (Monday) .. "d7" (Sunday), as in weekday masks

    static TPassTime At(const QDateTime& now);
    // Today at the given time of day, as a stored moment.
    TMoment TodayAt(qint64 timeOfDayMs) const;
};

// The time of day of a stored moment, in whole milliseconds. Comparing times
// of day this way keeps 08:00:00 from reading as a hair earlier than 08:00.
qint64 TimeOfDayMs(const TMoment& moment);

// The `bases` column that holds the last successful run of a job kind:
// 0 receive "LastDoRead", 1 send "LastDoWrite", anything else "LastDo".
QString LastRunColumn(int jobType);

// Whether the timing of a schedule entry makes it due now, given the last
// successful run of its kind. Attempts are counted apart (EntryAttempt).
bool IsEntryDue(const ScheduleEntry& entry, const TMoment& lastRun, const TPassTime& time);
// Since when a due entry has been due: today's time of a daily entry; for an
// every-N-minutes entry the last run plus the interval, not before today's
// window opened.
TMoment EntryDueSince(const ScheduleEntry& entry, const TMoment& lastRun, const TPassTime& time);

// What the try counter of a due entry or archive task says.
enum class TAttempt { Start, GiveUp, Skip };
TAttempt EntryAttempt(int tryCount, int tryUsed);
TAttempt ArchiveAttempt(int tryCount, int tryUsed);

bool IsGroupActionDue(const GroupAction& action, const TPassTime& time);
bool IsArchiveTaskDue(const ArchiveTask& task, const TPassTime& time);

// The scheduler. A pass starts, through the launcher, the job of every
// schedule entry, group action and archive task that is due now, and gives up
// on those whose attempts are spent.
//
// With the program setting BlockMultiTask on, only one receive, send, chained
// run or archive job runs at a time, so starting every due job at once would
// only let the first one through, in name order, pass after pass: the
// dispatcher then starts one of them, and only while none of these jobs runs,
// the one that has waited longest (since it fell due, or since the
// dispatcher last started it, when that was later; an every-N-minutes entry
// an interval after that start), so that every due entry has its turn. The others stay due and count no try. The application calls
// a pass also when a job has ended, so that the next one starts at once.
class TDispatcher {
public:
    // Without run lists and settings every due job is started, and the jobs'
    // own busy tests decide, as with BlockMultiTask off.
    TDispatcher(TSettingsDatabase& db, TJobLauncher& launcher, std::function<void()> archiveListChanged,
                const TRunLists* runLists = nullptr, const TProgramSettings* settings = nullptr);

    // One pass at the clock's time. A database error ends the pass and is
    // thrown (TStorageError); rows after it wait for the next pass.
    // archiveListChanged is called when a give-up changed an archive task.
    void RunPass();

    // Whether only one exchange or archive job is started at a time.
    bool OneJobAtATime() const;

private:
    struct TWaitingJob;

    bool ExchangeJobRunning() const;
    void StartLongestWaiting(const TPassTime& time, std::vector<TWaitingJob>& waiting);

    TSettingsDatabase& db_;
    TJobLauncher& launcher_;
    std::function<void()> archiveListChanged_;
    const TRunLists* runLists_;
    const TProgramSettings* settings_;
    // From when each waiting entry or task counts as waiting again after this
    // dispatcher started it, so that a failing one goes to the back of the
    // queue instead of taking every turn.
    QHash<int, TMoment> entryStarts_;
    QHash<int, TMoment> archiveStarts_;
};

// One pass of a dispatcher that keeps nothing between passes and starts
// every due job (see TDispatcher).
void RunDispatcherPass(TSettingsDatabase& db, TJobLauncher& launcher, const std::function<void()>& archiveListChanged);
