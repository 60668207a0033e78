/*
 * Runs the onec-sim program as if it were 1C and judges each run the way the jobs do, by its
 * result and by its log. Run writes the parameter file, prepares the registry and starts the
 * program, in this order, and leaves the file's path in parameterFile_, from which the log check
 * later finds the log. Faults such as a failed load, a missing log or a hang are switched on by
 * settings given to the simulated shop when it is created.
 */
#include "OneCSim.h"
#include "RecordingJob.h"
#include "ScopedProgramFolder.h"

#include "TestSupport.h"
#include "VirtualClock.h"
#include "core/engine/configurator/Configurator.h"
#include "core/engine/configurator/ConfiguratorLog.h"
#include "core/engine/configurator/ParameterFile.h"
#include "platform/ProgramFolder.h"

#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <optional>

using namespace testsupport;

namespace {

std::string S(const QString& text)
{
    return text.toStdString();
}

// The Configurator batch run end to end against the onec-sim double.
class ConfiguratorWithSimulatorTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // Needs the sandbox path, so it must follow the base SetUp; the member is optional because
        // it cannot be built earlier.
        programFolder_.emplace(Path("home"));
        job_.settings.SetPathTo1C(BuiltProgram("onec-sim"));
    }

    void Sim(const QStringList& args)
    {
        const TSimRun run = RunOneCSim(args);
        ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    }
    // A central infobase CB writing for the shop 0A, and the shop reading it.
    void MakeInfobases(const QStringList& shopExtra = {})
    {
        // Both infobases name the same archive, so what CB writes is what 0A reads. The extra
        // arguments go to the shop alone: a test that simulates a fault has to run 0A, not CB.
        Sim({"init", Path("CB"), "--code=CB", "--peer=0A", "--write=" + Path("x/CB-0A.zip"), "--record=item=1"});
        Sim(QStringList{"init", Path("0A"), "--code=0A", "--peer=CB", "--read=" + Path("x/CB-0A.zip")} + shopExtra);
    }
    // Parameter file, registry, run: what the jobs do before judging.
    int Run(TConfiguratorVariant variant, const QString& folder, const QString& codes, int timeoutMinutes = 1)
    {
        TParameterFileRequest request;
        request.Variant = variant;
        request.Codes = codes;
        // An archive run needs no peer codes but a target file, and is asked for outside shared
        // mode.
        if (variant == TConfiguratorVariant::Archive) {
            request.SharedMode = false;
            request.UnloadTarget = Path("arc/dump.zip");
        }
        parameterFile_ = WriteParameterFile(request, job_.settings);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_FALSE(parameterFile_.isEmpty());
        PrepareOneCRegistry(job_, folder, variant);
        return RunConfigurator(job_, folder, "Admin", "pw", parameterFile_, timeoutMinutes);
    }

    TRecordingJob job_;
    QString parameterFile_;
    std::optional<testsupport::TScopedProgramFolder> programFolder_;
};

TEST_F(ConfiguratorWithSimulatorTest, SendThenReceiveSucceed)
{
    REQUIRE_TOOL(BuiltProgram("onec-sim"));
    MakeInfobases();
    // The codes name the peer: CB writes for 0A here, and 0A reads from CB below.
    const int sent = Run(TConfiguratorVariant::Send, Path("CB"), "0A");
    EXPECT_TRUE(CheckConfiguratorResult(job_, TConfiguratorVariant::Send, sent));
    EXPECT_TRUE(CheckConfiguratorLog(job_, TConfiguratorVariant::Send, parameterFile_, 1));
    // Fatal, since the receive that follows has nothing to load without this archive.
    ASSERT_TRUE(QFileInfo::exists(Path("x/CB-0A.zip")));

    const int received = Run(TConfiguratorVariant::Receive, Path("0A"), "CB");
    // parameterFile_ now holds the path of the second run, so the log of the send has to be
    // checked before Run is called again.
    EXPECT_TRUE(CheckConfiguratorLog(job_, TConfiguratorVariant::Receive, parameterFile_, 1));
    EXPECT_TRUE(CheckConfiguratorResult(job_, TConfiguratorVariant::Receive, received));
    EXPECT_TRUE(ReadFile(Path("0A/onec-sim.data")).contains("item=1"));
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << S(job_.ErrorTexts().join(u'\n'));
}

