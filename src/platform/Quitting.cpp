#include "platform/Quitting.h"

#include <QCoreApplication>
#include <atomic>

namespace {

std::atomic<bool> quitting{false};
std::atomic<bool> stopPrograms{false};
std::atomic<bool> stopTransfers{false};

void WatchForQuit()
{
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { quitting = true; });
}
Q_COREAPP_STARTUP_FUNCTION(WatchForQuit)

} // namespace

bool ApplicationQuitting()
{
    return quitting || QCoreApplication::closingDown();
}

void StopStartedPrograms()
{
    stopPrograms = true;
}

bool StartedProgramsMustStop()
{
    return stopPrograms || ApplicationQuitting();
}

void StopNetworkTransfers()
{
    stopTransfers = true;
}

bool NetworkTransfersMustStop()
{
    return stopTransfers || StartedProgramsMustStop();
}

void ResetStartedProgramsStop()
{
    stopPrograms = false;
    stopTransfers = false;
}
