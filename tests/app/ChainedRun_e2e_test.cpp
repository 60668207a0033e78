#include "OneCSim.h"
#include "ProgramHome.h"
#include "TestSupport.h"
#include "core/storage/ExchangeSettings.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

using namespace testsupport;

namespace {

struct TChainedCase {
    const char* name;
    bool peerWroteAnArchive;
};

void PrintTo(const TChainedCase& c, std::ostream* os)
{
    *os << c.name;
}

// The real program, given "READ_WRITE <id> CLOSE" at its first start, runs
// the chained run of the peripheral infobase 0A (onec-sim) with its central
// CB through the folder "share", and ends.
class ChainedRunTest : public SandboxTest, public ::testing::WithParamInterface<TChainedCase> {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_TRUE(QFileInfo::exists(BuiltProgram("onec-sim"))) << "onec-sim is not built";
        MakeRuntimeFolder(Path("run"));
        home_ = Path("home");
        Sim({"init", Path("cb"), "--code=CB", "--peer=0A", "--write=" + Path("share/CB-0A.zip"),
             "--read=" + Path("share/0A-CB.zip"), QStringLiteral("--record=товар=Стол")});
        Sim({"init", Path("0a"), "--code=0A", "--peer=CB", "--read=" + Path("0a/in/CB-0A.zip"),
             "--write=" + Path("0a/out/0A-CB.zip"), QStringLiteral("--record=заказ=42")});
        WriteProgramIni(home_, {"PathTo1C=" + BuiltProgram("onec-sim"), "SaveLog=1", "ShowInTray=0", "SoundAlert=0"});
    }

    void Sim(const QStringList& args)
    {
        const TSimRun run = RunOneCSim(args);
        ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    }

    // The central infobase writes its archive for 0A, as its own Configurator would.
    void CentralWrites()
    {
        Sim(PeerExchangeArguments(Path("cb"), Path("cb-write"), "WriteTo=0A"));
    }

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
        e.OneSTimeout = 1;
        return AddExchangeToHome(home_, e);
    }

    TMoment Stamp(int id, const QString& column)
    {
        return ExchangeStampInHome(home_, id, column);
    }

    // The history lines of the day file, in the order written.
    QStringList History() const
    {
        QStringList lines;
        const QDir logs(home_ + "/Logs");
        for (const QString& name : logs.entryList({"????-??-??.txt"}, QDir::Files, QDir::Name))
            lines << DecodeText(ReadFile(logs.filePath(name)), "CP1251").split(QStringLiteral("\n"));
        return lines;
    }

    QString home_;
};

} // namespace

// With an archive waiting both jobs succeed; without one the receive fails
// and the chain, started by hand, sends all the same. LastDo follows the send.
TEST_P(ChainedRunTest, TheFirstStartRunsTheChainAndEnds)
{
    const TChainedCase c = GetParam();
    const int id = AddExchange();
    if (c.peerWroteAnArchive)
        CentralWrites();

    ChildProcess program;
    ASSERT_TRUE(program.Start(BuiltProgram("quorvandel"), {"/READ_WRITE", QString::number(id), "/CLOSE"},
                              HeadlessEnvironment(home_, Path("run"), "chain"), Path()));
    ASSERT_TRUE(program.WaitForEnd(90000)) << "the program did not end after the chain";
    // A receive without an archive is a failed job of the command.
    EXPECT_EQ(program.Process().exitCode(), c.peerWroteAnArchive ? 0 : 1) << program.Output().toStdString();

    QStringList steps;
    for (const QString& line : History())
        for (const char* step : {"Вход в процесс загрузки", "Выход из процесса загрузки", "Вход в процесс выгрузки",
                                 "Выход из процесса выгрузки"})
            if (line.contains(QStringLiteral("[Магазин] - ") + QString::fromUtf8(step)))
                steps << QString::fromUtf8(step);
    EXPECT_EQ(steps, (QStringList{"Вход в процесс загрузки", "Выход из процесса загрузки", "Вход в процесс выгрузки",
                                  "Выход из процесса выгрузки"}))
        << History().join('\n').toStdString();

    EXPECT_EQ(Stamp(id, "LastDoRead") > TMoment(), c.peerWroteAnArchive);
    const TMoment written = Stamp(id, "LastDoWrite");
    ASSERT_GT(written, TMoment()) << History().join('\n').toStdString();
    EXPECT_GE(Stamp(id, "LastDo"), written);
    EXPECT_TRUE(QFileInfo::exists(Path("share/0A-CB.zip")));
    if (c.peerWroteAnArchive)
        EXPECT_TRUE(ReadFile(Path("0a/onec-sim.data")).contains("товар=Стол"));
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainedRunTest,
                         ::testing::Values(TChainedCase{"ArchiveWaiting", true}, TChainedCase{"NothingWaiting", false}),
                         [](const ::testing::TestParamInfo<TChainedCase>& info) { return std::string(info.param.name); });
