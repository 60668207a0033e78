#include "EndToEndFixture.h"
#include "ProgramHome.h"
#include "WineTestPrefix.h"

#include "core/engine/wine/WindowsPaths.h"
#include "core/storage/OptionList.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>

using namespace testsupport;

namespace {

// The real program, started as a service starts it (C.UTF-8, no display,
// no Wine settings: the prefix is the one the .exe lies in), runs the
// stand-in under Wine for a receive and a send through the folder "share".
class WineProgramTest : public EndToEndTest {
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        REQUIRE_WINE();
        prefix_ = WineTestPrefix();
        ASSERT_FALSE(prefix_.isEmpty());
        WriteProgramIni(home_, {"PathTo1C=" + WineStandInPath(), "DetailMes=1", "SaveLog=1", "ShowInTray=0",
                                "SoundAlert=0", "CodePage=CP1251"});
        qputenv("LC_ALL", "C.UTF-8");
        qputenv("LANG", "C.UTF-8");
        infobase_ = Path(QStringLiteral("Магазин №2 на Садовой"));
        ASSERT_TRUE(QDir().mkpath(infobase_ + "/out"));
        ASSERT_TRUE(QDir().mkpath(Path("share")));
        WriteFile(infobase_ + "/1Cv7.DD", "DD");
    }
    void TearDown() override
    {
        qunsetenv("LC_ALL");
        qunsetenv("LANG");
        EndToEndTest::TearDown();
    }

    void StandInDoes(const QStringList& lines)
    {
        WriteFile(infobase_ + "/StandIn.ini", EncodeText(lines.join("\r\n") + "\r\n", "CP1251"));
    }
    QString Journal() const { return DecodeText(ReadFile(infobase_ + "/StandIn.journal"), "CP1251"); }

    ExchangeSettings NewExchange() const
    {
        ExchangeSettings e = NewExchangeSettings();
        e.Name = QStringLiteral("Садовая");
        e.OneSPath = infobase_;
        e.OneSLogin = QStringLiteral("Администратор");
        e.OneSPsw = QStringLiteral("тайна 7");
        e.BaseCode = "CB";
        e.RecMailFTP = kTransportLocal;
        e.SendMailFTP = kTransportLocal;
        e.RecLocalFilename = Path("share/CB-0A.zip");
        e.RecDir = infobase_ + "/in";
        e.SendFile = infobase_ + "/out/0A-CB.zip";
        e.SendLocalFilename = Path("share/0A-CB.zip");
        e.RecCheckOldFile = "n";
        e.OneSTimeout = 1;
        return e;
    }

    QString prefix_;
    QString infobase_;
};

TEST_F(WineProgramTest, ReceiveAndSendRunTheWindowsConfiguratorInItsPrefix)
{
    StandInDoes({"Write.CB=" + TDriveMap(prefix_).ToWindows(infobase_ + "/out/0A-CB.zip")});
    // A peer's archive, as the receive takes it from the share.
    QProcess zip;
    WriteFile(Path("1Cv77Dld.id"), "DistribDataTransferFile,7.70");
    zip.start("zip", {"-j", Path("share/CB-0A.zip"), Path("1Cv77Dld.id")});
    ASSERT_TRUE(zip.waitForFinished() && zip.exitCode() == 0);
    const int id = AddExchange(NewExchange());

    RunJob("/READ_WRITE", id);

    const QString history = History();
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0) << history.toStdString();
    EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0) << history.toStdString();
    EXPECT_TRUE(ReadFile(Path("share/0A-CB.zip")).startsWith("PK")) << history.toStdString();
    EXPECT_FALSE(history.contains("!!!")) << history.toStdString();
    EXPECT_EQ(Journal().count(QStringLiteral("user=Администратор;password=тайна 7;mode=exchange;acp=1251;result=ok")),
              2)
        << Journal().toStdString();
}

// A Configurator left hanging by a killed program keeps its infobase busy
// for as long as its time-out; past it, the next run ends it and works.
TEST_F(WineProgramTest, AHungConfiguratorLeftByAKilledProgramIsEndedOnceItsTimeIsUp)
{
    StandInDoes({"Hang=1"});
    const int id = AddExchange(NewExchange());
    StartProgram();
    HandOver({"/WRITE", QString::number(id)});
    ASSERT_TRUE(WaitUntil([&] { return Journal().contains("mode=hang"); }, 60000)) << History().toStdString();
    ASSERT_NO_FATAL_FAILURE(KillProgram());

    qsizetype before = History().size();
    RunJob("/WRITE", id);
    EXPECT_TRUE(History().mid(before).contains(QStringLiteral("[Садовая] - Ошибка! В ИБ ещё работает конфигуратор, "
                                                              "запущенный программой раньше; новый запуск отменён, ИБ занята.")))
        << History().mid(before).toStdString();
    EXPECT_EQ(Journal().count("mode=hang"), 1) << "nothing started beside it";

    // OneSTimeout is a minute: the leftover has outlived it a little later.
    StandInDoes({"Write.CB=" + TDriveMap(prefix_).ToWindows(infobase_ + "/out/0A-CB.zip")});
    QThread::sleep(62);
    before = History().size();
    RunJob("/WRITE", id);
    const QString third = History().mid(before);
    EXPECT_TRUE(third.contains(QStringLiteral("Завершен конфигуратор, оставшийся от прежнего запуска программы"))) << third.toStdString();
    EXPECT_TRUE(Journal().contains("mode=exchange")) << third.toStdString();
    EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0) << third.toStdString();
}

} // namespace
