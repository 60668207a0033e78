/*
 * These tests run small shell scripts as child processes and check their exit codes, parameters,
 * time-outs, priority and clean-up. Scripts report back through files, often named after the
 * script itself, which the tests poll in real time. Where a time-out matters, a virtual clock
 * stands in for the minutes, and the runner works on a second thread so that the test can move
 * that clock. A separate table covers splitting a command line into program and parameters.
 */
#include "core/engine/jobs/JobHost.h"
#include "core/engine/jobs/JobThread.h"
#include "platform/ProcessRunner.h"

#include "TestSupport.h"
#include "VirtualClock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <future>

using namespace testsupport;

namespace {

// A script that records its arguments, one a line, and its working folder.
const char* const kArgsScript = "#!/bin/sh\n"
                                "pwd > \"$OUT.pwd\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT\"\n"
                                "exit 4\n";

// Signal 0 delivers nothing and only asks whether the process can be signalled.
bool Alive(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    // A zombie still answers signals but is gone in every sense that matters.
    const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter follows the program name, which stands in parentheses and may hold some
    // itself, so the last one counts. In "12 (a) b) S" it is at index 8 and the state at 10.
    const qsizetype close = stat.lastIndexOf(')');
    // When the stat text could not be read the process counts as alive, and a polling caller
    // simply asks again.
    return close < 0 || stat.mid(close + 2, 1) != "Z";
}

// Waits (real time) until the file holds a process id.
qint64 WaitForPidFile(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        const QByteArray text = ReadFile(path).trimmed();
        // The shell creates the file before echo fills it, so an empty read means "not yet" and is
        // tried again.
        if (!text.isEmpty())
            return text.toLongLong();
        QThread::msleep(20);
    }
    // No real process has this id, so callers can tell the time-out with ASSERT_GT(pid, 0).
    return -1;
}

