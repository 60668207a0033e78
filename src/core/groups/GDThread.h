#pragma once

#include "core/schedule/RunnerThread.h"
#include "core/storage/Moment.h"

#include <QList>
#include <QString>

class TJobLauncher;
class TRunLists;
class TQuery;
class TSettingsDatabase;

// The runner of one group action. It runs the jobs of the conditions again
// and again, a pass every Period1 seconds, until each of them has succeeded
// during this run or Period2 minutes have passed, then the job of every
// action once. Success is judged by the exchange's own run stamp moving
// forward while the job ran. It starts one job at a time, as a manual start
// would, and waits for it at most five minutes.
class TGDThread : public TRunnerThread {
    Q_OBJECT
public:
    static constexpr quint64 kJobWaitLimitMs = 300000;

    TGDThread(TJobHost& host, TJobLauncher& launcher, int groupActionId);

    int GroupActionId() const { return groupActionId_; }

    // Any thread. The runner ends at its next wait and starts no further
    // job; the jobs it started run on. The stop is the end of the run for the
    // scheduler: LastDo becomes now at once, or the group action would be due
    // again at the next pass. A failed write throws TStorageError.
    void Stop();

private:
    // One condition or action as the runner needs it.
    struct TItem {
        int id = 0;
        int exchangeId = 0;
        int type = 0;
        bool writeIfRead = false;
    };

    enum class TConditions { Done, TimedOut, Stopped };

    void run() override;
    // False when stopped.
    bool RunGroupAction();
    TConditions RunConditionPhase(const TMoment& start, qint64 period1Ms, quint64 period2Ms);
    static QList<TItem> ReadItems(TQuery& q);
    bool RunItems(const QList<TItem>& items);
    bool RunItem(const TItem& item);
    // The line of a stop; false.
    bool Stopped();
    QString FailureTitle() const;
    QString FailureSummary() const;
    void Unregister();

    const int groupActionId_;
    QString name_;
};

// "Остановить": takes the group action off the run lists and tells its
// runner to stop. Main thread only; a failed LastDo write throws
// TStorageError after the lists are clean.
void StopGroupAction(TRunLists& lists, int groupActionId);

// One date-time column of one `bases` row; a missing row or an empty value
// reads as day 0.
TMoment ExchangeTime(TSettingsDatabase& db, int exchangeId, const QString& column);
