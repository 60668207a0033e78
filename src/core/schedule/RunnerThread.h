#pragma once

#include "core/engine/jobs/JobHost.h"
#include "core/engine/jobs/RunLists.h"

#include <QString>
#include <QThread>
#include <atomic>

class TJobLauncher;

// The frame of the threads that do no exchange work of their own but start
// other jobs through the launcher and wait for them: the chained run, the
// all-exchange run and the group action runner. Like every job it is created
// suspended, runs at the lowest priority, and deletes itself when it has
// ended. It sees the run lists only through calls on the main thread, and all
// its waits go through the clock, so that tests run it in virtual time.
class TRunnerThread : public QThread {
    Q_OBJECT
public:
    ~TRunnerThread() override;

protected:
    TRunnerThread(TJobHost& host, TJobLauncher& launcher);

    TJobHost& Host() { return host_; }
    TJobLauncher& Launcher() { return launcher_; }

    template <class Call>
    auto OnMainThread(Call&& call)
    {
        return ::OnMainThread(host_.MainThreadObject(), std::forward<Call>(call));
    }

    void SetLowestPriority();

    // Whether the run list of kind holds id, asked on the main thread.
    bool IsListed(TRunKind kind, int id);

    // The wait after starting a job: a pause of 500 ms (slept in steps of
    // pauseStepMs), so that the job has registered, then a poll every 100 ms
    // while the list of kind holds id.
    // With limitMs above 0 the poll gives up once more than limitMs have
    // passed since the pause; the job may then still run. Gives false when a
    // stop was asked for.
    bool WaitForJob(TRunKind kind, int id, quint64 limitMs = 0, int pauseStepMs = 100);

    // Sleeps ms in steps of at most stepMs; false as soon as a stop was asked for.
    bool Pause(qint64 ms, int stepMs = 100);

    // Asked for from any thread; the runner ends at its next wait. The
    // program's ending asks it of every runner once its wait has run out.
    void RequestStop() { stopRequested_ = true; }
    bool StopRequested() const { return stopRequested_ || StartedProgramsMustStop(); }

    // One history line "HH:mm:ss[title] - text". Never throws.
    void WriteLine(const QString& title, const QString& text, bool isError = false);

    // An error that ended the runner: the exception's own text, then the line
    // saying what was cut short, both as error lines "HH:mm:ss[title] - text".
    // Never throws.
    void ReportFailure(const QString& title, const QString& exceptionText, const QString& summary);

private:
    TJobHost& host_;
    TJobLauncher& launcher_;
    std::atomic<bool> stopRequested_{false};
};
