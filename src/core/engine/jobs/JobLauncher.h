#pragma once

// Starts the program's jobs. Each call creates the job thread suspended and
// starts it at once; nobody keeps a reference, and the job's own busy test
// decides whether it runs. The application core implements it for the real
// program; the scheduler and the runners are given it, so that their tests
// can see what they start.
class TJobLauncher {
public:
    virtual ~TJobLauncher() = default;

    virtual void StartReceive(int exchangeId, int scheduleEntryId, bool mergedRun, bool closeAfter) = 0;
    virtual void StartSend(int exchangeId, int scheduleEntryId, bool onlyReceivedCodes, bool mergedRun,
                           bool closeAfter) = 0;
    virtual void StartReceiveThenSend(int exchangeId, int scheduleEntryId, bool sendOnlyIfReceived,
                                      bool mergedRun, bool closeAfter) = 0;
    // mode 0 receive, 1 send, 2 receive then send, for every exchange in turn.
    virtual void StartAllExchanges(int mode, bool closeAfter) = 0;
    virtual void StartArchive(int archiveTaskId) = 0;
    virtual void StartAllArchives() = 0;
    virtual void StartGroupAction(int groupActionId) = 0;
};
