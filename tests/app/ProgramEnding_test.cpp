/*
 * Checks how the program winds down while work is still going on: TProgramEnding waits for job
 * threads and promised commands, and stops started programs by force when its time runs out or a
 * second stop comes. THeldJob threads play the jobs and end when the fixture's release_ is set or
 * StartedProgramsMustStop() turns true. That stop state outlives a single test, so TearDown()
 * resets it once the threads are done. The last test is separate and covers which work files are
 * deleted by age.
 */
#include "LineRecorder.h"
#include "ProgramHome.h"
#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "core/engine/history/History.h"
#include "core/program/ProgramEnding.h"
#include "core/program/TAppCore.h"
#include "core/program/TempFiles.h"
#include "platform/Quitting.h"
#include "platform/ThreadEnd.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <atomic>
#include <optional>
#include <utime.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// A job thread that works until it is let go or the started programs must stop.
class THeldJob : public QThread {
public:
    // Holds only a reference to the flag, so the flag must outlive the thread; TearDown()
    // therefore waits for the jobs before the fixture goes.
    explicit THeldJob(std::atomic<bool>& release) : release_(release)
    {
        DeleteWhenFinished(this);
    }

private:
    void run() override
    {
        // The flag is atomic because the test thread sets it while this thread polls it every 5
        // ms.
        while (!release_ && !StartedProgramsMustStop())
            QThread::msleep(5);
    }
    std::atomic<bool>& release_;
};

class ProgramEndingTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        programFolder_.emplace(Path("home"));
        core_ = std::make_unique<TAppCore>();
        QObject::connect(&core_->History(), &THistory::LineShown,
                         [this](const QString& line, bool isError) { lines_.Add({line, isError}); });
    }

    void TearDown() override
    {
        // Release comes first, or a job still held would keep Busy() above zero until the wait
        // gave up. Events are processed meanwhile so that whatever the finished threads queued for
        // this thread is delivered.
        release_ = true;
        WaitUntil([&] {
            QCoreApplication::processEvents();
            return core_->JobThreads().Busy() == 0;
        });
        ResetStartedProgramsStop();
        // Reset by hand, core before folder: members are destroyed in reverse order of
        // declaration, which would take programFolder_, lines_ and release_ away while the core
        // still existed.
        core_.reset();
        programFolder_.reset();
    }

    bool StartHeldJob(bool promised = false)
    {
        return core_->JobThreads().Start([this] { return new THeldJob(release_); }, promised);
    }

    bool FinishesWithin(TProgramEnding& ending, int ms)
    {
        // Handles this thread's events between checks; without that, its timers and queued signals
        // would stand still and the ending could not react to them.
        return WaitUntil([&] {
            QCoreApplication::processEvents();
            return ending.IsFinished();
        }, ms);
    }

    std::unique_ptr<TAppCore> core_;
    std::atomic<bool> release_{false};
    TLineRecorder lines_;
    std::optional<TScopedProgramFolder> programFolder_;
};

TEST_F(ProgramEndingTest, WithoutJobsTheEndingIsOverAtOnce)
{
    TProgramEnding ending(*core_);
    ending.Begin();
    EXPECT_TRUE(ending.IsFinished());
    EXPECT_TRUE(lines_.IsEmpty());
}

TEST_F(ProgramEndingTest, RunningJobsAreWaitedForAndNoNewOneStarts)
{
    ASSERT_TRUE(StartHeldJob());
    // The 60 s limit is far longer than the waits below, so the ending can finish in time only
    // because the jobs did. Two are held by then: the first one and the promised one.
    TProgramEnding ending(*core_, 60s, 1s);
    ending.Begin();
    EXPECT_FALSE(StartHeldJob()) << "the scheduler, a button or a runner that is not counted";
    EXPECT_TRUE(StartHeldJob(true)) << "a command already promised to its sender";
    EXPECT_FALSE(FinishesWithin(ending, 300));
    release_ = true;
    EXPECT_TRUE(FinishesWithin(ending, 10000));
    EXPECT_TRUE(ending.JobsEnded());
    EXPECT_FALSE(StartedProgramsMustStop()) << "nothing was stopped by force";
}

