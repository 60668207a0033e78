#pragma once

#include "core/schedule/RunnerThread.h"

class TJobLauncher;

// The same job for every exchange in turn, ordered by name, whether its
// schedule is on or not: mode 0 receive, 1 send, 2 the chained run (which
// then always sends). Each job is waited for at most five minutes; one that
// runs longer is left running and the next is started beside it.
class TAllThread : public TRunnerThread {
    Q_OBJECT
public:
    static constexpr quint64 kJobWaitLimitMs = 300000;

    TAllThread(TJobHost& host, TJobLauncher& launcher, int mode, bool closeAfter);

    int Mode() const { return mode_; }

private:
    void run() override;
    void RunEveryExchange();
    // Starts the job of the mode and gives the run list that shows it running.
    TRunKind StartJob(int exchangeId);

    const int mode_;
    const bool closeAfter_;
};
