#include "RecordingJob.h"
#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "WineTestPrefix.h"

#include "ProgramHome.h"
#include "core/engine/configurator/Configurator.h"
#include "core/engine/configurator/ConfiguratorLog.h"
#include "core/engine/configurator/ConfiguratorProcesses.h"
#include "core/engine/configurator/ParameterFile.h"
#include "core/engine/infobase/FreeInfobase.h"
#include "core/engine/infobase/InfobaseFolders.h"
#include "core/engine/wine/WindowsPaths.h"
#include "core/engine/wine/WineSetup.h"
#include "platform/CodePage.h"
#include "platform/OpenFiles.h"
#include "platform/ProcessTable.h"
#include "platform/Quitting.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <future>
#include <vector>

using namespace testsupport;

namespace {

std::string S(const QString& text)
{
    return text.toStdString();
}

// The stand-in run under real Wine in the shared prefix, through the
// program's own steps, with the environment of a service: C.UTF-8, no display.
class WineConfiguratorTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        REQUIRE_WINE();
        prefix_ = WineTestPrefix();
        ASSERT_FALSE(prefix_.isEmpty());
        home_ = std::make_unique<TScopedProgramFolder>(Path("home"));
        qputenv("LC_ALL", "C.UTF-8");
        qunsetenv("DISPLAY");
        job_.settings.SetPathTo1C(WineStandInPath());
        job_.settings.SetCodePage("CP1251");
        infobase_ = Path(QStringLiteral("База №1 с пробелами"));
        ASSERT_TRUE(QDir().mkpath(infobase_));
        WriteFile(infobase_ + "/1Cv7.DD", "DD");
    }
    void TearDown() override { qunsetenv("LC_ALL"); }

    void StandInDoes(const QString& folder, const QStringList& lines)
    {
        WriteFile(folder + "/StandIn.ini", EncodeText(lines.join("\r\n") + "\r\n", "CP1251"));
    }
    QString Windows(const QString& path) const { return TDriveMap(prefix_).ToWindows(path); }

    QString ParameterFile(TConfiguratorVariant variant, const QString& codes, const QString& unloadTo = {})
    {
        TParameterFileRequest request;
        request.Variant = variant;
        request.Codes = codes;
        request.UnloadTarget = unloadTo;
        return WriteParameterFile(request, job_.settings);
    }
    int Run(const QString& parameterFile, const QString& folder = {}, int timeoutMinutes = 1)
    {
        return RunConfigurator(job_, folder.isEmpty() ? infobase_ : folder, QStringLiteral("Иванов И.И."),
                               QStringLiteral("пароль 1"), parameterFile, timeoutMinutes);
    }
    // The stand-in's journal: one line a run, in CP1251.
    QString Journal(const QString& folder) const
    {
        return DecodeText(ReadFile(folder + "/StandIn.journal"), "CP1251");
    }

    QString prefix_;
    QString infobase_;
    std::unique_ptr<TScopedProgramFolder> home_;
    TRecordingJob job_;
};

// A receive and a send with two codes reach the stand-in with the paths in
// their Windows form, Cyrillic, blanks and "№" included, and the ANSI code
// page of CodePage, although the program runs under C.UTF-8.
TEST_F(WineConfiguratorTest, ReceiveAndSendWithSeveralCodesUnderAServiceLocale)
{
    StandInDoes(infobase_, {"Write.0A=" + Windows(Path("out/0A0.zip")), "Write.0B=" + Windows(Path("out/0B0.zip"))});
    ASSERT_TRUE(QDir().mkpath(Path("out")));
    const QString receive = ParameterFile(TConfiguratorVariant::Receive, "CB");
    EXPECT_TRUE(DecodeText(ReadFile(receive), "CP1251").contains("Output=" + Windows(ConfiguratorLogPath(receive)) + "\r\n"));
    EXPECT_EQ(Run(receive), 0) << S(job_.Texts().join('\n'));
    EXPECT_TRUE(CheckConfiguratorLog(job_, TConfiguratorVariant::Receive, receive, 1)) << S(job_.Texts().join('\n'));

    const QString send = ParameterFile(TConfiguratorVariant::Send, "0A,0B");
    EXPECT_EQ(Run(send), 0);
    EXPECT_TRUE(CheckConfiguratorLog(job_, TConfiguratorVariant::Send, send, 2)) << S(job_.Texts().join('\n'));
    for (const QString& file : {Path("out/0A0.zip"), Path("out/0B0.zip")})
        EXPECT_TRUE(ReadFile(file).startsWith("PK\x03\x04")) << S(file);
    EXPECT_EQ(S(Journal(infobase_)),
              S(QStringLiteral("user=Иванов И.И.;password=пароль 1;mode=exchange;acp=1251;result=ok\r\n").repeated(2)));
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << S(job_.ErrorTexts().join('\n'));
}

