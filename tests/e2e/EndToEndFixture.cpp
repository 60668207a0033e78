/*
 * Drives the program as a child process inside the sandbox and reads back what it leaves behind:
 * the settings database, the log files and the onec-sim data. SetUp writes the home and runtime
 * folder, and StartProgram then fills program_, which Command and the kill methods dereference, so
 * it has to run first. Both the first start and the one that hands over a command get the same
 * Environment, with the same session name, and so meet on one command channel.
 */
#include "EndToEndFixture.h"

#include "OneCSim.h"
#include "ProgramHome.h"
#include "core/storage/SettingsDatabase.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <csignal>

using namespace testsupport;

void EndToEndTest::SetUp()
{
    SandboxTest::SetUp();
    ASSERT_TRUE(QFileInfo::exists(BuiltProgram("onec-sim"))) << "onec-sim is not built";
    MakeRuntimeFolder(Path("run"));
    home_ = Path("home");
    WriteProgramIni(home_,
                    {"PathTo1C=" + BuiltProgram("onec-sim"), "DetailMes=1", "SaveLog=1", "ShowInTray=0", "SoundAlert=0"});
}

void EndToEndTest::Sim(const QStringList& args)
{
    const TSimRun run = RunOneCSim(args);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
}

void EndToEndTest::PeerRuns(const QString& folder, const QString& direction)
{
    Sim(PeerExchangeArguments(Path(folder), Path(folder + "-" + direction), direction));
}

int EndToEndTest::AddExchange(const ExchangeSettings& e)
{
    return AddExchangeToHome(home_, e);
}

// The leading :: picks the storage function: unqualified, the name would find this member and not
// compile.
void EndToEndTest::UpdateExchange(int id, const ExchangeSettings& e)
{
    TSettingsDatabase db(home_ + "/bases.db");
    db.Open();
    ::UpdateExchange(db, id, e);
}

ExchangeSettings EndToEndTest::Settings(int id)
{
    TSettingsDatabase db(home_ + "/bases.db");
    db.Open();
    const std::optional<ExchangeSettings> e = LoadExchange(db, id);
    EXPECT_TRUE(e) << "no exchange " << id;
    // EXPECT lets the function go on, so a missing exchange yields default settings instead of
    // reading an empty optional; the test is already marked as failed.
    return e.value_or(ExchangeSettings());
}

TMoment EndToEndTest::Stamp(int id, const QString& column)
{
    return ExchangeStampInHome(home_, id, column);
}

QStringList EndToEndTest::Environment() const
{
    // Saving the settings at the end writes the autostart state: keep it off
    // the machine's own systemd units and desktop.
    return HeadlessEnvironment(home_, Path("run"), "e2e")
        + QStringList{"QUORVANDEL_SYSTEMD_DIR=" + Path("no-systemd"), "QUORVANDEL_AUTOSTART_DIR=" + Path("autostart"),
                      "QUORVANDEL_SYSTEMCTL=true"};
}

void EndToEndTest::StartProgram(const QStringList& launcher)
{
    program_ = std::make_unique<ChildProcess>();
    const QString program = launcher.isEmpty() ? BuiltProgram("quorvandel") : launcher.first();
    // << binds tighter than ?:, so the program's path is appended only when there is a launcher:
    // {"setpriv", "--inh-caps", "-kill"} runs setpriv with --inh-caps, -kill and the path.
    const QStringList args = launcher.isEmpty() ? QStringList() : launcher.mid(1) << BuiltProgram("quorvandel");
    ASSERT_TRUE(program_->Start(program, args, Environment(), Path())) << program_->Error().toStdString();
    // "e2e" must match the session name in Environment, or the wait would watch a channel the
    // program does not open.
    const QString channel = CommandChannelPath(Path("run"), "e2e");
    ASSERT_TRUE(WaitUntil([&] { return ChannelAnswers(channel); }, 15000)) << program_->Output().toStdString();
}

void EndToEndTest::Command(const QStringList& args)
{
    // A fatal failure in a helper returns only from that helper; the macro makes this method stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(HandOverCommand(args, Environment(), Path()));
    // The wait counts on args that end the program, so callers add /CLOSE; HandOver is for runs
    // that go on.
    ASSERT_TRUE(program_->WaitForEnd(60000)) << "the program did not end after the job";
    EXPECT_EQ(program_->Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_->Process().exitCode(), 0) << program_->Output().toStdString();
}

void EndToEndTest::HandOver(const QStringList& args)
{
    ASSERT_NO_FATAL_FAILURE(HandOverCommand(args, Environment(), Path()));
}

void EndToEndTest::KillProgramAndItsConfigurator(const QString& infobase)
{
    // The program dies first, so that it cannot see its Configurator end and carry on with the
    // job.
    ASSERT_NO_FATAL_FAILURE(KillProgram());
    for (const pid_t pid : ConfiguratorsOn(infobase))
        ::kill(pid, SIGKILL);
}

void EndToEndTest::KillProgram()
{
    program_->Process().kill();
    ASSERT_TRUE(program_->WaitForEnd(10000));
}

QList<pid_t> EndToEndTest::ConfiguratorsOn(const QString& infobase) const
{
    // The Configurator outlives the program; it is found by its command line.
    const QString sim = QFileInfo(BuiltProgram("onec-sim")).canonicalFilePath();
    const QByteArray folder = QFile::encodeName(infobase);
    QList<pid_t> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        const QByteArray commandLine = ReadFile("/proc/" + entry + "/cmdline");
        // The exe link holds a resolved path, hence the canonical one to compare with.
        if (QFile::symLinkTarget("/proc/" + entry + "/exe") == sim && commandLine.contains("CONFIG")
            && commandLine.contains(folder))
            found << pid;
    }
    return found;
}

void EndToEndTest::RunJob(const QString& command, int id)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(Command({command, QString::number(id), "/CLOSE"}));
}

QString EndToEndTest::History() const
{
    QString text;
    const QDir logs(home_ + "/Logs");
    // Joins every .txt file in name order, so text from earlier runs in the same home counts too.
    for (const QString& name : logs.entryList({"*.txt"}, QDir::Files, QDir::Name))
        text += DecodeText(ReadFile(logs.filePath(name)), "CP1251");
    return text;
}

QString EndToEndTest::Store(const QString& folder) const
{
    return QString::fromUtf8(ReadFile(Path(folder + "/onec-sim.data")));
}
