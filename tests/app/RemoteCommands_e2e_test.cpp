#include "ProgramHome.h"
#include "TestSupport.h"
#include "core/storage/ExchangeSettings.h"

#include <QThread>

#include <memory>

using namespace testsupport;

namespace {

// The real program, headless, in a home of the test's own, with exchanges
// whose receive finds no archive and whose send finds no 1C program: every
// job runs quickly and says so in its history, which the program echoes on
// its standard output.
class RemoteCommandsTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        MakeRuntimeFolder(Path("run"));
        home_ = Path("home");
        WriteProgramIni(home_, {"PathTo1C=" + Path("no-1c-here"), "SaveLog=0", "ShowInTray=0", "SoundAlert=0"});
    }

    int AddExchange(const QString& name)
    {
        ExchangeSettings e = NewExchangeSettings();
        e.Name = name;
        e.OneSPath = Path("ib");
        e.BaseCode = "CB";
        e.RecMailFTP = kTransportLocal;
        e.SendMailFTP = kTransportLocal;
        e.RecLocalFilename = Path("share/missing.zip");
        e.RecDir = Path("ib/in");
        e.SendFile = Path("ib/out/out.zip");
        e.SendLocalFilename = Path("share/out.zip");
        e.OneSTimeout = 1;
        return AddExchangeToHome(home_, e);
    }

    QStringList Environment() const
    {
        return HeadlessEnvironment(home_, Path("run"), "remote");
    }

    void LaunchFirst(const QStringList& args)
    {
        first_ = std::make_unique<ChildProcess>();
        ASSERT_TRUE(first_->Start(BuiltProgram("quorvandel"), args, Environment(), Path())) << first_->Error().toStdString();
    }

    // The first start, up and listening for commands.
    void StartFirst()
    {
        LaunchFirst({});
        const QString channel = CommandChannelPath(Path("run"), "remote");
        ASSERT_TRUE(WaitUntil([&] { return ChannelAnswers(channel); }, 20000)) << Output().toStdString();
    }

    // A second start that hands its command over and ends at once.
    void Command(const QStringList& args)
    {
        HandOverCommand(args, Environment(), Path());
    }

    QString Output()
    {
        if (first_->Process().state() == QProcess::Running)
            first_->Process().waitForReadyRead(20);
        return QString::fromUtf8(first_->Output());
    }

    // The first start ends by itself, normally, with exitCode.
    void ExpectTheProgramEnds(int exitCode = 0)
    {
        ASSERT_TRUE(first_->WaitForEnd(60000)) << "the program did not end: " << Output().toStdString();
        EXPECT_EQ(first_->Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first_->Process().exitCode(), exitCode) << Output().toStdString();
    }

    // The job lines of the history, "[name] - Вход в процесс ...", in the order shown.
    QStringList EntryLines()
    {
        QStringList entries;
        for (const QString& line : Output().split(u'\n'))
            if (line.contains(QStringLiteral("] - Вход в процесс ")))
                entries << line.mid(line.indexOf(u'['));
        return entries;
    }

    static QString Receives(const QString& name) { return QStringLiteral("[%1] - Вход в процесс загрузки").arg(name); }
    static QString Sends(const QString& name) { return QStringLiteral("[%1] - Вход в процесс выгрузки").arg(name); }

    QString home_;
    std::unique_ptr<ChildProcess> first_;
};

} // namespace

