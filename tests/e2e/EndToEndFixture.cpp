#include "EndToEndFixture.h"

#include "OneCSim.h"
#include "platform/CodePage.h"
#include "storage/SettingsDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <unistd.h>

using namespace testsupport;

namespace {

template <class Condition>
bool WaitUntil(Condition done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

void EndToEndTest::SetUp()
{
    SandboxTest::SetUp();
    ASSERT_TRUE(QFileInfo::exists(BuiltProgram("onec-sim"))) << "onec-sim is not built";
    ASSERT_TRUE(QDir().mkpath(Path("run")));
    ASSERT_TRUE(QFile::setPermissions(Path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner));
    home_ = Path("home");
    WriteFile(home_ + "/Quorvandel.ini",
              QStringLiteral("[Main]\r\nPathTo1C=%1\r\nDetailMes=1\r\nSaveLog=1\r\nShowInTray=0\r\nSoundAlert=0\r\n")
                  .arg(BuiltProgram("onec-sim"))
                  .toUtf8());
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
    TSettingsDatabase db(home_ + "/bases.db");
    db.Open();
    db.Upgrade();
    return InsertExchange(db, e);
}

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
    return e.value_or(ExchangeSettings());
}

TMoment EndToEndTest::Stamp(int id, const QString& column)
{
    TSettingsDatabase db(home_ + "/bases.db");
    db.Open();
    return ReadExchangeStamp(db, id, column);
}

QStringList EndToEndTest::Environment() const
{
    // Saving the settings at the end writes the autostart state: keep it off
    // the machine's own systemd units and desktop.
    return {"QUORVANDEL_HOME=" + home_, "XDG_RUNTIME_DIR=" + Path("run"), "XDG_SESSION_ID=e2e",
            "QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY=",
            "QUORVANDEL_SYSTEMD_DIR=" + Path("no-systemd"), "QUORVANDEL_AUTOSTART_DIR=" + Path("autostart"),
            "QUORVANDEL_SYSTEMCTL=true"};
}

void EndToEndTest::StartProgram()
{
    program_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(program_->Start(BuiltProgram("quorvandel"), {}, Environment(), Path())) << program_->Error().toStdString();
    const QString channel = Path(QStringLiteral("run/Quorvandel-%1-e2e.sock").arg(geteuid()));
    ASSERT_TRUE(WaitUntil(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(channel);
            const bool open = probe.waitForConnected(100);
            probe.abort();
            return open;
        },
        15000))
        << program_->Output().toStdString();
}

void EndToEndTest::Command(const QStringList& args)
{
    ChildProcess second;
    ASSERT_TRUE(second.Start(BuiltProgram("quorvandel"), args, Environment(), Path()));
    ASSERT_TRUE(second.WaitForEnd(20000));
    ASSERT_EQ(second.Process().exitCode(), 0) << second.Output().toStdString();
    ASSERT_TRUE(program_->WaitForEnd(60000)) << "the program did not end after the job";
    EXPECT_EQ(program_->Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_->Process().exitCode(), 0) << program_->Output().toStdString();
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
    for (const QString& name : logs.entryList({"*.txt"}, QDir::Files, QDir::Name))
        text += DecodeText(ReadFile(logs.filePath(name)), "CP1251");
    return text;
}

QString EndToEndTest::Store(const QString& folder) const
{
    return QString::fromUtf8(ReadFile(Path(folder + "/onec-sim.data")));
}
