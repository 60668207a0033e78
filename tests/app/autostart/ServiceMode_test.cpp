#include "FakeSystemctl.h"
#include "ProgramHome.h"
#include "TestSupport.h"
#include "core/storage/ExchangeSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// The test's end of NOTIFY_SOCKET: every datagram the service sends to systemd.
class TNotifySocket {
public:
    explicit TNotifySocket(const QString& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TNotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Bound() const { return bound_; }

    // Every message so far, one a line group.
    QStringList Messages()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            messages_ << QString::fromUtf8(buffer, int(got));
        }
        return messages_;
    }
    // The status the service gave last.
    QString LastStatus()
    {
        const QStringList all = Messages();
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            const qsizetype at = it->indexOf("STATUS=");
            if (at >= 0)
                return it->mid(at + 7).section('\n', 0, 0);
        }
        return {};
    }
    bool Received(const QString& text, int timeoutMs = 20000)
    {
        return WaitUntil([&] { return Messages().join('\n').contains(text); }, timeoutMs);
    }

private:
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
    QStringList messages_;
};

// The real program as systemd runs it: INVOCATION_ID and NOTIFY_SOCKET set,
// a stand-in systemctl, and a "1C" that takes a while (or fails at once).
class ServiceModeTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        REQUIRE_TOOL("sh");
        MakeRuntimeFolder(Path("run"));
        home_ = Path("home");
        systemctl_ = std::make_unique<TFakeSystemctl>(Path());
        notify_ = std::make_unique<TNotifySocket>(Path("notify"));
        ASSERT_TRUE(notify_->Bound());
        oneC_ = Path("1cv7");
        SetOneCSeconds(0);
    }

    // A Configurator that works `seconds` and writes no log: every send fails.
    void SetOneCSeconds(int seconds) { WriteScript(oneC_, QStringLiteral("sleep %1").arg(seconds)); }

    int AddExchange(const QString& name)
    {
        WriteProgramIni(home_, {"PathTo1C=" + oneC_, "BlockMultiTask=1", "ShowInTray=0", "SoundAlert=0"});
        QDir().mkpath(Path("ib"));
        return AddExchangeToHome(home_, LocalSendExchange(name, Path("ib"), Path("share")));
    }

    // A cron line or an administrator's shell: no systemd variables.
    QStringList ShellEnvironment() const
    {
        return HeadlessEnvironment(home_, Path("run"), "test")
            + QStringList{"QUORVANDEL_SYSTEMD_DIR=" + Path("systemd"), "QUORVANDEL_AUTOSTART_DIR=" + Path("autostart"),
                          "QUORVANDEL_SYSTEMCTL=" + systemctl_->Program()};
    }

    QStringList ServiceEnvironment() const
    {
        return ShellEnvironment() + QStringList{"INVOCATION_ID=0123456789abcdef", "NOTIFY_SOCKET=" + Path("notify")};
    }

    void StartService()
    {
        service_ = std::make_unique<TRunningProgram>();
        ASSERT_TRUE(service_->Start({}, ServiceEnvironment(), Path())) << service_->Error().toStdString();
        ASSERT_TRUE(notify_->Received("READY=1")) << service_->Output().toStdString();
    }

    TProgramRun Run(const QStringList& args, const QStringList& env)
    {
        TProgramRun run = RunProgram(args, env, Path());
        run.output = run.output.trimmed();
        return run;
    }

    QString Output() { return service_->Output(); }
    bool Says(const QString& text) { return service_->Says(text); }
    void Signal(int signalNumber) { service_->Signal(signalNumber); }
    int Ends() { return service_->Ends(); }

    QString home_;
    QString oneC_;
    std::unique_ptr<TFakeSystemctl> systemctl_;
    std::unique_ptr<TNotifySocket> notify_;
    std::unique_ptr<TRunningProgram> service_;
};