namespace {

struct TOpenCase {
    const char* name;
    QStringList args;
    QStringList entries;   // "r:База 5" a receive of that exchange, "s:..." a send
};

void PrintTo(const TOpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemoteCommandOpenTest : public RemoteCommandsTest, public ::testing::WithParamInterface<TOpenCase> {};

} // namespace

// A command from a second start without "CLOSE" runs its jobs in the running
// program, which stays open; "CLOSE" alone then ends it.
TEST_P(RemoteCommandOpenTest, TheRunningProgramDoesTheJobsAndStaysOpenUntilClosed)
{
    const TOpenCase c = GetParam();
    for (int n = 1; n <= 5; ++n)
        ASSERT_EQ(AddExchange(QStringLiteral("База %1").arg(n)), n);
    StartFirst();

    Command(c.args);
    const QString last = c.entries.last();
    const QString lastExit = QStringLiteral("[%1] - Выход из процесса %2")
                                 .arg(last.mid(2), last.startsWith("r:") ? QStringLiteral("загрузки")
                                                                         : QStringLiteral("выгрузки"));
    ASSERT_TRUE(WaitUntil([&] { return Output().contains(lastExit); }, 60000)) << Output().toStdString();
    QThread::msleep(700);
    EXPECT_EQ(first_->Process().state(), QProcess::Running) << "the program closed without being asked";

    Command({"-close"});
    ExpectTheProgramEnds();
    QStringList expected;
    for (const QString& entry : c.entries)
        expected << (entry.startsWith("r:") ? Receives(entry.mid(2)) : Sends(entry.mid(2)));
    EXPECT_EQ(EntryLines(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Open, RemoteCommandOpenTest,
    ::testing::Values(TOpenCase{"Read5", {"/READ", "5"}, {"r:База 5"}},
                      TOpenCase{"AllReadWrite",
                                {"\\All_Read_Write"},
                                {"r:База 1", "s:База 1", "r:База 2", "s:База 2", "r:База 3", "s:База 3", "r:База 4",
                                 "s:База 4", "r:База 5", "s:База 5"}}),
    [](const ::testing::TestParamInfo<TOpenCase>& info) { return std::string(info.param.name); });

namespace {

struct TCommandCase {
    const char* name;
    bool givenToTheFirstStart;
    QStringList args;         // "%1" stands for the id of the exchange "Бета"
    QStringList entries;      // names in the order their jobs start: "r:Альфа", "s:Бета"
};

void PrintTo(const TCommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemoteCommandCaseTest : public RemoteCommandsTest, public ::testing::WithParamInterface<TCommandCase> {};

} // namespace

// Each command starts its job, for one exchange or for all in name order,
// and "CLOSE" ends the program once that job is over.
TEST_P(RemoteCommandCaseTest, TheCommandRunsItsJobsAndClosesAfterThem)
{
    const TCommandCase c = GetParam();
    // Inserted out of name order, so that the id order differs.
    AddExchange(QStringLiteral("Гамма"));
    const int beta = AddExchange(QStringLiteral("Бета"));
    AddExchange(QStringLiteral("Альфа"));
    QStringList args;
    for (const QString& arg : c.args)
        args << (arg == "%1" ? QString::number(beta) : arg);

    if (c.givenToTheFirstStart) {
        LaunchFirst(args);
    } else {
        StartFirst();
        Command(args);
    }
    // Nothing here can succeed (no archives, no 1C): a first start that ran
    // the command itself says so in its exit code; one closed by a second
    // start's command was not asked to do anything.
    ExpectTheProgramEnds(c.givenToTheFirstStart ? 1 : 0);

    QStringList expected;
    for (const QString& entry : c.entries)
        expected << (entry.startsWith("r:") ? Receives(entry.mid(2)) : Sends(entry.mid(2)));
    EXPECT_EQ(EntryLines(), expected) << Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RemoteCommandCaseTest,
    ::testing::Values(
        TCommandCase{"AllReadCloseOnTheFirstStart", true, {"/ALL_READ", "/CLOSE"}, {"r:Альфа", "r:Бета", "r:Гамма"}},
        TCommandCase{"AllWriteClose", false, {"\\all_write", "/close"}, {"s:Альфа", "s:Бета", "s:Гамма"}},
        TCommandCase{"AllReadWriteClose", false, {"/ALL_READ_WRITE", "-CLOSE"},
                     {"r:Альфа", "s:Альфа", "r:Бета", "s:Бета", "r:Гамма", "s:Гамма"}},
        TCommandCase{"ReadWriteClose", false, {"/READ_WRITE", "%1", "/CLOSE"}, {"r:Бета", "s:Бета"}},
        TCommandCase{"WriteCloseOnTheFirstStart", true, {"/WRITE", "%1", "/CLOSE"}, {"s:Бета"}}),
    [](const ::testing::TestParamInfo<TCommandCase>& info) { return std::string(info.param.name); });
