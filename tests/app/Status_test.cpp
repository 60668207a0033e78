/*
 * Runs the built program with "--status" and "--check" as separate processes and judges them by
 * exit code and output. Each test fills a home folder with an ini file and an exchange, while a
 * shell script plays the Configurator, so that a send fails quickly or lasts as long as the test
 * needs. Snapshots of the home taken before and after show that both commands only read. The
 * runtime folder and session name are the same for every start, which is how "--status" can find
 * an instance at work.
 */
#include "ProgramHome.h"
#include "TestSupport.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/RunOutcome.h"
#include "core/storage/SettingsDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

using namespace testsupport;

namespace {

// "--status" and "--check" of the real program against a home of the
// test's, with an instance working it where a test needs one.
class StatusTest : public SandboxTest {
protected:
    void SetUp() override
    {
        // Only the script and the runtime folder are made here. The home does not exist until a
        // test adds an exchange or writes the ini file.
        SandboxTest::SetUp();
        REQUIRE_TOOL("sh");
        MakeRuntimeFolder(Path("run"));
        home_ = Path("home");
        oneC_ = Path("1cv7");
        SetOneC("exit 0");
    }

    // A Configurator that does `script` and writes no log: every send fails.
    void SetOneC(const QString& script) { WriteScript(oneC_, script); }

    // Returns the id of the new exchange. The ini file is written anew on each call, so a test
    // that wants another PathTo1C must write its own after this call. Neither the infobase nor the
    // share folder is created here, and "--check" reports both when they are missing.
    int AddExchange(const QString& name, const QString& infobase)
    {
        WriteProgramIni(home_, {"PathTo1C=" + oneC_, "ShowInTray=0", "SoundAlert=0"});
        return AddExchangeToHome(home_, LocalSendExchange(name, infobase, Path("share")));
    }

    QStringList Environment() const { return HeadlessEnvironment(home_, Path("run"), "status"); }

    TProgramRun Run(const QStringList& args) { return RunProgram(args, Environment(), Path()); }

    // Every file of the home with its size and moment of change.
    QStringList HomeSnapshot() const
    {
        QStringList files;
        // Hidden and system entries are included so that a stray lock or journal file would show
        // up as well.
        QDirIterator it(home_, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            files << file.filePath() + ' ' + QString::number(file.size()) + ' '
                         + file.lastModified().toString(Qt::ISODateWithMs);
        }
        // QDirIterator promises no order, so two snapshots are comparable only once sorted.
        files.sort();
        return files;
    }