bool WaitUntilGone(qint64 pid, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (Alive(pid)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

class ProcessRunnerTest : public SandboxTest {
protected:
    // Writes an executable script into the sandbox and gives its full path. The script sees that
    // path as $0, so what it writes to "$0.pid" is found here at the returned path plus ".pid".
    QString Script(const QString& name, const QByteArray& text)
    {
        const QString path = Path(name);
        WriteFile(path, text);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
};

} // namespace

TEST_F(ProcessRunnerTest, GivesTheChildsExitCode)
{
    REQUIRE_TOOL("sh");
    struct Case {
        const char* script;
        int expected;
    };
    // 691 & 0xff is 691 - 512 = 179. A child ended by a signal gives 128 plus the signal's number,
    // here 128 + 9 = 137.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 691", 691 & 0xff}, // Unix keeps only the low byte
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunAndWait("sh", QStringLiteral("-c \"%1\"").arg(c.script), {}, 0, ShowHidden),
                  c.expected)
            << c.script;
}

TEST_F(ProcessRunnerTest, SplitsParametersAsAShellAndRunsInTheFolder)
{
    const QString script = Script("args.sh", kArgsScript);
    const QString out = Path("args.txt");
    QDir().mkpath(Path("work"));
    // The script learns its output path from the environment it inherits, which leaves its
    // arguments to the text under test. The variable is removed after the run so that later
    // children do not get it.
    qputenv("OUT", out.toLocal8Bit());
    const int code = RunAndWait(script, R"(plain "two words" 'single quoted' a"b"c)",
                                Path("work"), 0, ShowNormal);
    qunsetenv("OUT");
    EXPECT_EQ(code, 4);
    // Only double quotes group words: the single-quoted pair arrives as two arguments with its
    // quotes kept, while a"b"c is joined into abc.
    EXPECT_EQ(ReadFile(out), QByteArray("plain\ntwo words\n'single\nquoted'\nabc\n"));
    EXPECT_EQ(ReadFile(out + ".pwd").trimmed(), QDir(Path("work")).canonicalPath().toLocal8Bit());
}

TEST_F(ProcessRunnerTest, GivesMinusOneWhenTheProgramCannotStart)
{
    // The script itself exits with 0, so a -1 below can only come from a failed start.
    const QString script = Script("ok.sh", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(RunAndWait(Path("missing-program"), {}, {}, 0, ShowHidden), -1);
    EXPECT_EQ(RunAndWait({}, {}, {}, 0, ShowHidden), -1);
    EXPECT_EQ(RunAndWait(script, {}, Path("no-such-folder"), 0, ShowHidden), -1);
    // An unbalanced quote would quietly change the arguments: not run at all.
    EXPECT_EQ(RunAndWait(script, "\"a b", {}, 0, ShowHidden), -1);
    // The same text with its quote closed runs, which shows that the quote alone caused the
    // refusal above.
    EXPECT_EQ(RunAndWait(script, "\"a b\"", {}, 0, ShowHidden), 0);
}

TEST_F(ProcessRunnerTest, KillsTheChildAndWhatItStartedOnceTheTimeOutHasPassed)
{
    REQUIRE_TOOL("sh");
    TScopedVirtualClock clock;
    // The script ignores SIGTERM, so only the kill that follows can end it.
    const QString script = Script("hang.sh", "#!/bin/sh\ntrap '' TERM\n"
                                             "echo $$ > \"$0.pid\"\n"
                                             "sleep 600 &\necho $! > \"$0.child\"\n"
                                             "while :; do sleep 1; done\n");
    // RunAndWait blocks its caller, so it runs on another thread while this one advances the
    // clock.
    auto result = std::async(std::launch::async,
                             [&] { return RunAndWait(script, {}, {}, 2, ShowHidden); });
    // The script sets its trap before it writes either file, so once both ids are read SIGTERM is
    // already ignored and the grandchild exists.
    const qint64 pid = WaitForPidFile(script + ".pid");
    const qint64 grandchild = WaitForPidFile(script + ".child");
    ASSERT_GT(pid, 0);
    ASSERT_GT(grandchild, 0);

    // Exactly two minutes is not yet more than the limit.
    clock->Advance(120000);
    // This half second is real time, enough for a runner that stopped at exactly 120000 ms to show
    // itself.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_TRUE(Alive(pid));

    // At 120001 ms the limit of 2 minutes is exceeded, and the call ends with 1.
    clock->Advance(1);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    EXPECT_FALSE(Alive(pid));
    // The grandchild is not the runner's own child, so its end may come a little later and is
    // polled for.
    EXPECT_TRUE(WaitUntilGone(grandchild));
}

TEST_F(ProcessRunnerTest, WaitsWithoutLimitWhenTheTimeOutIsZero)
{
    REQUIRE_TOOL("sh");
    TScopedVirtualClock clock;
    // The script ends only when the test creates its .go file, so no passing of time can finish
    // it.
    const QString script = Script("slow.sh", "#!/bin/sh\nwhile [ ! -e \"$0.go\" ]; do sleep 0.05; done\nexit 6\n");
    auto result = std::async(std::launch::async,
                             [&] { return RunAndWait(script, {}, {}, 0, ShowHidden); });
    // A whole virtual day passes, and the call must still be waiting afterwards.
    clock->Advance(24LL * 3600 * 1000);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    WriteFile(script + ".go", {});
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), 6);
}

TEST_F(ProcessRunnerTest, StartProgramLeavesNoZombie)
{
    REQUIRE_TOOL("sh");
    const QString script = Script("quick.sh", "#!/bin/sh\necho $$ > \"$0.pid\"\nexit 0\n");
    ASSERT_TRUE(StartProgram(script, {}));
    const qint64 pid = WaitForPidFile(script + ".pid");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitUntilGone(pid));
    // Both a missing program and an unbalanced quote are reported by the return value of the start
    // itself.
    EXPECT_FALSE(StartProgram(Path("missing-program"), {}));
    EXPECT_FALSE(StartProgram(script, "\"unbalanced"));
}

// A job thread runs at the lowest priority, which a process without
// privileges cannot give up again; the programs it starts (the Configurator
// above all) must not inherit it.
TEST_F(ProcessRunnerTest, ProgramsStartedByALowestPriorityJobRunAtNormalPriority)
{
    REQUIRE_TOOL("sh");
    REQUIRE_TOOL("nice");
    REQUIRE_TOOL("chrt");
    const QString out = Path("priority.txt");
    // nice without arguments prints the niceness, and chrt -p adds the scheduling policy and then
    // the priority, each on its own line.
    const QString script = Script("priority.sh", "#!/bin/sh\nnice > \"$1\"\nchrt -p $$ >> \"$1\"\n");
    const QString parameters = QStringLiteral("\"%1\"").arg(out);
    for (const bool detached : {false, true}) {
        // Without this the second round could read the result of the first and pass without its
        // own program.
        QFile::remove(out);
        // The priority is lowered on a thread of its own, which leaves the test's main thread as
        // it was.
        auto job = std::async(std::launch::async, [&] {
            SetLowestJobPriority();
            return detached ? int(StartProgram(script, parameters)) : RunAndWait(script, parameters, {}, 0, ShowHidden);
        });
        // StartProgram's true becomes 1, while RunAndWait gives the script's exit code 0.
        ASSERT_EQ(job.get(), detached ? 1 : 0);
        QElapsedTimer timer;
        timer.start();
        // A detached program may still be running here. The text "priority:" comes in the last
        // line written, so once it is there the two lines checked below are complete.
        while (!ReadFile(out).contains("priority:") && timer.elapsed() < 10000)
            QThread::msleep(20);
        const QList<QByteArray> lines = ReadFile(out).split('\n');
        ASSERT_GE(lines.size(), 2) << detached;
        EXPECT_EQ(lines[0].trimmed(), "0") << detached;
        EXPECT_TRUE(lines[1].endsWith("SCHED_OTHER")) << lines[1].toStdString();
    }
}

