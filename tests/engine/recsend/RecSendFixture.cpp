/*
 * Gives the receive and send tests a sandboxed program: a recording job host with its own settings
 * and database, and a simulator in place of 1C. A test creates infobases with InitInfobase, may
 * let a peer write its archive with PeerSends, then adjusts the settings from NewExchange and
 * stores them with Save. Receive and Send run a real job thread for the saved id and wait for its
 * end. The remaining methods read back what the job left: its lines, parameter files, stamps, and
 * the simulator's journal and data.
 */
#include "RecSendFixture.h"

#include "OneCSim.h"
#include "core/engine/jobs/JobThread.h"
#include "core/engine/jobs/RecThread.h"
#include "core/engine/jobs/SendThread.h"
#include "platform/CodePage.h"
#include "platform/ProgramFolder.h"

#include <QDir>

using namespace testsupport;

void RecSendTest::SetUp()
{
    // Must come first: the paths used below lie in the sandbox that the base class sets up.
    SandboxTest::SetUp();
    ASSERT_TRUE(QFileInfo::exists(BuiltProgram("onec-sim"))) << "onec-sim is not built";
    programFolder_.emplace(Path());
    host_ = std::make_unique<TRecordingJobHost>(Path());
    host_->settings.SetPathTo1C(BuiltProgram("onec-sim"));
    host_->settings.SetDetailMes(true);
    host_->settings.SetSaveLog(false);
    host_->settings.SetShowInTray(false);
    host_->settings.SetSoundAlert(false);
    host_->settings.SetBlockMultiTask(false);
}

void RecSendTest::TearDown()
{
    // Taken down in reverse order, since the host was built while the program folder was in place.
    host_.reset();
    programFolder_.reset();
}

int RecSendTest::Sim(const QStringList& args)
{
    const TSimRun run = RunOneCSim(args);
    // Kept so that the assertions in the helpers below can print what the simulator said.
    lastOutput_ = run.output;
    return run.exitCode;
}

void RecSendTest::InitInfobase(const QString& folder, const QStringList& args)
{
    ASSERT_EQ(Sim(QStringList{"init", Path(folder), "--password=" + ZipPassword} + args), 0)
        << lastOutput_.toStdString();
}

void RecSendTest::PeerSends(const QString& folder, const QString& codes)
{
    // The second path is a sibling folder for the peer's own run: for "cb" it is "cb-send", apart
    // from the infobase.
    ASSERT_EQ(Sim(PeerExchangeArguments(Path(folder), Path(folder + "-send"), "WriteTo=" + codes)), 0)
        << lastOutput_.toStdString();
}

ExchangeSettings RecSendTest::NewExchange(const QString& folder, const QString& baseCode) const
{
    // Starts from the program's defaults and turns the optional steps off, so that a test shows
    // just the ones it switches on.
    ExchangeSettings e = NewExchangeSettings();
    e.Name = QStringLiteral("Обмен ") + folder;
    e.OneSPath = Path(folder);
    e.BaseCode = baseCode;
    e.RecMailFTP = kTransportLocal;
    e.SendMailFTP = kTransportLocal;
    e.SendZipPsw = ZipPassword;
    e.OneSTimeout = 0;
    e.RecCheckOldFile = "n";
    e.RecExtrLog = "n";
    e.SendAttachLog = "n";
    e.InjRec = "n";
    e.InjSend = "n";
    e.RecMono = "n";
    e.RecMonoOnSize = "n";
    e.RecDelFile = false;
    e.RecDelLocFileAfter = false;
    e.AutoConn = false;
    e.AutoDisConn = false;
    e.RecService.clear();
    e.SendService.clear();
    e.RecEvent.clear();
    e.SendEvent.clear();
    return e;
}

int RecSendTest::Save(const ExchangeSettings& exchange)
{
    return InsertExchange(host_->database, exchange);
}

void RecSendTest::Run(TJobThread* job)
{
    // The wait is bounded, so a hanging job fails the test instead of blocking the whole run.
    ASSERT_TRUE(RunToEnd({job}, 120000)) << "the job did not end";
}

void RecSendTest::Receive(int id, bool merged)
{
    Run(new TRecThread(*host_, id, -1, merged, false));
}

void RecSendTest::Send(int id, bool onlyReceived, bool merged)
{
    Run(new TSendThread(*host_, id, -1, onlyReceived, merged, false));
}

QStringList RecSendTest::Texts() const
{
    return WithoutTimeAndName(host_->lines.Texts());
}

QStringList RecSendTest::ErrorTexts() const
{
    return WithoutTimeAndName(host_->lines.ErrorTexts());
}

QList<QStringList> RecSendTest::ParameterFiles() const
{
    QList<QStringList> files;
    const QDir temp(Path("TempFiles"));
    // Sorting by name makes the order of the result repeatable. Skipping empty parts means the
    // line break at a file's end adds no empty entry.
    for (const QString& name : temp.entryList({"*.prm"}, QDir::Files, QDir::Name))
        files << DecodeText(ReadFile(temp.filePath(name)), "CP1251").split("\r\n", Qt::SkipEmptyParts);
    return files;
}

QStringList RecSendTest::Journal(const QString& folder) const
{
    // Without skipping empty parts, an empty text would split into one empty string, and tests
    // that expect an empty journal would fail.
    return QString::fromUtf8(ReadFile(Path(folder + "/onec-sim.journal"))).split(u'\n', Qt::SkipEmptyParts);
}

QString RecSendTest::Store(const QString& folder) const
{
    return QString::fromUtf8(ReadFile(Path(folder + "/onec-sim.data")));
}

TMoment RecSendTest::Stamp(int id, const QString& column)
{
    return ReadExchangeStamp(host_->database, id, column);
}