// systemd hears that the service is ready, what it works on and that it
// stops; commands of a cron line reach it, a close is refused, a busy
// command is refused with a line, and "--wait" gives the code of the jobs.
TEST_F(ServiceModeTest, TellsSystemdWhatItDoesAndAnswersCommandsWithTheirOutcome)
{
    const QString id = QString::number(AddExchange("Склад"));
    SetOneCSeconds(3);
    StartService();

    EXPECT_EQ(Run({"/WRITE", id}, ShellEnvironment()).exitCode, 0) << "handed over";
    EXPECT_TRUE(notify_->Received("STATUS=Выгрузка: Склад")) << notify_->Messages().join('|').toStdString();

    const TProgramRun busy = Run({"/WRITE", id, "--wait"}, ShellEnvironment());
    EXPECT_EQ(busy.exitCode, 3) << busy.output.toStdString();
    EXPECT_TRUE(busy.output.contains("Команда /WRITE " + id + " не выполнена")) << busy.output.toStdString();
    EXPECT_TRUE(Says("[Кворвандел] - Ошибка! Команда /WRITE " + id + " не выполнена: выполняется другое задание"))
        << Output().toStdString();

    const TProgramRun close = Run({"/CLOSE"}, ShellEnvironment());
    EXPECT_EQ(close.exitCode, 3);
    EXPECT_TRUE(close.output.contains("systemctl stop quorvandel")) << close.output.toStdString();
    EXPECT_TRUE(Says("служба не закрывается по команде")) << Output().toStdString();

    // The job has left the run lists once the status says nothing runs.
    ASSERT_TRUE(Says("Выход из процесса выгрузки")) << Output().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return notify_->LastStatus().startsWith("Ждёт"); }))
        << notify_->Messages().join('|').toStdString();
    SetOneCSeconds(0);
    // The cron line of a desktop: the job runs and fails, the service stays.
    const TProgramRun failing = Run({"/WRITE", id, "/CLOSE", "--wait"}, ShellEnvironment());
    EXPECT_EQ(failing.exitCode, 1) << failing.output.toStdString();
    EXPECT_TRUE(failing.output.contains("не закрывается")) << failing.output.toStdString();
    EXPECT_TRUE(failing.output.contains("выполнена с ошибками")) << failing.output.toStdString();
    QThread::msleep(500);
    EXPECT_TRUE(service_->Runs()) << Output().toStdString();

    Signal(SIGTERM);
    EXPECT_TRUE(notify_->Received("STOPPING=1"));
    EXPECT_EQ(Ends(), 0) << "a stop by systemd is no failure: " << Output().toStdString();
}

// SIGHUP reads the program settings again and says so; a hand edit of the
// file made while the service runs is kept at its stop.
TEST_F(ServiceModeTest, SighupReloadsTheSettingsAndTheStopKeepsHandEdits)
{
    AddExchange("Склад");
    StartService();
    const QByteArray edited = ReadFile(home_ + "/Quorvandel.ini").replace("BlockMultiTask=1", "BlockMultiTask=0")
                              + "; правка администратора\n";
    WriteFile(home_ + "/Quorvandel.ini", edited);
    Signal(SIGHUP);
    EXPECT_TRUE(Says("Настройки программы перечитаны")) << Output().toStdString();
    EXPECT_TRUE(notify_->Received("RELOADING=1"));
    Signal(SIGTERM);
    EXPECT_EQ(Ends(), 0) << Output().toStdString();
    EXPECT_EQ(ReadFile(home_ + "/Quorvandel.ini"), edited);
}

