/*
 * Checks when an archive job must give way to another job, and how tries are counted across
 * scheduler passes. The busy tests enter a running job in host_->lists by hand, call Run and
 * compare what it left behind. The tries test lets RunDispatcherPass start the job through a
 * launcher that runs it on the spot. Dispatcher and job share the count in the stored task, so the
 * task is loaded afresh after each pass.
 */
#include "ArcFixture.h"

#include "core/archive/ArcThread.h"
#include "core/engine/jobs/JobLauncher.h"
#include "core/schedule/Dispatcher.h"

#include <QFileInfo>

using namespace testsupport;

namespace {

struct TBusyCase {
    const char* label;
    // When set, an archive, receive or send that is running blocks this job even under another id.
    bool blockMultiTask;
    TRunKind runningKind;
    bool sameId;      // the running job has this task's id
    // The expected outcome.
    bool busy;
};

void PrintTo(const TBusyCase& c, std::ostream* os)
{
    *os << c.label;
}

class ArcBusyTest : public ArcTest, public ::testing::WithParamInterface<TBusyCase> {};

} // namespace

TEST_P(ArcBusyTest, BusyJobLeavesNoTrace)
{
    const TBusyCase& c = GetParam();
    InitInfobase("ib");
    WriteFile(Path("ib/SYSLOG/links.tmp"), "users\r\n");
    // Left by the running job: a busy job must not take it away.
    WriteFile(Path("ib/QuorvandelStop"), {});
    // Chosen so that a run that does go ahead shows itself: the users marker and AutoCloseOther
    // lead to history lines, and the events leave a record.
    ArchiveTask task = NewTask("ib");
    task.AutoCloseOther = true;
    task.AutoClosePause = 1;
    task.Event = RecordingEvents({"BeforeEvent", "AfterEvent", "AfterEventFail"});
    const int id = Save(task);
    host_->settings.SetBlockMultiTask(c.blockMultiTask);
    // Just has to differ from the task's own id; no task is stored under it.
    const int running = c.sameId ? id : id + 100;
    host_->lists.List(c.runningKind) << running;

    Run(id);

    EXPECT_EQ(host_->lines.IsEmpty(), c.busy) << host_->lines.Dump();
    EXPECT_EQ(EventsRun().isEmpty(), c.busy);
    // Exact equality also catches a second entry for the same id and the removal of the other
    // job's entry.
    EXPECT_EQ(host_->lists.List(c.runningKind), QList<int>{running}) << "the running job stays registered";
    // With the same id the list still holds it for the running job, so this check would not apply.
    if (!c.sameId) {
        EXPECT_FALSE(host_->lists.Holds(TRunKind::Arc, id));
    }
    // A job that goes ahead removes the stop file at its end; a busy one must leave it.
    EXPECT_EQ(QFileInfo::exists(Path("ib/QuorvandelStop")), c.busy);
}

INSTANTIATE_TEST_SUITE_P(
    Busy, ArcBusyTest,
    ::testing::Values(TBusyCase{"SameTaskRuns", false, TRunKind::Arc, true, true},
                      TBusyCase{"OtherTaskRuns", false, TRunKind::Arc, false, false},
                      TBusyCase{"ReceiveRunsWithoutBlock", false, TRunKind::Rec, false, false},
                      TBusyCase{"BlockedByAnotherArchive", true, TRunKind::Arc, false, true},
                      TBusyCase{"BlockedByAReceive", true, TRunKind::Rec, false, true},
                      TBusyCase{"BlockedByASend", true, TRunKind::Send, false, true},
                      TBusyCase{"ChainedRunDoesNotBlock", true, TRunKind::Auto, false, false},
                      TBusyCase{"GroupActionDoesNotBlock", true, TRunKind::GD, false, false}),
    [](const ::testing::TestParamInfo<TBusyCase>& info) { return std::string(info.param.label); });

namespace {

// Starts the archive jobs the scheduler asks for and waits for each.
class TWaitingLauncher final : public TJobLauncher {
public:
    // Runs the job inside StartArchive, so a dispatcher pass returns after the archive has ended.
    // A start of another kind is reported as a failure.
    explicit TWaitingLauncher(std::function<void(int)> run) : run_(std::move(run)) {}
    void StartReceive(int, int, bool, bool) override { ADD_FAILURE(); }
    void StartSend(int, int, bool, bool, bool) override { ADD_FAILURE(); }
    void StartReceiveThenSend(int, int, bool, bool, bool) override { ADD_FAILURE(); }
    void StartAllExchanges(int, bool) override { ADD_FAILURE(); }
    void StartArchive(int archiveTaskId) override { run_(archiveTaskId); }
    void StartAllArchives() override { ADD_FAILURE(); }
    void StartGroupAction(int) override { ADD_FAILURE(); }

private:
    std::function<void(int)> run_;
};

} // namespace

// The scheduler counts a try at each start; the job clears the count only
// when it has made the archive.
TEST_F(ArcTest, TriesCountWhileArchivingFailsAndClearOnSuccess)
{
    InitInfobase("ib");
    SimSet("ib", {"Simulate/ExitCode=5"});
    ArchiveTask task = NewTask("ib");
    task.ArcAuto = "a";
    task.AutoType = "d";
    task.AutoDay = 7;
    task.AutoDayTime = TMoment::FromTime(QTime(8, 0));
    // High enough for the three starts below.
    task.TryCount = 5;
    const int id = Save(task);
    TWaitingLauncher launcher([this](int taskId) { Run(taskId); });

    for (int pass = 1; pass <= 2; ++pass) {
        RunDispatcherPass(host_->database, launcher, {});
        const ArchiveTask after = Load(id);
        // The dispatcher adds one and the failed job leaves it: 1 after the first pass, 2 after
        // the second.
        EXPECT_EQ(after.TryUsed, pass);
        EXPECT_EQ(after.LastArc, TMoment());
    }
    // The empty value lifts the simulated failure, so the third pass makes the archive.
    SimSet("ib", {"Simulate/ExitCode="});
    RunDispatcherPass(host_->database, launcher, {});
    const ArchiveTask after = Load(id);
    EXPECT_EQ(after.TryUsed, 0);
    EXPECT_EQ(after.LastArc, TMoment::FromDateTime(clock_->Now()));
    // One file from three passes: the two failed ones left no dump.
    EXPECT_EQ(FilesIn("arc").size(), 1);
}
