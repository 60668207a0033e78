#include "EndToEndFixture.h"
#include "ProgramHome.h"
#include "UnendableHolder.h"
#include "ZipToolCheck.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace testsupport;

namespace {

// The peripheral infobase 0A exchanges its data with its central CB (both
// onec-sim) through the folder "share".
class ExchangeEndToEnd : public EndToEndTest {
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        Sim({"init", Path("cb"), "--code=CB", "--peer=0A", "--password=" + Password,
             "--write=" + Path("share/CB-0A.zip"), "--read=" + Path("share/0A-CB.zip"),
             QStringLiteral("--record=товар=Стол")});
        Sim({"init", Path("0a"), "--code=0A", "--peer=CB", "--password=" + Password,
             "--read=" + Path("0a/in/CB-0A.zip"), "--write=" + Path("0a/out/0A-CB.zip"),
             QStringLiteral("--record=заказ=42")});
    }

    // The exchange of 0A, written through the storage API before the program starts.
    int AddExchange()
    {
        ExchangeSettings e = NewExchangeSettings();
        e.Name = QStringLiteral("Магазин");
        e.OneSPath = Path("0a");
        e.BaseCode = "CB";
        e.RecMailFTP = kTransportLocal;
        e.SendMailFTP = kTransportLocal;
        e.RecLocalFilename = Path("share/CB-0A.zip");
        e.RecDir = Path("0a/in");
        e.SendFile = Path("0a/out/0A-CB.zip");
        e.SendLocalFilename = Path("share/0A-CB.zip");
        e.SendZipPsw = Password;
        e.SendAttachLog = "y";
        e.RecExtrLog = "y";
        e.RecCheckOldFile = "y";
        e.OneSTimeout = 1;
        return EndToEndTest::AddExchange(e);
    }
};

} // namespace

TEST_F(ExchangeEndToEnd, ReceiveThenSendCarryTheDataBothWays)
{
    const int id = AddExchange();
    const QString idText = QString::number(id);
    PeerRuns("cb", "WriteTo=0A");

    StartProgram();
    Command({"/READ", idText, "/CLOSE"});
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0) << History().toStdString();
    EXPECT_GT(Stamp(id, "LastRecDate").Days(), 0.0) << "the age test ran and remembers the archive";
    EXPECT_TRUE(Store("0a").contains(QStringLiteral("товар=Стол"))) << Store("0a").toStdString();
    const QString received = History();
    EXPECT_TRUE(received.contains(QStringLiteral("[Магазин] - Вход в процесс загрузки")));
    EXPECT_TRUE(received.contains(QStringLiteral("Запускаем 1С для автообмена [%1]...").arg(Path("0a"))));
    EXPECT_TRUE(received.contains(QStringLiteral("[Магазин] - Выход из процесса загрузки")));
    EXPECT_FALSE(received.contains("!!!")) << received.toStdString();

    StartProgram();
    Command({"/WRITE", idText, "/CLOSE"});
    EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0) << History().toStdString();
    EXPECT_TRUE(History().contains(QStringLiteral("[Магазин] - Файл скопирован.")));
    EXPECT_FALSE(History().contains("!!!")) << History().toStdString();
    const QString sent = Path("share/0A-CB.zip");
    ASSERT_TRUE(QFileInfo::exists(sent));

    REQUIRE_TOOL("unzip");
    EXPECT_EQ(TestArchiveWithTool("unzip", sent, Password), 0);
    REQUIRE_TOOL("7z");
    EXPECT_EQ(TestArchiveWithTool("7z", sent, Password), 0);

    PeerRuns("cb", "ReadFrom=0A");
    EXPECT_TRUE(Store("cb").contains(QStringLiteral("заказ=42"))) << Store("cb").toStdString();
}

// The same archive twice: the second receive is refused as old, says so in
// the history, leaves the stamps alone and the program still ends.
TEST_F(ExchangeEndToEnd, AnArchiveAlreadyLoadedIsRefused)
{
    const int id = AddExchange();
    const QString idText = QString::number(id);
    PeerRuns("cb", "WriteTo=0A");
    StartProgram();
    Command({"/READ", idText, "/CLOSE"});
    const TMoment firstRead = Stamp(id, "LastDoRead");
    ASSERT_GT(firstRead.Days(), 0.0) << History().toStdString();

    StartProgram();
    Command({"/READ", idText, "/CLOSE"});
    const QRegularExpression refused(
        QStringLiteral("!!!\\d\\d:\\d\\d:\\d\\d\\[Магазин\\] - Ошибка! Файл \"%1\" устарел!")
            .arg(QRegularExpression::escape(Path("0a/in/CB-0A.zip"))));
    EXPECT_TRUE(History().contains(refused)) << History().toStdString();
    EXPECT_EQ(Stamp(id, "LastDoRead"), firstRead);
}

