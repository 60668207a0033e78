#include "ProgramHome.h"
#include "TestSupport.h"
#include "core/storage/ExchangeSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <memory>

using namespace testsupport;

namespace {

// The real program, headless, sending for one exchange whose "1C" is a
// script that takes a few seconds and then marks that it got to its end: the
// Configurator in the middle of its run when the program is told to stop.
class ProgramEndingE2eTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        REQUIRE_TOOL("sh");
        REQUIRE_TOOL("sleep");
        MakeRuntimeFolder(Path("run"));
        home_ = Path("home");
        const QString oneC = Path("1cv7");
        WriteScript(oneC, QStringLiteral("sleep 4\necho done > '%1'").arg(Marker()));
        WriteProgramIni(home_, {"PathTo1C=" + oneC, "SaveLog=0", "ShowInTray=0", "SoundAlert=0"});
        QDir().mkpath(Path("ib"));
        id_ = AddExchangeToHome(home_, LocalSendExchange("Склад", Path("ib"), Path("share")));
    }

    QString Marker() const { return Path("configurator-done"); }

    QStringList Environment() const { return HeadlessEnvironment(home_, Path("run"), "ending"); }

    // The program sending, its Configurator running.
    void StartSending()
    {
        program_ = std::make_unique<TRunningProgram>();
        ASSERT_TRUE(program_->Start({"/WRITE", QString::number(id_)}, Environment(), Path()));
        ASSERT_TRUE(Says("Запускаем 1С для автообмена")) << Output().toStdString();
    }

    QString Output() { return program_->Output(); }
    bool Says(const QString& text) { return program_->Says(text); }
    void Signal(int signalNumber) { program_->Signal(signalNumber); }
    int Ends() { return program_->Ends(); }

    int id_ = 0;
    QString home_;
    std::unique_ptr<TRunningProgram> program_;
};

// A stop in the middle of a Configurator run lets it finish and the job end
// with its closing steps; meanwhile a command is turned away with a reason.
TEST_F(ProgramEndingE2eTest, AStopWaitsForTheRunningConfiguratorAndTheJobsEnd)
{
    StartSending();
    Signal(SIGTERM);
    ASSERT_TRUE(Says("Завершение работы: новые задания не запускаются")) << Output().toStdString();

    const TProgramRun second = RunProgram({"/READ", QString::number(id_)}, Environment(), Path());
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_TRUE(second.output.contains("завершает работу")) << second.output.toStdString();

    // The stand-in Configurator writes no log: the send fails, and so does the run.
    EXPECT_EQ(Ends(), 1) << Output().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Marker())) << "the Configurator was stopped: " << Output().toStdString();
    const QString output = Output();
    EXPECT_TRUE(output.contains("[Склад] - Выход из процесса выгрузки")) << output.toStdString();
    EXPECT_FALSE(output.contains("остановлены принудительно")) << output.toStdString();
    EXPECT_FALSE(output.contains("Вход в процесс загрузки")) << "the refused command ran: " << output.toStdString();
}

// A second stop does not wait: the Configurator is stopped, the history says
// so, and the job still ends with its closing steps.
TEST_F(ProgramEndingE2eTest, ASecondStopStopsTheConfiguratorAndSaysSo)
{
    StartSending();
    Signal(SIGTERM);
    ASSERT_TRUE(Says("Завершение работы: новые задания не запускаются")) << Output().toStdString();
    Signal(SIGTERM);
    EXPECT_EQ(Ends(), 1) << "the send was cut short: " << Output().toStdString();
    const QString output = Output();
    EXPECT_FALSE(QFileInfo::exists(Marker())) << output.toStdString();
    EXPECT_TRUE(output.contains("!!!")) << output.toStdString();
    EXPECT_TRUE(output.contains("[Кворвандел] - Ошибка! Задания не завершились")) << output.toStdString();
    EXPECT_TRUE(output.contains("[Склад] - Выход из процесса выгрузки")) << output.toStdString();
}

} // namespace