    QString home_;
    QString oneC_;
};

TEST_F(StatusTest, StatusGivesTheLastRunsAndCreatesNothing)
{
    // With no home there is no settings database: the answer is exit code 3, and asking must not
    // create the folder. Later in this test 1 means an exchange whose last run failed and 0 that
    // all is well.
    const TProgramRun none = Run({"--status"});
    EXPECT_EQ(none.exitCode, 3) << none.output.toStdString();
    EXPECT_TRUE(none.output.contains("bases.db")) << none.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home_));

    QDir().mkpath(Path("ib"));
    const QString id = QString::number(AddExchange("Склад", Path("ib")));
    // A send that fails: its first error line is kept.
    ASSERT_EQ(Run({"/WRITE", id, "/CLOSE"}).exitCode, 1);
    // Taken after the send, which itself writes to the home; from here on only the two "--status"
    // calls, text and JSON, come before the comparison.
    const QStringList before = HomeSnapshot();
    const TProgramRun failed = Run({"--status"});
    EXPECT_EQ(failed.exitCode, 1) << failed.output.toStdString();
    EXPECT_TRUE(failed.output.contains("Программа с этой папкой не запущена.")) << failed.output.toStdString();
    EXPECT_TRUE(failed.output.contains("Обмен [" + id + "] Склад: успехов не было; ошибка ")) << failed.output.toStdString();
    EXPECT_TRUE(failed.output.contains(": Ошибка! ")) << failed.output.toStdString();

    const TProgramRun json = Run({"--status", "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const QJsonObject report = QJsonDocument::fromJson(json.output.toUtf8()).object();
    const QJsonObject exchange = report["exchanges"].toArray().first().toObject();
    EXPECT_EQ(exchange["id"].toInt(), id.toInt());
    EXPECT_TRUE(exchange["failed"].toBool());
    // The key has to be present with a null value: a missing key would read as undefined, for
    // which isNull() is false.
    EXPECT_TRUE(exchange["lastSuccess"].isNull());
    EXPECT_TRUE(exchange["lastFailureText"].toString().startsWith("Ошибка!")) << json.output.toStdString();
    EXPECT_FALSE(report["instanceRuns"].toBool());
    EXPECT_EQ(HomeSnapshot(), before) << "--status changed the folder";

    // A later success makes the exchange well again.
    {
        // The outcome is recorded directly, because the scripted Configurator cannot bring a send
        // to success. The block ends the test's use of the database before the program opens it
        // again.
        TSettingsDatabase db(home_ + "/bases.db");
        ASSERT_TRUE(RecordRunOutcome(db, TRunOf::Exchange, id.toInt(), true, {}));
    }
    const TProgramRun well = Run({"--status"});
    EXPECT_EQ(well.exitCode, 0) << well.output.toStdString();
    EXPECT_TRUE(well.output.contains("Склад: успех ")) << well.output.toStdString();
}

TEST_F(StatusTest, StatusNamesWhatTheRunningInstanceDoes)
{
    QDir().mkpath(Path("ib"));
    const QString id = QString::number(AddExchange("Склад", Path("ib")));
    // Replaces the quick script, so that the send is still waiting for its Configurator while
    // "--status" is asked.
    SetOneC("sleep 3");
    TRunningProgram instance;
    ASSERT_TRUE(instance.Start({"/WRITE", id, "/CLOSE"}, Environment(), Path())) << instance.Error().toStdString();
    // Waiting for this line makes sure the job is under way; asking earlier could find the
    // instance still starting.
    ASSERT_TRUE(instance.Says("Запускаем 1С")) << instance.Output().toStdString();
    const TProgramRun status = Run({"--status"});
    EXPECT_TRUE(status.output.contains("Выполняется сейчас: Выгрузка: Склад")) << status.output.toStdString();
    // The script writes no log even after its sleep, so the send fails and the instance ends with
    // 1.
    EXPECT_EQ(instance.Ends(), 1);
}

TEST_F(StatusTest, CheckNamesEveryProblemAndCreatesNothing)
{
    const QString id = QString::number(AddExchange("Склад", Path("no-such-infobase")));
    // Has to follow AddExchange, which writes an ini file pointing at the existing script. The
    // home now holds three faults: no Configurator, no infobase folder and no share folder. One
    // run must name all three rather than stop at the first.
    WriteProgramIni(home_, {"PathTo1C=" + Path("missing/1cv7.exe")});
    const QStringList before = HomeSnapshot();
    const TProgramRun broken = Run({"--check"});
    EXPECT_EQ(broken.exitCode, 1) << broken.output.toStdString();
    EXPECT_TRUE(broken.output.contains("Ошибка! Путь к 1С (PathTo1C): файла «" + Path("missing/1cv7.exe") + "» нет."))
        << broken.output.toStdString();
    EXPECT_TRUE(broken.output.contains("Обмен [" + id + "] Склад, информационная база: папки «" + Path("no-such-infobase")
                                       + "» нет."))
        << broken.output.toStdString();
    EXPECT_TRUE(broken.output.contains("Обмен [" + id + "] Склад, папка отправки: папки «" + Path("share") + "» нет."))
        << broken.output.toStdString();
    EXPECT_EQ(HomeSnapshot(), before) << "--check changed the folder";

    // Puts right exactly the three faults reported above, so exit code 0 shows that nothing else
    // was being complained of.
    QDir().mkpath(Path("no-such-infobase"));
    QDir().mkpath(Path("share"));
    WriteProgramIni(home_, {"PathTo1C=" + oneC_});
    const TProgramRun sound = Run({"--check"});
    EXPECT_EQ(sound.exitCode, 0) << sound.output.toStdString();
    EXPECT_TRUE(sound.output.contains("ошибок нет")) << sound.output.toStdString();
}

// A Windows Configurator is checked as its start under Wine needs it.
TEST_F(StatusTest, CheckOfAWindowsConfiguratorSaysWhatWineLacks)
{
    QDir().mkpath(Path("ib"));
    AddExchange("Склад", Path("ib"));
    WriteFile(Path("prefix/drive_c/1cv77/BIN/1cv7.exe"), "MZ");
    // The Configurator file exists inside a Wine prefix, but the Wine command names a file that
    // was never made, so the message must blame the command and give its path.
    WriteProgramIni(home_, {"PathTo1C=" + Path("prefix/drive_c/1cv77/BIN/1cv7.exe"), "WineCommand=" + Path("no-wine")});
    const TProgramRun run = Run({"--check"});
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("1С под Wine запустить нельзя")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("команда Wine \"" + Path("no-wine") + "\" не найдена")) << run.output.toStdString();
}

} // namespace