TEST(SplitCommandTest, TakesTheFirstQuotedOrWholeTextAsTheProgram)
{
    struct Case {
        QString command, program, parameters;
    };
    // An empty pair of quotes is passed over, so the sixth row takes prog. Text outside the
    // program is kept with its blanks: two before "prog" and one after it give the three before x.
    // Text before the first quote counts as the program, trailing blank included, and quotes
    // around blanks alone leave the whole command as the program.
    const Case cases[] = {
        {R"("C:\Tools\run.exe" /a /b)", R"(C:\Tools\run.exe)", " /a /b"},
        {"notepad.exe /p", "notepad.exe /p", ""},
        {R"("/opt/my tool/run")", "/opt/my tool/run", ""},
        {R"(  "prog" x)", "prog", "   x"},
        {R"(prog "arg with blanks")", "prog ", R"("arg with blanks")"},
        {R"("" "prog" "a")", "prog", R"( "" "a")"},
        {R"("a" "a")", "a", R"( "a")"},
        {"", "", ""},
        {R"("   ")", R"("   ")", ""},
    };
    for (const Case& c : cases) {
        const auto [program, parameters] = SplitCommand(c.command);
        EXPECT_EQ(program, c.program) << c.command.toStdString();
        EXPECT_EQ(parameters, c.parameters) << c.command.toStdString();
    }
}

// The quit is for good, so it runs in a child process of its own.
TEST_F(ProcessRunnerTest, GivesStillActiveAndStopsTheChildWhenTheProgramQuits)
{
    REQUIRE_TOOL("sh");
    // exec replaces the shell with sleep under the same process id, so the recorded id is that of
    // the process which must be stopped.
    const QString script = Script("long.sh", "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 600\n");
    // In this style the child process starts the test program afresh instead of going on from a
    // fork, which matters because the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The quit is posted by a timer because it takes effect only once exec() is running. The child
    // exits with 0 only if the wait ended within 20 seconds, gave 259, and the script's process is
    // gone. If the wait did not end, the script is killed so that it does not outlive the test.
    EXPECT_EXIT(
        {
            auto result = std::async(std::launch::async,
                                     [&] { return RunAndWait(script, {}, {}, 0, ShowHidden); });
            const qint64 pid = WaitForPidFile(script + ".pid");
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            QCoreApplication::exec();
            const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            if (!ended && pid > 0)
                ::kill(pid_t(pid), SIGKILL);
            std::exit(ended && result.get() == 259 && pid > 0 && !Alive(pid) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessRunnerTest, AWaitOnTheMainThreadStillServesTheJobsCalls)
{
    REQUIRE_TOOL("sh");
    // The child ends well only when a job thread got its main-thread call
    // served while the main thread was waiting for the child.
    const QString go = Path("go");
    // The script gives up with 9 after 200 rounds of 0.05 s, about 10 seconds, so an unserved call
    // shows as a wrong exit code and not as an endless wait.
    const QString script = Script("wait.sh", "#!/bin/sh\ni=0\nwhile [ ! -e \"$1\" ]; do\n"
                                             "  i=$((i+1)); [ $i -gt 200 ] && exit 9\n  sleep 0.05\ndone\nexit 0\n");
    QObject mainThreadObject;
    // The file is written only after OnMainThread returns, so the child's end depends on the main
    // thread serving that call from within RunAndWait below.
    auto job = std::async(std::launch::async, [&] {
        OnMainThread(&mainThreadObject, [] {});
        WriteFile(go, {});
    });
    EXPECT_EQ(RunAndWait(script, QStringLiteral("\"%1\"").arg(go), {}, 0, ShowNormal), 0);
    job.wait();
}
