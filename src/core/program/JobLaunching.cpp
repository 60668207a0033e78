// TAppCore as the launcher of the program's jobs: the messages, the buttons,
// the scheduler and the runners all start them here. Callable from any
// thread: a job created on a runner's thread moves itself to the main thread,
// whose event loop deletes it when it ends. Every thread is counted until it
// has gone, so that the program never ends beneath a running job.

#include "core/program/TAppCore.h"

#include "core/archive/AllArcThread.h"
#include "core/archive/ArcThread.h"
#include "core/engine/jobs/RecThread.h"
#include "core/engine/jobs/SendThread.h"
#include "core/groups/GDThread.h"
#include "core/schedule/AllThread.h"
#include "core/schedule/AutoThread.h"

void TAppCore::StartReceive(int exchangeId, int scheduleEntryId, bool mergedRun, bool closeAfter)
{
    Launch([&]() -> QThread* {
        return new TRecThread(*this, exchangeId, scheduleEntryId, mergedRun, closeAfter);
    });
}

void TAppCore::StartSend(int exchangeId, int scheduleEntryId, bool onlyReceivedCodes, bool mergedRun,
                         bool closeAfter)
{
    Launch([&]() -> QThread* {
        return new TSendThread(*this, exchangeId, scheduleEntryId, onlyReceivedCodes, mergedRun, closeAfter);
    });
}

void TAppCore::StartReceiveThenSend(int exchangeId, int scheduleEntryId, bool sendOnlyIfReceived, bool mergedRun,
                                    bool closeAfter)
{
    Launch([&]() -> QThread* {
        return new TAutoThread(*this, *this, exchangeId, scheduleEntryId, sendOnlyIfReceived, mergedRun, closeAfter);
    });
}

void TAppCore::StartAllExchanges(int mode, bool closeAfter)
{
    Launch([&]() -> QThread* { return new TAllThread(*this, *this, mode, closeAfter); });
}

void TAppCore::StartArchive(int archiveTaskId)
{
    Launch([&]() -> QThread* { return new TArcThread(*this, archiveTaskId); });
}

void TAppCore::StartAllArchives()
{
    Launch([&]() -> QThread* { return new TAllArcThread(*this, *this); });
}

void TAppCore::StartGroupAction(int groupActionId)
{
    Launch([&]() -> QThread* { return new TGDThread(*this, *this, groupActionId); });
}
