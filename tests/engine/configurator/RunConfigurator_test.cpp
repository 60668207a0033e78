/*
 * Covers a Configurator run from its command line, through the started process, to the log line
 * for its result. Tests that need a process write a small shell script into the sandbox, set it as
 * the path to 1C and read the files the script leaves behind. RunConfigurator answers with the
 * program's exit code or a value of its own, such as -1 or ConfiguratorBusy, and
 * CheckConfiguratorResult turns that number into success or an error line. Stopping started
 * programs affects later runs in the same process, so the test that does it has to reset it.
 */
#include "RecordingJob.h"

#include "engine/Configurator.h"
#include "platform/Quitting.h"
#include "ProgramHome.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <future>

using namespace testsupport;

namespace {

std::string S(const QString& text)
{
    return text.toStdString();
}

// Empty values keep their switch and an empty pair of quotes.
TEST(ConfiguratorCommandLine, QuotesEveryValue)
{
    EXPECT_EQ(S(ConfiguratorCommandLine("/base/Shop", "Админ", "secret", "/q/TempFiles/1.prm")),
              "CONFIG /D\"/base/Shop\" /N\"Админ\" /P\"secret\" /@\"/q/TempFiles/1.prm\"");
    EXPECT_EQ(S(ConfiguratorCommandLine("/b", "", "", "/p")), "CONFIG /D\"/b\" /N\"\" /P\"\" /@\"/p\"");
}

// Checks the quoting by a round trip: the line is split by Qt's own rules, and each value must
// come back whole as one argument. The exact form of an escaped quote is thus left open, as long
// as QProcess reads it correctly.
TEST(ConfiguratorCommandLine, SplitsIntoTheValuesWhateverTheyHold)
{
    struct TCase {
        QString folder, user, password;
    };
    const TCase cases[] = {
        {"/base/My Shop", "Иван Петров", "pa ss"},
        {"/b", "", ""},
        {"/b", "u", "x\" /D\"/other"},   // a quote cannot end the value and add a switch
        {"/b", "\"", "\"\"a\""},
        {"/b", "u", "\" "},
    };
    for (const TCase& c : cases) {
        const QStringList args = QProcess::splitCommand(ConfiguratorCommandLine(c.folder, c.user, c.password, "/p f"));
        // None of the values contains "|", so a value split in two or merged with its neighbour
        // shows up as a changed number of bars.
        const QStringList expected{"CONFIG", "/D" + c.folder, "/N" + c.user, "/P" + c.password, "/@/p f"};
        EXPECT_EQ(S(args.join(u'|')), S(expected.join(u'|'))) << S(c.password);
    }
}

class RunConfiguratorTest : public SandboxTest {
protected:
    // A stand-in for 1C that writes its arguments one per line and ends with `code`.
    void FakeOneC(int code)
    {
        const QString script = Path("1cv7");
        // Quoting "$@" keeps an argument with blanks on one line, and the exit status is the one
        // the caller of FakeOneC chose.
        WriteFile(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\nexit %2\n")
                              .arg(Path("args.txt"))
                              .arg(code)
                              .toUtf8());
        // A script without the execute permission could not be started, and the run would fail
        // before reaching it.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        job_.settings.SetPathTo1C(script);
    }
    TRecordingJob job_;
};

// Follows the quoting through a real process: the password p"w d must arrive as one argument with
// its quote and blank intact. A run that ends with 0 writes no log line.
TEST_F(RunConfiguratorTest, StartsThePathTo1CWithTheBatchArguments)
{
    REQUIRE_TOOL("sh");
    FakeOneC(0);
    EXPECT_EQ(RunConfigurator(job_, "/base/My Shop", "Админ", "p\"w d", "/q/1.prm", 1), 0);
    EXPECT_EQ(ReadFile(Path("args.txt")).toStdString(),
              QStringLiteral("CONFIG\n/D/base/My Shop\n/NАдмин\n/Pp\"w d\n/@/q/1.prm\n").toStdString());
    EXPECT_TRUE(job_.Lines().isEmpty());
}

// The program's own code passes through unchanged, here 3, while -1 stands for a program that
// could not be started.
TEST_F(RunConfiguratorTest, GivesTheExitCodeOrMinusOne)
{
    REQUIRE_TOOL("sh");
    FakeOneC(3);
    EXPECT_EQ(RunConfigurator(job_, "/b", "u", "p", "/q/1.prm", 0), 3);
    job_.settings.SetPathTo1C(Path("missing"));
    EXPECT_EQ(RunConfigurator(job_, "/b", "u", "p", "/q/1.prm", 0), -1);
}

// A Configurator of an earlier run (one that outlived a crashed program, here
// a process it left behind) keeps the infobase; no second one starts there
// until it has ended.
TEST_F(RunConfiguratorTest, AnInfobaseHeldByAnEarlierRunIsBusyUntilItsConfiguratorHasEnded)
{
    REQUIRE_TOOL("sh");
    REQUIRE_TOOL("sleep");
    const QString infobase = Path("ib");
    ASSERT_TRUE(QDir().mkpath(infobase));
    const QString script = Path("1cv7");
    // The script notes its run, leaves a sleep in the background with its process id in
    // holder.pid, and ends at once. The first run therefore returns 0 although a process it
    // started is still alive and holds the infobase.
    WriteFile(script, QStringLiteral("#!/bin/sh\necho run >> '%1'\nsleep 30 &\necho $! > '%2'\n")
                          .arg(Path("runs.txt"), Path("holder.pid"))
                          .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    job_.settings.SetPathTo1C(script);

    EXPECT_EQ(RunConfigurator(job_, infobase, "u", "p", "/q/1.prm", 1), 0);
    const int result = RunConfigurator(job_, infobase, "u", "p", "/q/1.prm", 1);
    EXPECT_EQ(result, ConfiguratorBusy);
    EXPECT_EQ(ReadFile(Path("runs.txt")), "run\n") << "nothing may start beside the earlier run";
    EXPECT_FALSE(CheckConfiguratorResult(job_, TConfiguratorVariant::Receive, result));
    EXPECT_EQ(S(job_.ErrorTexts().join(u'\n')),
              "Ошибка! В ИБ ещё работает конфигуратор, запущенный программой раньше; новый запуск отменён, ИБ занята.");

    // Unreadable text converts to 0, and kill with process id 0 would signal the test's whole
    // process group, hence the check before the kill.
    const pid_t holder = pid_t(ReadFile(Path("holder.pid")).trimmed().toInt());
    ASSERT_GT(holder, 0);
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    // The holder is this process's grandchild: init reaps it; wait until its lock is gone.
    EXPECT_TRUE(WaitUntil([&] { return ::kill(holder, 0) != 0; }, 10000));
    EXPECT_EQ(RunConfigurator(job_, infobase, "u", "p", "/q/1.prm", 1), 0);
    EXPECT_EQ(ReadFile(Path("runs.txt")), "run\nrun\n");
    // The last run left a sleep of its own, which is ended here instead of lasting out its 30
    // seconds.
    const QString lastHolder = QString::fromLatin1(ReadFile(Path("holder.pid")).trimmed());
    ::kill(pid_t(lastHolder.toInt()), SIGKILL);
}

// The program's ending stops a Configurator it gave up waiting for, and
// starts no other program from then on.
TEST_F(RunConfiguratorTest, StoppingTheStartedProgramsEndsTheRunAndRefusesNewOnes)
{
    REQUIRE_TOOL("sh");
    const QString script = Path("1cv7");
    // With exec the sleep takes the place of the shell, so the process that was started is itself
    // the one to be stopped.
    WriteFile(script, QStringLiteral("#!/bin/sh\necho run >> '%1'\nexec sleep 60\n").arg(Path("runs.txt")).toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    job_.settings.SetPathTo1C(script);
    // RunConfigurator blocks until the program ends, so it runs in a second thread while this one
    // asks for the stop. Waiting for runs.txt proves that the script has started; a stop that came
    // earlier would refuse the run instead of ending it.
    auto run = std::async(std::launch::async, [&] { return RunConfigurator(job_, Path(), "u", "p", "/q/1.prm", 0); });
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(Path("runs.txt")); }, 10000));
    QElapsedTimer stopping;
    stopping.start();
    StopStartedPrograms();
    const int result = run.get();
    const int again = RunConfigurator(job_, Path(), "u", "p", "/q/1.prm", 0);
    // The second call has to come before this reset, as it checks the refusal. Without the reset,
    // later tests in this process could start no program.
    ResetStartedProgramsStop();
    EXPECT_EQ(result, 259);
    // Far less than the script's 60 seconds, so the run was cut short and not waited out.
    EXPECT_LT(stopping.elapsed(), 10000);
    EXPECT_EQ(again, -1);
    EXPECT_EQ(ReadFile(Path("runs.txt")), "run\n");
}

