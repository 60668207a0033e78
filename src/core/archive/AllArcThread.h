#pragma once

#include <QList>
#include <QThread>

class TJobHost;
class TJobLauncher;
class TSettingsDatabase;

// The ids of every archive task, in the order of their names.
QList<int> ArchiveTaskIdsByName(TSettingsDatabase& db);

// Runs the archive job of every archive task in name order, one after
// another: starts it through the launcher, pauses 500 ms so that it can
// register, then waits while its id is in ArcRunList, at most five minutes; a
// job that takes longer is left running and the next one is started. All
// waits are on the clock. Created suspended, started by its creator at once;
// deletes itself when it has ended.
class TAllArcThread : public QThread {
    Q_OBJECT
public:
    TAllArcThread(TJobHost& host, TJobLauncher& launcher);
    ~TAllArcThread() override;

    static constexpr int kStartPauseMs = 500;
    static constexpr int kStartPauseStepMs = 50;
    static constexpr int kPollMs = 100;
    static constexpr quint64 kJobWaitLimitMs = 300000;

private:
    void run() final;
    void WaitForArchiveJob(int taskId);
    bool ArchiveJobRuns(int taskId);
    void ReportError(const QString& message);

    TJobHost& host_;
    TJobLauncher& launcher_;
};
