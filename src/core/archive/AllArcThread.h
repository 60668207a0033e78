#pragma once

#include "core/schedule/RunnerThread.h"

#include <QList>

class TSettingsDatabase;

// The ids of every archive task, in the order of their names.
QList<int> ArchiveTaskIdsByName(TSettingsDatabase& db);

// Runs the archive job of every archive task in name order, one after
// another: starts it through the launcher, pauses 500 ms in steps of 50 ms so
// that it can register, then waits while its id is in ArcRunList, at most
// five minutes; a job that takes longer is left running and the next one is
// started. An error of any kind ends the run with a history line; the
// program lives on.
class TAllArcThread : public TRunnerThread {
    Q_OBJECT
public:
    TAllArcThread(TJobHost& host, TJobLauncher& launcher);

    static constexpr int kStartPauseStepMs = 50;
    static constexpr quint64 kJobWaitLimitMs = 300000;

private:
    void run() final;
};