// The program is killed while the Configurator loads, after the copy and
// after RecDelFile deleted the source: the next run loads the copy left in
// the receive folder, and nothing is lost.
TEST_F(ExchangeEndToEnd, AReceiveKilledDuringTheLoadIsFinishedByTheNextRun)
{
    const int id = AddExchange();
    ExchangeSettings e = Settings(id);
    e.RecDelFile = true;
    UpdateExchange(id, e);
    PeerRuns("cb", "WriteTo=0A");
    Sim({"set", Path("0a"), "Simulate/Hang=true"});

    StartProgram();
    HandOver({"/READ", QString::number(id)});
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Path("0a/onec-sim.journal")).contains("hang"); }, 30000))
        << History().toStdString();
    KillProgramAndItsConfigurator(Path("0a"));
    ASSERT_FALSE(QFileInfo::exists(Path("share/CB-0A.zip"))) << "the source was deleted after the copy";
    ASSERT_TRUE(QFileInfo::exists(Path("0a/in/CB-0A.zip")));
    ASSERT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
    ASSERT_FALSE(Store("0a").contains(QStringLiteral("товар=Стол")));

    Sim({"set", Path("0a"), "Simulate/Hang=false"});
    StartProgram();
    Command({"/READ", QString::number(id), "/CLOSE"});
    EXPECT_TRUE(History().contains(QStringLiteral("[Магазин] - Файл \"%1\" не найден. Проверим, есть ли файл на диске...")
                                       .arg(Path("share/CB-0A.zip"))))
        << History().toStdString();
    EXPECT_TRUE(Store("0a").contains(QStringLiteral("товар=Стол"))) << Store("0a").toStdString();
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
    EXPECT_GT(Stamp(id, "LastRecDate").Days(), 0.0) << "the age test judged the copy";
}

// The central CB receives from 0A and 0C; 0C's archive does not load, and
// the Configurator ends with 0 all the same. The real program names 0C in the
// history, shows no success balloon and leaves the stamp, so the schedule
// tries again; 0A's data is loaded.
TEST_F(EndToEndTest, SeveralCodesWithAPeerNotLoadedFailTheReceive)
{
    WriteProgramIni(home_, {"PathTo1C=" + BuiltProgram("onec-sim"), "DetailMes=1", "SaveLog=1", "ShowInTray=1",
                            "SoundAlert=0"});
    Sim({"init", Path("cb"), "--code=CB", "--peer=0A,0C", "--set=Simulate/ExitCode=0"});
    Sim({"init", Path("0a"), "--code=0A", "--peer=CB", "--write=" + Path("share/0A1.zip"), "--read=" + Path("0a/in.zip"),
         "--record=from0A=1"});
    PeerRuns("0a", "WriteTo=CB");
    WriteFile(Path("share/0C1.zip"), "no zip at all");
    ExchangeSettings e = NewExchangeSettings();
    e.Name = QStringLiteral("Центр");
    e.OneSPath = Path("cb");
    e.BaseCode = "0A,0C";
    e.RecMailFTP = kTransportLocal;
    e.RecLocalFilename = Path("share") + "/";
    e.OneSTimeout = 1;
    const int id = AddExchange(e);

    RunJob("/READ", id);
    EXPECT_TRUE(History().contains(QStringLiteral("[Центр] - Ошибка! Не загружены данные ИБ \"0C\".")))
        << History().toStdString();
    EXPECT_FALSE(QString::fromUtf8(program_->Output()).contains(QStringLiteral("выполнена!")))
        << program_->Output().toStdString();
    EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
    EXPECT_TRUE(Store("cb").contains("from0A=1")) << Store("cb").toStdString();
}

// The real program may not end a process of another user (it runs without
// the right to signal it) that holds the infobase: the forced freeing keeps
// the lock file and the users marker, the history names the process, and the
// receive ends before the exclusive load.
TEST_F(ExchangeEndToEnd, AHolderTheProgramCannotEndKeepsTheInfobaseLocked)
{
    REQUIRE_TOOL("setpriv");
    const QString lock = Path("0a/1Cv7.LCK");
    WriteFile(lock, "");
    WriteFile(Path("0a/SYSLOG/links.tmp"), "user\r\n");
    TUnendableHolder holder;
    REQUIRE_UNENDABLE_HOLDER(holder, {lock});
    Sim({"set", Path("cb"), "Simulate/MdEntry=true"});
    PeerRuns("cb", "WriteTo=0A");
    const int id = AddExchange();
    ExchangeSettings e = Settings(id);
    e.RecMono = "y";
    e.RecHardFreeUsers = "y";
    e.RecAutoClosePause = 0;
    UpdateExchange(id, e);

    StartProgram({"setpriv", "--bounding-set", "-kill", "--inh-caps", "-kill"});
    Command({"/READ", QString::number(id), "/CLOSE"});
    EXPECT_TRUE(History().contains(QStringLiteral("[Магазин] - Ошибка! Процесс %1 (python3) не завершен и держит файлы ИБ: %2")
                                       .arg(holder.Pid())
                                       .arg(QFileInfo(lock).canonicalFilePath())))
        << History().toStdString();
    EXPECT_TRUE(History().contains(
        QStringLiteral("[Магазин] - Ошибка! ИБ не освобождена: файлы \"1Cv7.LCK\" и \"SYSLOG/links.tmp\" оставлены.")));
    EXPECT_TRUE(holder.Running());
    EXPECT_TRUE(QFileInfo::exists(lock));
    EXPECT_TRUE(QFileInfo::exists(Path("0a/SYSLOG/links.tmp")));
    EXPECT_FALSE(QFileInfo::exists(Path("0a/QuorvandelStop")));
    EXPECT_FALSE(Store("0a").contains(QStringLiteral("товар=Стол"))) << "no load beside the live holder";
    EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
}
