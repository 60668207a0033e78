#pragma once

#include "TestSupport.h"
#include "VirtualClock.h"
#include "core/engine/jobs/JobLauncher.h"
#include "core/engine/jobs/RunLists.h"
#include "core/schedule/Dispatcher.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/GroupAction.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/ScheduleEntry.h"
#include "core/storage/SettingsDatabase.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>

// Records what the scheduler starts, one line per job ("receive 1/2",
// "send 1/2", "chain 1/2 wir=1 merge=0", "group 3", "archive 4"), and can play
// what an exchange job started by a schedule entry does to the database.
class TRecordingLauncher final : public TJobLauncher {
public:
    enum class TOutcome { Running, Succeeds, Fails };

    explicit TRecordingLauncher(TSettingsDatabase& db) : db_(db) {}

    void StartReceive(int exchangeId, int scheduleEntryId, bool mergedRun, bool closeAfter) override;
    void StartSend(int exchangeId, int scheduleEntryId, bool onlyReceivedCodes, bool mergedRun,
                   bool closeAfter) override;
    void StartReceiveThenSend(int exchangeId, int scheduleEntryId, bool sendOnlyIfReceived, bool mergedRun,
                              bool closeAfter) override;
    void StartAllExchanges(int mode, bool closeAfter) override;
    void StartArchive(int archiveTaskId) override;
    void StartAllArchives() override;
    void StartGroupAction(int groupActionId) override;

    QStringList starts;
    TOutcome outcome = TOutcome::Running;
    // Called at every start, after it is recorded.
    std::function<void()> onStart;

private:
    void Play(int exchangeId, int scheduleEntryId, const QString& stampColumn);

    TSettingsDatabase& db_;
};

// Monday 4 May 2026: weekday number 0.
inline const QDate kMonday(2026, 5, 4);

inline QDateTime OnMonday(const QTime& time)
{
    return QDateTime(kMonday, time);
}

// A fresh settings database in a sandbox, a virtual clock, a launcher, and
// the run lists and settings the dispatcher sees (BlockMultiTask off, so that
// every due job starts; the tests of one job at a time switch it on).
class DispatcherTest : public testsupport::SandboxTest {
protected:
    void SetUp() override;

    int AddExchange(const QString& name, int autoExchange = 1);
    int AddEntry(const ScheduleEntry& entry);
    int AddGroupAction(const GroupAction& action);
    int AddArchiveTask(const ArchiveTask& task);

    // An entry of kind 0..7 at the given time of day.
    static ScheduleEntry DailyEntry(int exchangeId, const QTime& time, int day = 7, int type = 0);
    // An every-N-minutes entry with the window switched off.
    static ScheduleEntry EveryEntry(int exchangeId, int interval, int type = 0);

    void SetStamp(int exchangeId, const QString& column, const QDateTime& moment);
    QDateTime Stamp(int exchangeId, const QString& column);
    int TryUsed(int entryId);
    int ArchiveTryUsed(int taskId);
    QDateTime LastArc(int taskId);

    // One pass at the clock's time, or at the given moment.
    void Pass();
    void PassAt(const QDateTime& moment);
    // Passes every `step` seconds from `from` to `to` (both included); the
    // moments of the passes that started something.
    QList<QDateTime> PassesThatStart(const QDateTime& from, const QDateTime& to, int step);

    TScopedVirtualClock clock_{OnMonday(QTime(0, 0))};
    std::unique_ptr<TSettingsDatabase> db_;
    std::unique_ptr<TRecordingLauncher> launcher_;
    TProgramSettings settings_;
    TRunLists lists_;
    std::unique_ptr<TDispatcher> dispatcher_;
    int archiveListRefreshes_ = 0;
};