// The archive dump names its target in the prefix's form too.
TEST_F(WineConfiguratorTest, TheArchiveDumpIsWrittenWhereTheParameterFileSays)
{
    ASSERT_TRUE(QDir().mkpath(Path("Архив")));
    const QString target = Path(QStringLiteral("Архив/2024-03-05 14-07.zip"));
    const QString prm = ParameterFile(TConfiguratorVariant::Archive, {}, target);
    EXPECT_TRUE(DecodeText(ReadFile(prm), "CP1251").contains("UnloadToFile=" + Windows(target) + "\r\n"));
    EXPECT_EQ(Run(prm, {}, 0), 0);
    EXPECT_TRUE(CheckConfiguratorLog(job_, TConfiguratorVariant::Archive, prm, 1)) << S(job_.Texts().join('\n'));
    EXPECT_TRUE(ReadFile(target).startsWith("PK\x03\x04"));
}

// A service has no display; the Configurator opens its windows on a private
// one all the same.
TEST_F(WineConfiguratorTest, AConfiguratorWithoutADisplayGetsOneOfItsOwn)
{
    ASSERT_TRUE(qEnvironmentVariable("DISPLAY").isEmpty());
    StandInDoes(infobase_, {"Window=1"});
    EXPECT_EQ(Run(ParameterFile(TConfiguratorVariant::Send, "0A")), 0) << S(job_.Texts().join('\n'));
    EXPECT_TRUE(Journal(infobase_).contains("mode=window;acp=1251;result=ok")) << S(Journal(infobase_));
    EXPECT_TRUE(QFileInfo(Path("home/Xauthority")).permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
}

// Wine hands on the exit code whole; a run right after another never finds
// the infobase busy, since nothing of a finished run stays behind.
TEST_F(WineConfiguratorTest, ExitCodesPassAndARunRightAfterARunIsFree)
{
    for (const int code : {0, 3, 7, 255, 0, 0}) {
        StandInDoes(infobase_, {"Exit=" + QString::number(code)});
        EXPECT_EQ(Run(ParameterFile(TConfiguratorVariant::Send, "0A")), code);
    }
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << S(job_.ErrorTexts().join('\n'));
}

// What the stand-in and Wine write to standard error lands beside the log
// and is quoted when the run fails.
TEST_F(WineConfiguratorTest, AFailedRunQuotesItsStandardError)
{
    StandInDoes(infobase_, {"Exit=2", QStringLiteral("Stderr=Ошибка лицензии: ключ не найден")});
    const QString prm = ParameterFile(TConfiguratorVariant::Send, "0A");
    EXPECT_EQ(Run(prm), 2);
    ASSERT_EQ(job_.Lines().size(), 1) << S(job_.Texts().join('\n'));
    EXPECT_TRUE(job_.Lines()[0].Text.contains(QStringLiteral("Ошибка лицензии: ключ не найден")))
        << S(job_.Lines()[0].Text);
    EXPECT_TRUE(CheckConfiguratorResult(job_, TConfiguratorVariant::Send, 0));
}

// The password goes to the Configurator whole, and no process of the run
// shows it in the process list.
TEST_F(WineConfiguratorTest, ThePasswordNeverStandsInTheProcessList)
{
    StandInDoes(infobase_, {"Hang=1"});
    const QString password = QStringLiteral("СекретныйПароль77");
    const QString prm = ParameterFile(TConfiguratorVariant::Receive, "CB");
    auto run = std::async(std::launch::async,
                          [&] { return RunConfigurator(job_, infobase_, "u", password, prm, 1); });
    ASSERT_TRUE(WaitUntil([&] { return Journal(infobase_).contains("mode=hang"); }, 60000));
    QStringList seen;
    for (const TProcessEntry& process : ListProcesses())
        if (process.Arguments.join(' ').contains(password))
            seen << process.Arguments.join(' ');
    const QList<TProcessEntry> ours = OurConfiguratorsOf(job_.settings, infobase_);
    StopStartedPrograms();
    EXPECT_EQ(run.get(), 259);
    ResetStartedProgramsStop();
    EXPECT_TRUE(seen.isEmpty()) << S(seen.join('\n'));
    ASSERT_EQ(ours.size(), 1) << "the run is known by its command line";
    EXPECT_TRUE(ours[0].Arguments.contains("/P" + QString(password.size(), u'*'))) << S(ours[0].Arguments.join(' '));
    EXPECT_TRUE(Journal(infobase_).contains(";password=" + password + ";"));
    EXPECT_TRUE(WaitUntil([&] { return OurConfiguratorsOf(job_.settings, infobase_).isEmpty(); }, 10000))
        << "stopping the run ends the Configurator too";
}

// Without a locale for CodePage nothing starts: the line names the fix.
TEST_F(WineConfiguratorTest, AMissingLocaleIsSaidBeforeAnythingStarts)
{
    qputenv("LOCPATH", Path("no-locales").toUtf8());
    const QString prm = ParameterFile(TConfiguratorVariant::Send, "0A");
    const int result = Run(prm);
    qunsetenv("LOCPATH");
    EXPECT_EQ(result, ConfiguratorNotStarted);
    EXPECT_FALSE(CheckConfiguratorResult(job_, TConfiguratorVariant::Send, result));
    ASSERT_EQ(job_.ErrorTexts().size(), 1);
    EXPECT_TRUE(job_.ErrorTexts()[0].contains("ru_RU.UTF-8")) << S(job_.ErrorTexts()[0]);
    EXPECT_TRUE(job_.ErrorTexts()[0].contains("locale-gen")) << S(job_.ErrorTexts()[0]);
    EXPECT_FALSE(QFileInfo::exists(infobase_ + "/StandIn.journal"));
}

// A Windows program Wine cannot start gets a line of its own, with Wine's
// reason, and is never called a failure of 1C.
TEST_F(WineConfiguratorTest, AnExeThatCannotStartIsSaidAsSuch)
{
    const QString broken = prefix_ + "/drive_c/Program Files/1Cv77/BIN/" + QFileInfo(Path()).fileName() + "-1cv7.exe";
    WriteFile(broken, "not a program");
    job_.settings.SetPathTo1C(broken);
    const int result = Run(ParameterFile(TConfiguratorVariant::Archive, {}, Path("dump.zip")));
    QFile::remove(broken);
    EXPECT_EQ(result, ConfiguratorNotStarted);
    EXPECT_FALSE(CheckConfiguratorResult(job_, TConfiguratorVariant::Archive, result));
    const QString lines = job_.Texts().join('\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("Ошибка! Wine не смог запустить 1С"))) << S(lines);
    EXPECT_TRUE(lines.contains("quorvandel-launch: cannot start the program")) << S(lines);
    EXPECT_FALSE(lines.contains(QStringLiteral("1С завершила работу с ошибкой"))) << S(lines);
}

// The 1C keys go into the prefix's own registry, where the exchange dialog
// reads the known infobases back.
TEST_F(WineConfiguratorTest, TheInfobaseIsRegisteredInThePrefixAndReadBack)
{
    PrepareOneCRegistry(job_, infobase_, TConfiguratorVariant::Receive);
    PrepareOneCRegistry(job_, infobase_, TConfiguratorVariant::Send);
    EXPECT_EQ(S(job_.Texts().join('\n')), "Создаем новую ИБ, т.к. по данному пути нет зарегестрированных ИБ")
        << "the second run finds the title";
    EXPECT_TRUE(KnownInfobaseFolders(KnownInfobasesSourceFor(job_.settings)).contains(infobase_));
    EXPECT_FALSE(QFileInfo::exists(Path("home/OneCRegistry.reg"))) << "nothing goes into the program's own store";

    // The keys as 1C reads them, through Wine's own registry tool; with
    // MinimizeConf the placement goes only where 1C keeps one already.
    const QString root = "HKCU\\Software\\1C\\1Cv7\\7.7\\";
    const QString title = Windows(infobase_).replace('\\', '_');
    const auto reg = [&](const QStringList& arguments) {
        QProcess reg;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("WINEPREFIX", prefix_);
        environment.insert("WINEDEBUG", "-all");
        environment.insert("LC_ALL", "ru_RU.UTF-8");
        reg.setProcessEnvironment(environment);
        reg.start("wine", QStringList{"reg"} + arguments);
        reg.waitForFinished(60000);
        // A Windows console program writes in the OEM code page.
        return DecodeText(reg.readAllStandardOutput(), "CP866");
    };
    const auto query = [&](const QString& key) { return reg({"query", key}); };
    EXPECT_TRUE(query(root + "Titles").contains(Windows(infobase_) + "\\    REG_SZ    " + title)) << S(query(root + "Titles"));
    EXPECT_TRUE(query(root + "Options\\TIPOTHDAYGLB").contains("TipOfTheDayGlobal    REG_SZ    0"));
    EXPECT_TRUE(query(root + title + "\\Config\\TipOfTheDay").contains("ShowInStart    REG_DWORD    0x0"));
    job_.settings.SetMinimizeConf(true);
    PrepareOneCRegistry(job_, infobase_, TConfiguratorVariant::Archive);
    EXPECT_FALSE(query(root + title + "\\Config\\Windows").contains(QStringLiteral("Конфигуратор")));
    reg({"add", root + title + "\\Config\\Windows", "/f"});
    PrepareOneCRegistry(job_, infobase_, TConfiguratorVariant::Archive);
    EXPECT_TRUE(query(root + title + "\\Config\\Windows")
                    .contains(QStringLiteral("Конфигуратор    REG_SZ    2,2,-32000,-32002,-1,-1,22,29,790,535")))
        << S(query(root + title + "\\Config\\Windows"));
}

// A prefix Wine has never made is made before the run, with a line, and
// outside the Configurator's time-out; "wine ..." in the field is explained.
TEST_F(WineConfiguratorTest, ANewPrefixIsMadeBeforeTheFirstRun)
{
    const QString exe = Path("fresh/drive_c/1Cv77/BIN/1cv7s.exe");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(exe).absolutePath()));
    ASSERT_TRUE(QFile::copy(WineStandInPath(), exe));
    job_.settings.SetPathTo1C(exe);
    EXPECT_EQ(Run(ParameterFile(TConfiguratorVariant::Send, "0A")), 0) << S(job_.Texts().join('\n'));
    EXPECT_EQ(S(job_.Texts().join('\n')),
              S(QStringLiteral("Первый запуск Wine в префиксе \"%1\": Wine создаёт префикс, это займёт до минуты...")
                    .arg(Path("fresh"))));
    EXPECT_TRUE(QFileInfo(Path("fresh/drive_c/windows/system32")).isDir());

    job_.settings.SetPathTo1C("wine " + exe);
    EXPECT_FALSE(CheckOneCProgram(job_));
    EXPECT_TRUE(job_.ErrorTexts().last().contains(QStringLiteral("без команды wine"))) << S(job_.ErrorTexts().last());
}

