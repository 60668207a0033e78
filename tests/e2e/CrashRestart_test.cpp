#include "EndToEndFixture.h"
#include "FtpServers.h"
#include "ProgramHome.h"
#include "core/engine/jobs/JobDirection.h"
#include "core/storage/OptionList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <csignal>

using namespace testsupport;

namespace {

// The peripheral infobase 0A exchanges with its central CB (both onec-sim)
// through the folder "share"; the real program is killed at one step of a
// receive or a send and started again.
class CrashRestartEndToEnd : public EndToEndTest {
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
        // Holds the step it runs at while the file "hold" exists; says it has
        // begun by the file "held". A killed program leaves it behind, so it
        // gives up after two minutes.
        holdScript_ = Path("hold.sh");
        WriteFile(holdScript_, QStringLiteral("#!/bin/sh\n"
                                              "touch \"%1\"\n"
                                              "i=0\n"
                                              "while [ -e \"%2\" ] && [ $i -lt 1200 ]; do\n"
                                              "  sleep 0.1; i=$((i+1))\n"
                                              "done\n")
                                   .arg(Path("held"), Path("hold"))
                                   .toUtf8());
        QFile::setPermissions(holdScript_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ExchangeSettings NewExchange() const
    {
        ExchangeSettings e = NewExchangeSettings();
        e.Name = QStringLiteral("Магазин");
        e.OneSPath = Path("0a");
        e.BaseCode = "CB";
        e.RecMailFTP = kTransportLocal;
        e.SendMailFTP = kTransportLocal;
        e.RecLocalFilename = Path("share/CB-0A.zip");
        e.RecDir = Path("0a/in");
        e.RecDelFile = true;
        e.SendFile = Path("0a/out/0A-CB.zip");
        e.SendLocalFilename = Path("share/0A-CB.zip");
        e.SendZipPsw = Password;
        e.RecCheckOldFile = "y";
        e.OneSTimeout = 1;
        return e;
    }

    // The folder "share" served by a real FTP server instead, as the root the
    // transfers go to and come from.
    void UseFtp(ExchangeSettings& e)
    {
        REQUIRE_PYFTPDLIB();
        // The FTP download, unlike the local copy, makes no receive folder.
        ASSERT_TRUE(QDir().mkpath(Path("share")) && QDir().mkpath(Path("0a/in")));
        const QString error = ftp_.Start(Path("share"));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        e.RecMailFTP = e.SendMailFTP = kTransportFtp;
        e.RecFTPHost = e.SendFTPHost = "127.0.0.1";
        e.RecFTPPort = e.SendFTPPort = QString::number(ftp_.Port());
        e.RecFtpLogin = e.SendFTPLogin = "user";
        e.RecFTPPsw = e.SendFTPPsw = "secret";
        e.RecFTPPassMode = e.SendFTPPassMode = "p";
        e.RecFTPFile = "/CB-0A.zip";
        e.SendFTPFile = "/0A-CB.zip";
    }

    // An event list whose command for key runs the hold script and is waited for.
    QString HoldingEvent(const QString& key) const
    {
        return BuildOptionList({{key, "1"}, {key + "Edit", QuoteForShell(holdScript_)}, {key + "Wait", "1"}});
    }

    static QString QuoteForShell(const QString& path) { return u'"' + path + u'"'; }

    // Hidden ".part" staging files and stop files anywhere in the sandbox.
    QStringList Leftovers() const
    {
        QStringList found;
        QDirIterator it(Path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            if ((file.fileName().startsWith(u'.') && file.fileName().endsWith(QStringLiteral(".part")))
                || file.fileName() == QStringLiteral("QuorvandelStop"))
                found << file.filePath();
        }
        return found;
    }

    QString holdScript_;
    TPyFtpServer ftp_;
};

// Where the run is held when the program is killed.
enum class THold {
    BeforeEvent,   // before the transport step: nothing done yet
    Configurator,  // the Configurator run (onec-sim hangs before its work)
    Dial,          // the dial-up, which a send makes after its archive is written
    AfterSuccess,  // the success event command: the work done, no stamp yet
};

struct TKillCase {
    const char* name;
    TJobDirection direction;
    THold hold;
    bool ftp = false;
};

class KilledExchange : public CrashRestartEndToEnd, public ::testing::WithParamInterface<TKillCase> {};

} // namespace

// The program is killed with -9 at one step of a receive or a send and
// started again: the next run finishes the exchange, every record reaches the
// other infobase, and neither a stop file nor a staging file is left.
TEST_P(KilledExchange, TheNextRunFinishesTheExchangeWithNothingLost)
{
    const TKillCase& c = GetParam();
    const bool receive = c.direction == TJobDirection::Receive;
    ExchangeSettings e = NewExchange();
    if (c.ftp)
        ASSERT_NO_FATAL_FAILURE(UseFtp(e));
    QString& events = receive ? e.RecEvent : e.SendEvent;
    if (c.hold == THold::BeforeEvent)
        events = HoldingEvent("BeforeEvent");
    if (c.hold == THold::AfterSuccess)
        events = HoldingEvent("AfterEventSuc");
    if (c.hold == THold::Dial) {
        e.AutoConn = true;
        e.AutoConnName = "provider";
        WriteProgramIni(home_, {"PathTo1C=" + BuiltProgram("onec-sim"), "DetailMes=1", "SaveLog=1", "ShowInTray=0",
                                "SoundAlert=0", "DialCommand=" + holdScript_});
    }
    const int id = AddExchange(e);
    const QString idText = QString::number(id);
    const QString stamp = receive ? "LastDoRead" : "LastDoWrite";
    if (receive)
        PeerRuns("cb", "WriteTo=0A");

    WriteFile(Path("hold"), "");
    if (c.hold == THold::Configurator)
        Sim({"set", Path("0a"), "Simulate/Hang=true"});
    StartProgram();
    HandOver({receive ? "/READ" : "/WRITE", idText});
    const auto held = [&] {
        return c.hold == THold::Configurator ? ReadFile(Path("0a/onec-sim.journal")).contains("hang")
                                             : QFileInfo::exists(Path("held"));
    };
    ASSERT_TRUE(WaitUntil(held, 30000)) << History().toStdString();
    ASSERT_NO_FATAL_FAILURE(KillProgramAndItsConfigurator(Path("0a")));
    EXPECT_EQ(Stamp(id, stamp).Days(), 0.0) << "killed before its stamp";

    QFile::remove(Path("hold"));
    if (c.hold == THold::Configurator)
        Sim({"set", Path("0a"), "Simulate/Hang=false"});
    RunJob(receive ? "/READ" : "/WRITE", id);
    // A receive killed after its load has nothing left to load: the archive
    // was loaded and then deleted (RecDelLocFileAfter), so the next run finds
    // no new one and writes no stamp.
    if (receive && c.hold == THold::AfterSuccess)
        EXPECT_TRUE(History().contains(QStringLiteral("не найден"))) << History().toStdString();
    else
        EXPECT_GT(Stamp(id, stamp).Days(), 0.0) << History().toStdString();
    if (receive) {
        EXPECT_TRUE(Store("0a").contains(QStringLiteral("товар=Стол"))) << History().toStdString();
    } else {
        ASSERT_TRUE(QFileInfo::exists(Path("share/0A-CB.zip"))) << History().toStdString();
        PeerRuns("cb", "ReadFrom=0A");
        EXPECT_TRUE(Store("cb").contains(QStringLiteral("заказ=42"))) << Store("cb").toStdString();
    }
    EXPECT_EQ(Leftovers(), QStringList());
    EXPECT_TRUE(ConfiguratorsOn(Path("0a")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledExchange,
    ::testing::Values(TKillCase{"ReceiveBeforeTheCopy", TJobDirection::Receive, THold::BeforeEvent},
                      TKillCase{"ReceiveDuringTheLoadAfterTheSourceWasDeleted", TJobDirection::Receive,
                                THold::Configurator},
                      TKillCase{"ReceiveAfterTheLoadBeforeTheStamp", TJobDirection::Receive, THold::AfterSuccess},
                      TKillCase{"SendBeforeTheUnload", TJobDirection::Send, THold::BeforeEvent},
                      TKillCase{"SendDuringTheUnload", TJobDirection::Send, THold::Configurator},
                      TKillCase{"SendAfterTheArchiveWasWrittenBeforeTheCopy", TJobDirection::Send, THold::Dial},
                      TKillCase{"SendAfterTheCopyBeforeTheStamp", TJobDirection::Send, THold::AfterSuccess},
                      TKillCase{"FtpReceiveDuringTheLoadAfterTheSourceWasDeleted", TJobDirection::Receive,
                                THold::Configurator, true},
                      TKillCase{"FtpReceiveAfterTheLoadBeforeTheStamp", TJobDirection::Receive, THold::AfterSuccess,
                                true},
                      TKillCase{"FtpSendDuringTheUnload", TJobDirection::Send, THold::Configurator, true},
                      TKillCase{"FtpSendAfterTheArchiveWasWrittenBeforeTheUpload", TJobDirection::Send, THold::Dial,
                                true},
                      TKillCase{"FtpSendAfterTheUploadBeforeTheStamp", TJobDirection::Send, THold::AfterSuccess,
                                true}),
    [](const ::testing::TestParamInfo<TKillCase>& info) { return std::string(info.param.name); });

// A Configurator a killed program left loading is ours still: the next
// receive, whose archive holds a configuration while a user is connected,
// says the infobase is busy and ends without freeing it, so the run goes on
// untouched and no stop file is made. Once it has ended the receive loads.
TEST_F(CrashRestartEndToEnd, AConfiguratorLeftByAKilledProgramIsNotEndedByTheNextReceive)
{
    Sim({"set", Path("cb"), "Simulate/MdEntry=true"});
    PeerRuns("cb", "WriteTo=0A");
    ExchangeSettings e = NewExchange();
    e.RecMono = "y";
    e.RecHardFreeUsers = "y";
    e.RecAutoClosePause = 0;
    const int id = AddExchange(e);
    Sim({"set", Path("0a"), "Simulate/Hang=true"});
    StartProgram();
    HandOver({"/READ", QString::number(id)});
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Path("0a/onec-sim.journal")).contains("hang"); }, 30000))
        << History().toStdString();
    ASSERT_NO_FATAL_FAILURE(KillProgram());
    const QList<pid_t> survivor = ConfiguratorsOn(Path("0a"));
    ASSERT_EQ(survivor.size(), 1);
    WriteFile(Path("0a/SYSLOG/links.tmp"), "user\r\n");
    const qsizetype before = History().size();

    RunJob("/READ", id);
    const QString second = History().mid(before);
    EXPECT_TRUE(second.contains(QStringLiteral("[Магазин] - Ошибка! В ИБ ещё работает конфигуратор, запущенный "
                                               "программой раньше; новый запуск отменён, ИБ занята.")))
        << second.toStdString();
    EXPECT_EQ(ConfiguratorsOn(Path("0a")), survivor) << second.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("0a/QuorvandelStop")));
    EXPECT_TRUE(QFileInfo::exists(Path("0a/SYSLOG/links.tmp")));
    EXPECT_TRUE(QFileInfo::exists(Path("0a/in/CB-0A.zip")) || QFileInfo::exists(Path("share/CB-0A.zip")));
    EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);

    for (const pid_t pid : survivor)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return ConfiguratorsOn(Path("0a")).isEmpty(); }, 10000));
    Sim({"set", Path("0a"), "Simulate/Hang=false"});
    RunJob("/READ", id);
    EXPECT_TRUE(Store("0a").contains(QStringLiteral("товар=Стол"))) << History().toStdString();
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
    EXPECT_FALSE(QFileInfo::exists(Path("0a/QuorvandelStop")));
}
