/*
 * Combines two atomic flags for the whole process, one set by aboutToQuit and one on request.
 * StartedProgramsMustStop is true for either; the reset clears only the second, so quitting stays
 * final.
 */
#include "platform/Quitting.h"

#include <QCoreApplication>
#include <atomic>

namespace {

std::atomic<bool> quitting{false};
std::atomic<bool> stopPrograms{false};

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

void ResetStartedProgramsStop()
{
    stopPrograms = false;
}
