#pragma once

#include "core/schedule/RunnerThread.h"

class TJobLauncher;

// The chained run ("Загрузка->Выгрузка") of one exchange: a receive, then a
// send unless the exchange has one peer, the entry asks to send only after a
// receive, and nothing was received. It counts one try on its schedule entry
// per start and clears the counter only when the whole chain succeeded; the
// inner jobs are started without an entry so that they leave it alone.
class TAutoThread : public TRunnerThread {
    Q_OBJECT
public:
    TAutoThread(TJobHost& host, TJobLauncher& launcher, int exchangeId, int scheduleEntryId,
                bool sendOnlyIfReceived, bool mergedRun, bool closeAfter);

    int ExchangeId() const { return exchangeId_; }

private:
    void run() override;
    void RunChain();
    bool ReceiveStep();
    void SendStep();

    const int exchangeId_;
    const int scheduleEntryId_;
    const bool sendOnlyIfReceived_;
    const bool mergedRun_;
    const bool closeAfter_;
};
