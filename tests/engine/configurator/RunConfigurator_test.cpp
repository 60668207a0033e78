#include "RecordingJob.h"
#include "ScopedProgramFolder.h"

#include "ProgramHome.h"
#include "TestSupport.h"
#include "core/engine/configurator/Configurator.h"
#include "platform/Quitting.h"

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
    void SetUp() override
    {
        SandboxTest::SetUp();
        home_ = std::make_unique<TScopedProgramFolder>(Path("home"));
        ASSERT_TRUE(QDir().mkpath(Path("home/TempFiles")));
    }
    // A parameter file of the program's own, as the jobs write them.
    QString ParameterFile(const QString& name = "1.prm") const { return Path("home/TempFiles/") + name; }

    // A stand-in for 1C that writes its arguments one per line and ends with `code`.
    void FakeOneC(int code)
    {
        const QString script = Path("1cv7");
        WriteFile(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\nexit %2\n")
                              .arg(Path("args.txt"))
                              .arg(code)
                              .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        job_.settings.SetPathTo1C(script);
    }
    std::unique_ptr<TScopedProgramFolder> home_;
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

TEST_F(RunConfiguratorTest, GivesTheExitCodeOrSaysItCouldNotStart)
{
    REQUIRE_TOOL("sh");
    FakeOneC(3);
    EXPECT_EQ(RunConfigurator(job_, "/b", "u", "p", "/q/1.prm", 0), 3);
    EXPECT_TRUE(job_.Lines().isEmpty()) << "a program that wrote no error output adds no line";
    job_.settings.SetPathTo1C(Path("missing"));
    const int result = RunConfigurator(job_, "/b", "u", "p", "/q/1.prm", 0);
    EXPECT_EQ(result, ConfiguratorNotStarted);
    EXPECT_FALSE(ConfiguratorRan(result));
    EXPECT_EQ(S(job_.ErrorTexts().join(u'\n')),
              S("Ошибка! Программа 1С \"" + Path("missing") + "\" не запускается: это не программа, или на её запуск нет прав."));
    EXPECT_FALSE(CheckConfiguratorResult(job_, TConfiguratorVariant::Send, result));
    EXPECT_EQ(job_.ErrorTexts().size(), 1) << "a run that never started is not called a failure of 1C";
}

// What the Configurator writes to its standard error lands beside its log,
// and the end of it is quoted when the run fails.
TEST_F(RunConfiguratorTest, AFailedRunQuotesTheEndOfItsStandardError)
{
    REQUIRE_TOOL("sh");
    const QString script = Path("1cv7");
    WriteFile(script, QByteArray("#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo \"line $i\" >&2; done\nexit 4\n"));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    job_.settings.SetPathTo1C(script);
    EXPECT_EQ(RunConfigurator(job_, Path(), "u", "p", ParameterFile(), 0), 4);
    EXPECT_TRUE(ReadFile(Path("home/TempFiles/1.err")).startsWith("line 1\nline 2\n"));
    ASSERT_EQ(job_.Lines().size(), 1);
    const QString quoted = job_.Lines()[0].Text;
    EXPECT_TRUE(quoted.contains(Path("home/TempFiles/1.err"))) << S(quoted);
    EXPECT_TRUE(quoted.endsWith("line 3\r\nline 4\r\nline 5\r\nline 6\r\nline 7\r\nline 8\r\nline 9\r\nline 10\r\n"
                                "line 11\r\nline 12"))
        << S(quoted);
    EXPECT_FALSE(quoted.contains("line 2\r\n"));
}

// A Configurator of an earlier run (one that outlived a crashed program)
// keeps the infobase: it is known by its command line, which names the
// folder and a parameter file of the program. No second one starts there
// until it has ended; a program of somebody else's in the infobase, or
// one of ours in another infobase, does not count.
TEST_F(RunConfiguratorTest, AnInfobaseWorkedByAnEarlierRunIsBusyUntilItsConfiguratorHasEnded)
{
    REQUIRE_TOOL("sh");
    REQUIRE_TOOL("sleep");
    const QString infobase = Path("ib");
    ASSERT_TRUE(QDir().mkpath(infobase));
    ASSERT_TRUE(QDir().mkpath(Path("other")));
    // The subshell keeps the script's command line while it waits.
    const QString script = Path("1cv7");
    WriteFile(script, QStringLiteral("#!/bin/sh\necho run >> '%1'\n(sleep 30; true) &\necho $! > '%2'\n")
                          .arg(Path("runs.txt"), Path("holder.pid"))
                          .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    job_.settings.SetPathTo1C(script);
    QProcess user;
    user.start("sh", {"-c", "sleep 30", "CONFIG", "/D" + infobase, "/@" + Path("elsewhere.prm")});
    ASSERT_TRUE(user.waitForStarted());

    EXPECT_EQ(RunConfigurator(job_, Path("other"), "u", "p", ParameterFile("0.prm"), 1), 0);
    const pid_t otherHolder = pid_t(ReadFile(Path("holder.pid")).trimmed().toInt());
    EXPECT_EQ(RunConfigurator(job_, infobase, "u", "p", ParameterFile(), 1), 0);
    const int result = RunConfigurator(job_, infobase, "u", "p", ParameterFile("2.prm"), 1);
    EXPECT_EQ(result, ConfiguratorBusy);
    EXPECT_EQ(ReadFile(Path("runs.txt")), "run\nrun\n") << "nothing may start beside the earlier run";
    EXPECT_FALSE(CheckConfiguratorResult(job_, TConfiguratorVariant::Receive, result));
    EXPECT_EQ(S(job_.ErrorTexts().join(u'\n')),
              "Ошибка! В ИБ ещё работает конфигуратор, запущенный программой раньше; новый запуск отменён, ИБ занята.");
    EXPECT_FALSE(CheckNoConfiguratorRunning(job_, infobase));
    EXPECT_TRUE(CheckNoConfiguratorRunning(job_, Path("other/..")));

    const pid_t holder = pid_t(ReadFile(Path("holder.pid")).trimmed().toInt());
    ASSERT_GT(holder, 0);
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    // The holder is this process's grandchild: init reaps it.
    EXPECT_TRUE(WaitUntil([&] { return ::kill(holder, 0) != 0; }, 10000));
    EXPECT_EQ(RunConfigurator(job_, infobase, "u", "p", ParameterFile("3.prm"), 1), 0);
    EXPECT_EQ(ReadFile(Path("runs.txt")), "run\nrun\nrun\n");
    ::kill(pid_t(ReadFile(Path("holder.pid")).trimmed().toInt()), SIGKILL);
    ::kill(otherHolder, SIGKILL);
    user.kill();
    user.waitForFinished();
}

// An empty infobase path is refused by the job; looking for a Configurator
// there touches nothing, in the root folder least of all.
TEST_F(RunConfiguratorTest, AnEmptyInfobasePathLeavesTheRootAlone)
{
    QFile::remove("/QuorvandelConfig.lck");
    EXPECT_TRUE(CheckNoConfiguratorRunning(job_, ""));
    EXPECT_TRUE(CheckNoConfiguratorRunning(job_, "  "));
    EXPECT_FALSE(QFileInfo::exists("/QuorvandelConfig.lck"));
    EXPECT_FALSE(QFileInfo::exists("/QuorvandelStop"));
    EXPECT_TRUE(job_.Lines().isEmpty());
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
