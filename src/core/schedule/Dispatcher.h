#pragma once

#include "storage/Moment.h"

#include <QDateTime>
#include <QString>
#include <functional>

class TSettingsDatabase;
class TJobLauncher;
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

// What the try counter of a due entry or archive task says.
enum class TAttempt { Start, GiveUp, Skip };
TAttempt EntryAttempt(int tryCount, int tryUsed);
TAttempt ArchiveAttempt(int tryCount, int tryUsed);

bool IsGroupActionDue(const GroupAction& action, const TPassTime& time);
bool IsArchiveTaskDue(const ArchiveTask& task, const TPassTime& time);

// One pass of the scheduler: starts, through the launcher, the job of every
// schedule entry, group action and archive task that is due now, and gives up
// on those whose attempts are spent. A database error ends the pass and is
// thrown (TStorageError); rows after it wait for the next pass.
// archiveListChanged is called when a give-up changed an archive task.
void RunDispatcherPass(TSettingsDatabase& db, TJobLauncher& launcher, const std::function<void()>& archiveListChanged);