class ProgramEndingStopTest : public ProgramEndingTest, public ::testing::WithParamInterface<bool> {};

// false: the wait runs out; true: a second stop comes first.
TEST_P(ProgramEndingStopTest, TheBoundOrASecondStopStopsTheProgramsAndSaysSo)
{
    const bool secondStop = GetParam();
    ASSERT_TRUE(StartHeldJob());
    // release_ stays false, so the held job ends only through the forced stop. With false the 200
    // ms limit triggers it; with true the 60 s limit is out of reach and StopPrograms() must.
    TProgramEnding ending(*core_, secondStop ? 60s : 200ms, 10s);
    ending.Begin();
    if (secondStop)
        ending.StopPrograms();
    EXPECT_TRUE(FinishesWithin(ending, 10000));
    EXPECT_TRUE(ending.JobsEnded());
    EXPECT_TRUE(StartedProgramsMustStop());
    EXPECT_FALSE(StartHeldJob(true)) << "not even a promised command once programs are stopped";
    const QStringList stopped = lines_.Texts().filter("остановлены принудительно");
    // Exactly one line: the forced stop is reported once, not again while the ending goes on
    // waiting.
    ASSERT_EQ(stopped.size(), 1) << lines_.Dump();
    EXPECT_TRUE(stopped.first().contains("[Кворвандел] - Ошибка! ")) << stopped.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stops, ProgramEndingStopTest, ::testing::Bool());

TEST_F(ProgramEndingTest, ACommandTakenBeforeTheEndingIsWaitedFor)
{
    // No thread runs here; the promise alone holds the ending open until CommandHandled() settles
    // it.
    ASSERT_TRUE(core_->JobThreads().PromiseCommand());
    TProgramEnding ending(*core_, 60s, 1s);
    ending.Begin();
    EXPECT_FALSE(core_->JobThreads().PromiseCommand()) << "a command that comes now is refused";
    EXPECT_FALSE(FinishesWithin(ending, 200));
    core_->JobThreads().CommandHandled();
    EXPECT_TRUE(FinishesWithin(ending, 5000));
}

void SetModified(const QString& path, const QDateTime& when)
{
    const utimbuf times{when.toSecsSinceEpoch(), when.toSecsSinceEpoch()};
    // ASSERT_EQ needs a function returning void, and a failure leaves only this helper, not the
    // calling test.
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

class DeleteOldWorkFilesTest : public SandboxTest {};

TEST_F(DeleteOldWorkFilesTest, KeepsWhatARunningJobMayHaveWritten)
{
    const QDateTime now = QDateTime::currentDateTime();
    struct TCase {
        const char* name;
        int fileAgeMinutes;
        std::optional<int> jobAgeMinutes;   // the earliest running job's start, none without a job
        bool kept;
    };
    // A file goes when it is past the one-hour limit and also older than the earliest running job.
    // At 90 minutes with a job of 120, it was written 30 minutes into the job and stays; at 130 it
    // predates that job by 10 minutes and goes.
    const TCase cases[] = {
        {"young file, no job", 30, std::nullopt, true},
        {"old file, no job", 90, std::nullopt, false},
        {"old file of a long job", 90, 120, true},
        {"old file from before the job", 130, 120, false},
        {"old file, a young job", 90, 10, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew each round, as the round before may have deleted it.
        const QString file = Path("TempFiles/job/work.prm");
        WriteFile(file, "x");
        SetModified(file, now.addSecs(-60 * c.fileAgeMinutes));
        // A null QDateTime tells DeleteOldWorkFiles() that no job is running, leaving age alone to
        // decide.
        const QDateTime busySince = c.jobAgeMinutes ? now.addSecs(-60 * *c.jobAgeMinutes) : QDateTime();
        DeleteOldWorkFiles(Path("TempFiles"), 1, busySince);
        EXPECT_EQ(QFile::exists(file), c.kept);
    }
}

} // namespace