// A missing path and a folder both fail, with one error line for each check, and the category
// passed in goes along with the line.
TEST_F(RunConfiguratorTest, OneCProgramMustExist)
{
    job_.settings.SetPathTo1C(Path("missing"));
    EXPECT_FALSE(CheckOneCProgram(job_, "Arc"));
    job_.settings.SetPathTo1C(Path());   // a folder is no program
    EXPECT_FALSE(CheckOneCProgram(job_));
    ASSERT_EQ(job_.Lines().size(), 2);
    EXPECT_EQ(S(job_.Lines()[0].Text), "Ошибка! 1С не найдено!");
    EXPECT_TRUE(job_.Lines()[0].IsError);
    EXPECT_EQ(S(job_.Lines()[0].Category), "Arc");
    FakeOneC(0);
    EXPECT_TRUE(CheckOneCProgram(job_));
}

// Receiving has a failure text of its own; sending and archiving share another. The job is new for
// each case, because recorded lines add up and would spoil the next comparison.
TEST(CheckConfiguratorResult, EveryCodeButZeroFails)
{
    struct TCase {
        TConfiguratorVariant variant;
        int result;
        const char* line;
    };
    const TCase cases[] = {
        {TConfiguratorVariant::Receive, 0, ""},
        {TConfiguratorVariant::Receive, 1, "Ошибка! Автоообмен завершен с ошибкой."},
        {TConfiguratorVariant::Send, -1, "Ошибка! 1С завершила работу с ошибкой."},
        {TConfiguratorVariant::Archive, 2, "Ошибка! 1С завершила работу с ошибкой."},
        {TConfiguratorVariant::Send, 0, ""},
    };
    for (const TCase& c : cases) {
        TRecordingJob job;
        EXPECT_EQ(CheckConfiguratorResult(job, c.variant, c.result), c.result == 0);
        EXPECT_EQ(S(job.ErrorTexts().join(u'\n')), c.line);
    }
}

} // namespace
