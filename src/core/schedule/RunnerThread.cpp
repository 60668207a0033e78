/*
 * Gives runner threads their waiting, stopping and reporting. WaitForJob combines Pause, which
 * notices a stop request between short sleeps, with IsListed, which asks the main thread whether a
 * job is still registered. History lines also go through the main thread, so it must be processing
 * calls while a runner works.
 */
#include "core/schedule/RunnerThread.h"

#include "core/engine/history/History.h"
#include "platform/Clock.h"
#include "platform/ThreadEnd.h"

#include <QCoreApplication>
#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int LowestNice = 19;
constexpr int StartPauseMs = 500;
constexpr int PollMs = 100;

} // namespace

TRunnerThread::TRunnerThread(TJobHost& host, TJobLauncher& launcher) : host_(host), launcher_(launcher)
{
    // Runners are created on other runners' threads too, which have no event
    // loop; the deletion at the end must be handled by the main thread's.
    moveToThread(QCoreApplication::instance()->thread());
    DeleteWhenFinished(this);
}

TRunnerThread::~TRunnerThread() = default;

// Must be called on the runner's own thread: gettid names the calling thread, and on Linux the
// nice value belongs to a single thread.
void TRunnerThread::SetLowestPriority()
{
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), LowestNice);
    setPriority(QThread::IdlePriority);
}

bool TRunnerThread::IsListed(TRunKind kind, int id)
{
    return OnMainThread([&] { return host_.RunLists().Holds(kind, id); });
}

bool TRunnerThread::Pause(qint64 ms, int stepMs)
{
    // A pause of 250 ms in steps of 100 sleeps 100, 100 and 50. stepMs must be above 0, or ms
    // would never shrink.
    while (ms > 0) {
        if (StopRequested())
            return false;
        const int step = int(std::min<qint64>(ms, stepMs));
        Clock().Sleep(step);
        ms -= step;
    }
    return !StopRequested();
}

bool TRunnerThread::WaitForJob(TRunKind kind, int id, quint64 limitMs, int pauseStepMs)
{
    if (!Pause(StartPauseMs, pauseStepMs))
        return false;
    const quint64 waitStart = Clock().TickCount();
    while (IsListed(kind, id)) {
        if (limitMs > 0 && Clock().TickCount() - waitStart > limitMs)
            break;
        if (!Pause(PollMs))
            return false;
    }
    // Reached both when the job has left the list and when the limit has run out, so true does not
    // prove that the job has ended.
    return !StopRequested();
}

void TRunnerThread::WriteLine(const QString& title, const QString& text, bool isError)
{
    const QString line = Clock().Now().toString(QStringLiteral("HH:mm:ss")) + u'[' + title + QStringLiteral("] - ") + text;
    OnMainThread([&] { host_.History().ShowJobLine(line, isError, QString(), QString()); });
}

void TRunnerThread::ReportFailure(const QString& title, const QString& exceptionText, const QString& summary)
{
    if (!exceptionText.isEmpty())
        WriteLine(title, exceptionText, true);
    WriteLine(title, summary, true);
}
