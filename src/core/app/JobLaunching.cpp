// TAppCore as the launcher of the program's jobs: the messages, the buttons,
// the scheduler and the runners all start them here. Callable from any
// thread: a job created on a runner's thread moves itself to the main thread,
// whose event loop deletes it when it ends. Every thread is counted until it
// has gone, so that the program never ends beneath a running job.

#include "app/TAppCore.h"

#include "archive/AllArcThread.h"
#include "archive/ArcThread.h"
#include "engine/RecThread.h"
#include "engine/SendThread.h"
#include "groups/GDThread.h"
#include "schedule/AllThread.h"
#include "schedule/AutoThread.h"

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