// With JOURNAL_STREAM naming standard output, each line carries its syslog
// priority and no "!!!"; the same lines in a pipe stay as they were.
TEST_F(ServiceModeTest, JournalLinesCarryTheirPriority)
{
    const QString id = QString::number(AddExchange("Склад"));
    const QString journal = Path("journal.txt");
    WriteFile(journal, {});
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(journal).constData(), &info), 0);
    const QString stream = QStringLiteral("JOURNAL_STREAM=%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
    // The program's standard output and error are that file, as they would be the journal's socket.
    ChildProcess program;
    ASSERT_TRUE(program.Start("/bin/sh", {"-c", "exec \"$0\" \"$@\" >>\"$J\" 2>&1", BuiltProgram("quorvandel"),
                                          "/WRITE", id, "/CLOSE"},
                              ShellEnvironment() + QStringList{stream, "J=" + journal}, Path()));
    ASSERT_TRUE(program.WaitForEnd(30000));
    EXPECT_EQ(program.Process().exitCode(), 1);
    const QString text = QString::fromUtf8(ReadFile(journal));
    EXPECT_TRUE(text.contains("\n<6>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<3>")) << text.toStdString();
    EXPECT_FALSE(text.contains("!!!")) << text.toStdString();
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith("<3>") || line.startsWith("<4>") || line.startsWith("<6>")) << line.toStdString();

    const TProgramRun piped = Run({"/WRITE", id, "/CLOSE"}, ShellEnvironment() + QStringList{stream});
    EXPECT_TRUE(piped.output.contains("!!!")) << piped.output.toStdString();
    EXPECT_FALSE(piped.output.contains("<3>")) << piped.output.toStdString();
}

// A settings database the service cannot use ends its start with exit code
// 1 and one line, so that systemd shows the failure; a 0-byte one is set
// aside, said, and a new one made.
TEST_F(ServiceModeTest, ADamagedDatabaseFailsTheStartAndAnEmptyOneIsSetAside)
{
    const std::vector<std::pair<const char*, QByteArray>> damaged = {
        {"not a database", QByteArray("This is not a database at all.\n").repeated(200)},
        {"damaged", QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xee')},
    };
    for (const auto& [name, content] : damaged) {
        SCOPED_TRACE(name);
        QDir(home_).removeRecursively();
        WriteFile(home_ + "/bases.db", content);
        const TProgramRun run = Run({}, ServiceEnvironment());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output.count('\n'), 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("не является базой настроек")) << run.output.toStdString();
        EXPECT_EQ(ReadFile(home_ + "/bases.db"), content);
        EXPECT_FALSE(notify_->Messages().join('\n').contains("READY=1"));
    }

    QDir(home_).removeRecursively();
    WriteFile(home_ + "/bases.db", {});
    StartService();
    EXPECT_TRUE(Output().contains("был пуст (0 байт)")) << Output().toStdString();
    const QStringList kept = QDir(home_).entryList({"bases.db.bad-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(QFileInfo(home_ + "/" + kept[0]).size(), 0);
    EXPECT_GT(QFileInfo(home_ + "/bases.db").size(), 0);
    Signal(SIGTERM);
    EXPECT_EQ(Ends(), 0) << Output().toStdString();
}

// A start from a shell whose parent has ended (its parent is then PID 1 or a
// subreaper) is a desktop start: its own session, and a close ends it.
TEST_F(ServiceModeTest, AStartWhoseParentEndedStaysADesktopStart)
{
    REQUIRE_TOOL("setsid");
    ChildProcess shell;
    ASSERT_TRUE(shell.Start("/bin/sh", {"-c", "setsid \"$0\" >/dev/null 2>&1 &", BuiltProgram("quorvandel")},
                            ShellEnvironment(), Path()));
    ASSERT_TRUE(shell.WaitForEnd(10000));
    const QString desktopLock = Path(QStringLiteral("run/Quorvandel-%1-test.lock").arg(geteuid()));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(desktopLock); })) << "no desktop instance came up";
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("run/Quorvandel-%1-service.lock").arg(geteuid()))));
    EXPECT_EQ(Run({"/CLOSE"}, ShellEnvironment()).exitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(desktopLock); })) << "the close did not end it";
}

} // namespace