TEST_F(ConfiguratorWithSimulatorTest, ArchiveUnloadSucceeds)
{
    REQUIRE_TOOL(BuiltProgram("onec-sim"));
    MakeInfobases();
    // A time-out of 0 minutes must not end the run at once: the dump still has to be complete.
    const int result = Run(TConfiguratorVariant::Archive, Path("CB"), {}, 0);
    EXPECT_TRUE(CheckConfiguratorResult(job_, TConfiguratorVariant::Archive, result));
    EXPECT_TRUE(CheckConfiguratorLog(job_, TConfiguratorVariant::Archive, parameterFile_, 1));
    EXPECT_TRUE(QFileInfo::exists(Path("arc/dump.zip")));
}

TEST_F(ConfiguratorWithSimulatorTest, FailedLoadIsReportedWithItsErrors)
{
    REQUIRE_TOOL(BuiltProgram("onec-sim"));
    MakeInfobases({"--set=Simulate/UploadError=Нет связи"});
    // Both settings are needed for a receive to name the single error besides the general message.
    job_.settings.SetShowConfMsg(true);
    job_.settings.SetConfErrOnlyShow(true);
    const int result = Run(TConfiguratorVariant::Receive, Path("0A"), "CB");
    EXPECT_FALSE(CheckConfiguratorLog(job_, TConfiguratorVariant::Receive, parameterFile_, 1));
    EXPECT_FALSE(CheckConfiguratorResult(job_, TConfiguratorVariant::Receive, result));
    // The order of the texts follows the order of the checks: the log check adds the first two
    // lines, the result check the third.
    EXPECT_EQ(S(job_.ErrorTexts().join(u'\n')),
              "Для ИБ \"CB\" обнаружена ошибка \"Нет связи; CB\"!\n"
              "Ошибка! Найдено соообщение об ошибке в логе 1С.\n"
              "Ошибка! Автоообмен завершен с ошибкой.");
}

TEST_F(ConfiguratorWithSimulatorTest, MissingLogIsAFailure)
{
    REQUIRE_TOOL(BuiltProgram("onec-sim"));
    MakeInfobases({"--set=Simulate/NoLog=true"});
    // The variant is Send but the folder is the shop's, as the NoLog setting was given to 0A. The
    // run's result is not looked at; the missing log alone has to fail it.
    Run(TConfiguratorVariant::Send, Path("0A"), "CB");
    EXPECT_FALSE(CheckConfiguratorLog(job_, TConfiguratorVariant::Send, parameterFile_, 1));
    EXPECT_EQ(S(job_.ErrorTexts().join(u'\n')),
              "Ошибка! Лог-файл 1С не создан. Возможно, конфигуратор занят другой задачей.");
}

TEST_F(ConfiguratorWithSimulatorTest, HangingConfiguratorIsStoppedAtTheTimeOut)
{
    REQUIRE_TOOL(BuiltProgram("onec-sim"));
    MakeInfobases({"--set=Simulate/Hang=true"});
    TScopedVirtualClock clock;
    // Minutes pass on the virtual clock while the run waits.
    std::atomic<bool> done{false};
    // Each step adds 10 virtual seconds per 20 real milliseconds, so the one-minute time-out
    // passes after six steps, in little more than a tenth of a second. The lambda uses clock and
    // done by reference, so the thread must have ended before they go out of scope; setting done
    // and then waiting makes sure of that.
    std::unique_ptr<QThread> ticker(QThread::create([&] {
        while (!done) {
            clock->Advance(10000);
            QThread::msleep(20);
        }
    }));
    ticker->start();
    const int result = Run(TConfiguratorVariant::Receive, Path("0A"), "CB", 1);
    done = true;
    ticker->wait();
    // A run stopped at the time-out gives the result 1.
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(CheckConfiguratorLog(job_, TConfiguratorVariant::Receive, parameterFile_, 1));
    // Shows that the simulator did start and hang, so the failure does not come from a program
    // that never ran.
    EXPECT_TRUE(ReadFile(Path("0A/onec-sim.journal")).contains("result=hang"));
}

} // namespace