// Freeing the infobase ends the users of this infobase in the prefix and
// leaves Wine and the users of another infobase running.
TEST_F(WineConfiguratorTest, ForcedFreeingEndsOnlyTheSessionsOfThisInfobase)
{
    const QString other = Path("other");
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_EQ(Run(ParameterFile(TConfiguratorVariant::Send, "0A")), 0);   // Wine is running now
    std::vector<std::unique_ptr<QProcess>> sessions;
    for (const QString& folder : {infobase_, other}) {
        auto session = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("WINEPREFIX", prefix_);
        environment.insert("WINEDEBUG", "-all");
        environment.insert("LC_ALL", "ru_RU.UTF-8");
        session->setProcessEnvironment(environment);
        session->start("wine", {WineStandInPath(), "HOLD", "/D" + Windows(folder)});
        ASSERT_TRUE(session->waitForStarted());
        sessions.push_back(std::move(session));
    }
    ASSERT_TRUE(WaitUntil([&] { return ProcessesOfInfobase(job_.settings, infobase_).size() == 1
                                       && ProcessesOfInfobase(job_.settings, other).size() == 1; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return !FindFileHolders(infobase_).isEmpty(); }, 30000))
        << "Wine's server holds the infobase's files for the session";
    const pid_t server = FindFileHolders(infobase_).first().Pid;

    EXPECT_TRUE(ForceUsersOff(job_, infobase_)) << S(job_.Texts().join('\n'));
    const QString lines = job_.Texts().join('\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("Завершен процесс"))) << S(lines);
    EXPECT_TRUE(lines.contains("HOLD /D" + Windows(infobase_))) << S(lines);
    EXPECT_TRUE(sessions[0]->waitForFinished(10000));
    EXPECT_EQ(ProcessesOfInfobase(job_.settings, other).size(), 1) << "the other infobase's user goes on";
    EXPECT_EQ(::kill(server, 0), 0) << "Wine's server goes on";
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << S(job_.ErrorTexts().join('\n'));
    sessions[1]->kill();
    sessions[1]->waitForFinished();
}

} // namespace
