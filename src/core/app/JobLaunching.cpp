// TAppCore as the launcher of the program's jobs: the messages, the buttons,
// the scheduler and the runners all start them here. Callable from any
// thread: a job created on a runner's thread moves itself to the main thread,
// whose event loop deletes it when it ends.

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
    (new TRecThread(*this, exchangeId, scheduleEntryId, mergedRun, closeAfter))->start();
}

void TAppCore::StartSend(int exchangeId, int scheduleEntryId, bool onlyReceivedCodes, bool mergedRun,
                         bool closeAfter)
{
    (new TSendThread(*this, exchangeId, scheduleEntryId, onlyReceivedCodes, mergedRun, closeAfter))->start();
}

void TAppCore::StartReceiveThenSend(int exchangeId, int scheduleEntryId, bool sendOnlyIfReceived, bool mergedRun,
                                    bool closeAfter)
{
    (new TAutoThread(*this, *this, exchangeId, scheduleEntryId, sendOnlyIfReceived, mergedRun, closeAfter))->start();
}

void TAppCore::StartAllExchanges(int mode, bool closeAfter)
{
    (new TAllThread(*this, *this, mode, closeAfter))->start();
}

void TAppCore::StartArchive(int archiveTaskId)
{
    (new TArcThread(*this, archiveTaskId))->start();
}

void TAppCore::StartAllArchives()
{
    (new TAllArcThread(*this, *this))->start();
}

void TAppCore::StartGroupAction(int groupActionId)
{
    (new TGDThread(*this, *this, groupActionId))->start();
}
