#pragma once

// The host the runner tests and the group action tests run their threads on.

#include "RecordingJobHost.h"
#include "TestSupport.h"
#include "VirtualClock.h"
#include "core/engine/jobs/JobLauncher.h"
#include "core/engine/jobs/RunLists.h"
#include "core/schedule/AutoThread.h"
#include "core/storage/ExchangeSettings.h"
#include "platform/Clock.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

// A job the test host plays in place of a real receive or send: it passes
// the real busy test, stays in its run list for durationMs of clock time, and
// then, when it succeeds, moves its exchange's run stamp to that moment.
struct TPlayedJob {
    qint64 durationMs = 0;
    bool succeeds = true;
};

// One start the runner asked the launcher for, with the clock's tick count.
struct TStart {
    QString what;   // "receive 3 entry=-1 merge=0 close=0", "send 3 ...", "chain 3 ...", "group 2", ...
    quint64 tick = 0;
};

// The shared state as the runners see it (the recording host). As launcher
// it plays receives and sends (TPlayedJob, from play) and runs chained runs
// as real TAutoThread objects over the same played jobs.
class TRunnerTestHost : public testsupport::TRecordingJobHost, public TJobLauncher {
public:
    using TScript = std::function<TPlayedJob(const QString& kind, int exchangeId)>;

    explicit TRunnerTestHost(const QString& folder) : TRecordingJobHost(folder) {}

    // The played jobs that are due end whenever the lists are looked at.
    TRunLists& RunLists() override
    {
        EndDueJobs();
        return TRecordingJobHost::RunLists();
    }

    // TJobLauncher, called on the runners' threads.
    void StartReceive(int exchangeId, int scheduleEntryId, bool mergedRun, bool closeAfter) override
    {
        Record(QStringLiteral("receive %1 entry=%2 merge=%3 close=%4")
                   .arg(exchangeId).arg(scheduleEntryId).arg(mergedRun).arg(closeAfter));
        Play(TRunKind::Rec, exchangeId, QStringLiteral("LastDoRead"));
    }
    void StartSend(int exchangeId, int scheduleEntryId, bool onlyReceivedCodes, bool mergedRun,
                   bool closeAfter) override
    {
        Record(QStringLiteral("send %1 entry=%2 only=%3 merge=%4 close=%5")
                   .arg(exchangeId).arg(scheduleEntryId).arg(onlyReceivedCodes).arg(mergedRun).arg(closeAfter));
        Play(TRunKind::Send, exchangeId, QStringLiteral("LastDoWrite"));
    }
    void StartReceiveThenSend(int exchangeId, int scheduleEntryId, bool sendOnlyIfReceived, bool mergedRun,
                              bool closeAfter) override
    {
        Record(QStringLiteral("chain %1 entry=%2 wir=%3 merge=%4 close=%5")
                   .arg(exchangeId).arg(scheduleEntryId).arg(sendOnlyIfReceived).arg(mergedRun).arg(closeAfter));
        auto* chain = new TAutoThread(*this, *this, exchangeId, scheduleEntryId, sendOnlyIfReceived, mergedRun,
                                      closeAfter);
        // Read on the main thread only, where the chain is deleted once it ends.
        const QPointer<QThread> alive(chain);
        Track(chain);
        chain->start();
        // A pause on the virtual clock takes no real time: the chain is let
        // pass its busy test first, as the caller's 500 ms let it in real time.
        while (!::OnMainThread(this, [&] { return alive.isNull() || lists.AutoRunList.contains(exchangeId); }))
            QThread::msleep(1);
    }
    void StartAllExchanges(int mode, bool closeAfter) override
    {
        Record(QStringLiteral("all %1 close=%2").arg(mode).arg(closeAfter));
    }
    void StartArchive(int archiveTaskId) override { Record(QStringLiteral("archive %1").arg(archiveTaskId)); }
    void StartAllArchives() override { Record(QStringLiteral("all archives")); }
    void StartGroupAction(int groupActionId) override { Record(QStringLiteral("group %1").arg(groupActionId)); }

    // Starts the runner and runs the main thread's event loop until it and
    // every chained run it caused have ended and deleted themselves. False
    // after a minute of real time.
    bool RunToEnd(QThread* runner)
    {
        Track(runner);
        runner->start();
        return WaitForThreads(60000);
    }

    bool WaitForThreads(int timeoutMs)
    {
        return testsupport::RunEventsUntil(
            [&] {
                QMutexLocker lock(&mutex_);
                for (const QPointer<QThread>& thread : threads_)
                    if (thread)
                        return false;
                return true;
            },
            timeoutMs, 5);
    }

    QList<TStart> Starts()
    {
        QMutexLocker lock(&mutex_);
        return starts_;
    }
    QStringList StartNames()
    {
        QStringList names;
        for (const TStart& s : Starts())
            names << s.what;
        return names;
    }
    // What each played job does; by default it succeeds at once.
    TScript play = [](const QString&, int) { return TPlayedJob(); };
    // Called on the main thread right after a job has been registered.
    std::function<void(const QString& kind, int exchangeId)> onJobStarted;

private:
    struct TRunningJob {
        TRunKind kind;
        int exchangeId;
        quint64 endTick;
        bool succeeds;
        QString stampColumn;
    };

    void Record(const QString& what)
    {
        QMutexLocker lock(&mutex_);
        starts_ << TStart{what, Clock().TickCount()};
    }

    void Track(QThread* thread)
    {
        QMutexLocker lock(&mutex_);
        threads_ << thread;
    }

    void Play(TRunKind kind, int exchangeId, const QString& stampColumn)
    {
        const QString kindName = kind == TRunKind::Rec ? QStringLiteral("receive") : QStringLiteral("send");
        const TPlayedJob job = play(kindName, exchangeId);
        ::OnMainThread(this, [&] {
            if (!RunLists().TryRegister(kind, exchangeId, settings.BlockMultiTask()))
                return;
            running_ << TRunningJob{kind, exchangeId, Clock().TickCount() + quint64(job.durationMs), job.succeeds,
                                    stampColumn};
            if (onJobStarted)
                onJobStarted(kindName, exchangeId);
        });
    }

    void EndDueJobs()
    {
        const quint64 now = Clock().TickCount();
        for (qsizetype i = 0; i < running_.size();) {
            const TRunningJob job = running_[i];
            if (job.endTick > now) {
                ++i;
                continue;
            }
            running_.removeAt(i);
            if (job.succeeds)
                WriteExchangeStamp(database, job.exchangeId, job.stampColumn, TMoment::FromDateTime(Clock().Now()));
            lists.Unregister(job.kind, job.exchangeId);
        }
    }

    QMutex mutex_;
    QList<TStart> starts_;
    QList<QPointer<QThread>> threads_;
    QList<TRunningJob> running_;   // main thread only
};

// A sandbox, a virtual clock and the host.
class RunnerTest : public testsupport::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The runners and the jobs they wait for poll each other on this
        // clock; a 500th of each wait in real time (0.6 s for five minutes)
        // keeps a busy machine from letting a five-minute limit pass before
        // the job it waits for was even scheduled.
        clock_->SetRealTimeShare(500);
        host_ = std::make_unique<TRunnerTestHost>(Path());
    }

    TScopedVirtualClock clock_;
    std::unique_ptr<TRunnerTestHost> host_;
};
