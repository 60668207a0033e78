#include "ProgramHome.h"
#include "TestSupport.h"
#include "app/LocalChannel.h"
#include "core/engine/jobs/Messages.h"
#include "core/storage/ExchangeSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <csignal>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace testsupport;

namespace {

// The real program, started twice where a test needs a second start, in a
// home, runtime folder and session of the test's own.
class ProgramTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        MakeRuntimeFolder(Path("run"));
        // Just a path: the folder is not created here, which lets one test put a plain file in its
        // place.
        home_ = Path("home");
    }

    // The logging rule turns on the debug lines for messages, and the second variable sends them
    // to standard error, where the tests can read them. Without these lines no test could see
    // which command arrived.
    QStringList Environment() const
    {
        return HeadlessEnvironment(home_, Path("run"), "test")
            + QStringList{"QT_LOGGING_RULES=quorvandel.messages.debug=true", "QT_FORCE_STDERR_LOGGING=1"};
    }

    // An exchange in the home whose jobs end quickly (nothing to receive,
    // no 1C program to send with); its id.
    int AddExchange(const QString& name)
    {
        ExchangeSettings e = NewExchangeSettings();
        e.Name = name;
        e.OneSPath = Path("ib");
        e.RecMailFTP = kTransportLocal;
        e.SendMailFTP = kTransportLocal;
        e.RecLocalFilename = Path("share/missing.zip");
        e.SendLocalFilename = Path("share/out.zip");
        return AddExchangeToHome(home_, e);
    }

    // The default session matches the one Environment() gives to the program; a path for another
    // name serves to check that nothing was created there.
    QString ChannelPath(const QString& session = "test") const
    {
        return CommandChannelPath(Path("run"), session);
    }

    // The name holds the effective user id and the session, so root in session test gives
    // run/Quorvandel-0-test.lock. The first line of the file is the owner's process id.
    QString LockPath(const QString& session = "test") const
    {
        return Path(QStringLiteral("run/Quorvandel-%1-%2.lock").arg(geteuid()).arg(session));
    }

    // Does not wait for the program to be ready. Tests use it directly when the program ends by
    // itself, because its lock and channel could be gone before a poll saw them.
    void LaunchFirst(const QStringList& args)
    {
        first_ = std::make_unique<ChildProcess>();
        ASSERT_TRUE(first_->Start(BuiltProgram("quorvandel"), args, Environment(), Path())) << first_->Error().toStdString();
    }

    // Starts the first instance and waits until it holds the lock and its
    // channel takes connections (files of a killed predecessor may still lie there).
    void StartFirst(const QStringList& args = {}, const QString& session = "test")
    {
        LaunchFirst(args);
        // A lock left by a killed predecessor carries another process id, so comparing with the
        // new child's id tells a fresh lock from a stale one.
        const QByteArray pid = QByteArray::number(first_->Process().processId());
        ASSERT_TRUE(WaitUntil([&] {
            if (ReadFile(LockPath(session)).split('\n').value(0) != pid)
                return false;
            // Asked only once the id matches, as a channel file on disk does not prove that this
            // process listens.
            return ChannelAnswers(ChannelPath(session));
        })) << first_->Output().toStdString();
    }

    struct TRun {
        int exitCode = -1;
        QString output;
    };

    // Blocks until the second process has ended, for up to 20 s. extraEnv follows the common
    // environment, so a test can point this one start at another home or session. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    TRun RunSecond(const QStringList& args, const QStringList& extraEnv = {})
    {
        ChildProcess second;
        EXPECT_TRUE(second.Start(BuiltProgram("quorvandel"), args, Environment() + extraEnv, Path()));
        EXPECT_TRUE(second.WaitForEnd(20000));
        return {second.Process().exitCode(), QString::fromUtf8(second.Output())};
    }

    QString FirstOutput()
    {
        // No event loop runs here, so QProcess has to be given time to read its pipes. The result
        // is the whole output so far, which lets tests count lines or look for earlier ones.
        if (first_->Process().state() == QProcess::Running)
            first_->Process().waitForReadyRead(20);
        return QString::fromUtf8(first_->Output());
    }

    bool FirstSays(const QString& text, int timeoutMs = 10000)
    {
        return WaitUntil([&] { return FirstOutput().contains(text); }, timeoutMs);
    }

    bool FirstRuns()
    {
        return first_->Process().state() == QProcess::Running;
    }

    // Waits for the first instance to end; its exit code, -1 when it did not end
    // or crashed.
    int FirstEnds()
    {
        // The exit status is checked first because QProcess gives no meaningful exit code after a
        // crash.
        if (!first_->WaitForEnd(10000) || first_->Process().exitStatus() != QProcess::NormalExit)
            return -1;
        return first_->Process().exitCode();
    }

    void Signal(int signalNumber)
    {
        // A program that has already ended has no id; kill(0) would signal
        // this test's whole process group, ctest with it.
        const pid_t pid = pid_t(first_->Process().processId());
        ASSERT_GT(pid, 0) << "the program has already ended";
        ASSERT_EQ(::kill(pid, signalNumber), 0);
    }

    // A message has been handled, so start-up is over and the loop runs.
    void WaitForTheLoop()
    {
        // With no exchanges in the home this command has nothing to transfer, so it serves as a
        // probe. It leaves one message in the log, which later counts have to include.
        ASSERT_EQ(RunSecond({"/ALL_READ"}).exitCode, 0);
        ASSERT_TRUE(FirstSays("$0405, wParam 0, lParam 0")) << FirstOutput().toStdString();
    }

    QString home_;
    std::unique_ptr<ChildProcess> first_;
};

TEST_F(ProgramTest, CloseFromASecondStartEndsTheFirstAndWritesTheSettings)
{
    StartFirst();
    const TRun second = RunSecond({"/CLOSE"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.output, QString()) << "a delivered command ends silently";
    // The second start's success means that the command was delivered; the end of the first is
    // waited for separately.
    EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
    EXPECT_TRUE(FirstOutput().contains("$0408, wParam 0, lParam 0"));
    EXPECT_TRUE(ReadFile(home_ + "/Quorvandel.ini").contains("[Main]"));
    EXPECT_TRUE(QFileInfo::exists(home_ + "/bases.db"));
}

TEST_F(ProgramTest, CommandsOfASecondStartReachTheFirstAsMessages)
{
    // Real ids are needed, since a command for an exchange that is not in the home is refused
    // before it becomes a message.
    const QString read = QString::number(AddExchange("Приём"));
    const QString write = QString::number(AddExchange("Отправка"));
    StartFirst();
    // The last one closes the program once its job has ended.
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"-read", read}, "$0402, wParam " + read + ", lParam 0"},
        {{"\\All_Read_Write"}, "$0407, wParam 0, lParam 0"},
        {{"/WRITE", write, "/close"}, "$0403, wParam " + write + ", lParam 1"},
    };
    // The cases also mix the leading characters and upper and lower case. The second parameter is
    // 1 where a close comes with the command: /WRITE with an id and /close must arrive as $0403
    // with that id and 1.
    for (const auto& [args, message] : cases) {
        const TRun second = RunSecond(args);
        EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
        EXPECT_EQ(second.output, QString());
        EXPECT_TRUE(FirstSays(message)) << FirstOutput().toStdString();
    }
}

TEST_F(ProgramTest, ASecondStartWithoutACommandSaysTheProgramRuns)
{
    StartFirst();
    WaitForTheLoop();
    const TRun second = RunSecond({});
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.output.trimmed(), "Кворвандел уже запущен.");
    QThread::msleep(300);
    EXPECT_TRUE(FirstRuns());
    EXPECT_EQ(FirstOutput().count("сообщение"), 1) << FirstOutput().toStdString();
}

// A command line that cannot be carried out ends the start at once with
// exit code 2 and the reason and usage on standard error: no program folder,
// no instance, no message to a running one.
TEST_F(ProgramTest, ABadCommandLineEndsAtOnceAndCreatesNothing)
{
    const std::vector<std::pair<QStringList, const char*>> cases = {
        {{"--status-all"}, "«--status-all»"},
        {{"-h"}, "«-h»"},
        {{"//CLOSE"}, "«//CLOSE»"},
        {{"/READ", "/CLOSE"}, "нужен код обмена"},
        {{"/WRITE"}, "нужен код обмена"},
        {{"7"}, "только вместе с /READ"},
        {{"--json"}, "--json"},
        {{"/ALL_READ", "склад"}, "«склад»"},
    };
    const auto check = [&](const QString& when) {
        for (const auto& [args, reason] : cases) {
            SCOPED_TRACE((when + ": " + args.join(' ')).toStdString());
            const TRun run = RunSecond(args);
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_TRUE(run.output.contains(QString::fromUtf8(reason))) << run.output.toStdString();
            EXPECT_TRUE(run.output.contains("quorvandel --help")) << run.output.toStdString();
        }
    };
    check("nothing runs");
    EXPECT_FALSE(QFileInfo::exists(home_));
    EXPECT_TRUE(QDir(Path("run")).isEmpty());
    StartFirst();
    WaitForTheLoop();
    check("an instance runs");
    QThread::msleep(300);
    EXPECT_TRUE(FirstRuns());
    EXPECT_EQ(FirstOutput().count("сообщение"), 1) << FirstOutput().toStdString();
}

TEST_F(ProgramTest, HelpAndVersionLeaveTheRunningInstanceAlone)
{
    StartFirst();
    WaitForTheLoop();
    const QString elsewhere = Path("elsewhere");
    const TRun version = RunSecond({"--version", "/CLOSE"}, {"QUORVANDEL_HOME=" + elsewhere});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.section('\n', 0, 0), "Кворвандел 1.6.2");
    EXPECT_TRUE(version.output.contains("GPL-3.0-or-later")) << version.output.toStdString();
    const TRun help = RunSecond({"/CLOSE", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.contains("/READ_WRITE")) << help.output.toStdString();
    const TRun folders = RunSecond({"/CLOSE", "--folders"}, {"QUORVANDEL_HOME=" + elsewhere});
    EXPECT_EQ(folders.exitCode, 0);
    EXPECT_TRUE(folders.output.contains("Папка программы: " + elsewhere + "\n")) << folders.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    QThread::msleep(300);
    EXPECT_TRUE(FirstRuns());
    EXPECT_FALSE(FirstOutput().contains("$0408"));
}

// Not installed, the program shows the pages of its source tree; pages in
// its program folder win; a build beside its executable keeps its files there.
TEST_F(ProgramTest, TheFoldersSwitchNamesTheFoldersTheProgramUses)
{
    const QString sourceHelp = QStringLiteral(QUORVANDEL_SOURCE_DIR "/help");
    ASSERT_TRUE(QFileInfo::exists(sourceHelp + "/index.html"));
    const QStringList home{"QUORVANDEL_HOME=" + home_};
    EXPECT_EQ(RunSecond({"--folders"}, home).output,
              "Папка программы: " + home_ + "\nПапка справки: " + sourceHelp + "\n");
    ASSERT_TRUE(QDir().mkpath(home_ + "/Help"));
    EXPECT_TRUE(RunSecond({"--folders"}, home).output.contains("Папка справки: " + home_ + "/Help\n"));

    const TRun beside = RunSecond({"--folders"}, {"QUORVANDEL_HOME="});
    EXPECT_TRUE(beside.output.startsWith("Папка программы: " QUORVANDEL_BINARY_DIR "\n")) << beside.output.toStdString();
}

TEST_F(ProgramTest, TheFirstStartCarriesOutItsOwnCommandAndClosesAfterIt)
{
    const QString id = QString::number(AddExchange("Склад"));
    LaunchFirst({"/READ", id, "/CLOSE"});
    EXPECT_TRUE(FirstSays("$0402, wParam " + id + ", lParam 1")) << FirstOutput().toStdString();
    // Its archive is not there: the receive fails, and the run with it.
    EXPECT_EQ(FirstEnds(), 1) << FirstOutput().toStdString();
    EXPECT_TRUE(FirstOutput().contains("Команда /READ " + id + " /CLOSE выполнена с ошибками")) << FirstOutput().toStdString();
    EXPECT_TRUE(QFileInfo::exists(home_ + "/Quorvandel.ini"));
}

TEST_F(ProgramTest, CloseGivenToTheFirstStartEndsItAtOnce)
{
    LaunchFirst({"-Close"});
    EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
    EXPECT_TRUE(QFileInfo::exists(home_ + "/Quorvandel.ini"));
    // Even a start that only closes leaves both the settings file and the database behind.
    EXPECT_TRUE(QFileInfo::exists(home_ + "/bases.db"));
}

TEST_F(ProgramTest, StartUpEmptiesTempFilesWithoutFollowingLinks)
{
    WriteFile(home_ + "/TempFiles/old.txt", "old");
    WriteFile(home_ + "/TempFiles/sub/deeper/old.zip", "zip");
    WriteFile(Path("outside/keep.txt"), "keep");
    // The link sits two levels down, so the clean-up meets it while descending. It has to remove
    // the link itself and leave the folder it points to alone.
    ASSERT_TRUE(QFile::link(Path("outside"), home_ + "/TempFiles/sub/link"));
    StartFirst();
    WaitForTheLoop();
    // Hidden and System make the listing include hidden files and dangling links, which an
    // ordinary listing leaves out and which would make the folder look empty.
    EXPECT_TRUE(QDir(home_ + "/TempFiles").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_EQ(ReadFile(Path("outside/keep.txt")), "keep");
}

TEST_F(ProgramTest, BadFilesAreReportedAndLeftAsTheyWere)
{
    struct TCase {
        const char* file;
        QByteArray content;
        const char* report;   // what standard error must say; nullptr: nothing to say
    };
    // The first database is plain text. The second has the genuine 16-byte SQLite header followed
    // by 4080 bytes of filler, 4096 in all, so looking at the header alone would not reveal it.
    // The settings case combines a zero byte, an unclosed section and a line of 70000 characters;
    // there the program need not report anything, but has to start and close normally.
    const std::vector<TCase> cases = {
        {"bases.db", QByteArray("This is not a database at all.\n").repeated(200), "не является базой настроек"},
        {"bases.db", QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xee'), "не является базой настроек"},
        {"Quorvandel.ini",
         QByteArray("\xff\xfe", 2) + QByteArray(1, '\0') + "[Main\nOldFile=\x01\x02\nno equals sign\n" + QByteArray(70000, 'x'),
         nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        // Each round begins with an empty home, so neither the previous bad file nor the settings
        // written at the previous close can influence it. The earlier instance has ended by then.
        QDir(home_).removeRecursively();
        WriteFile(home_ + "/" + c.file, c.content);
        StartFirst();
        WaitForTheLoop();
        if (c.report)
            EXPECT_TRUE(FirstOutput().contains(QString::fromUtf8(c.report))) << FirstOutput().toStdString();
        // Only the database has to keep its bytes; the settings file is written anew when the
        // program closes.
        if (QByteArray(c.file) == "bases.db")
            EXPECT_EQ(ReadFile(home_ + "/bases.db"), c.content);
        EXPECT_EQ(RunSecond({"/CLOSE"}).exitCode, 0);
        EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
        EXPECT_TRUE(QFileInfo::exists(home_ + "/Quorvandel.ini"));
    }
}

TEST_F(ProgramTest, ADatabaseHeldByAnotherProgramIsReportedAndCommandsStillArrive)
{
    REQUIRE_TOOL("/usr/bin/python3");
    ASSERT_TRUE(QDir().mkpath(home_));
    // With isolation_level None, Python opens no transactions of its own, so CREATE TABLE is
    // committed at once and the explicit BEGIN EXCLUSIVE then locks the file. The insert is never
    // committed. Reading standard input keeps the script, and with it the lock, alive for as long
    // as that pipe stays open.
    const char* script =
        "import sqlite3, sys\n"
        "con = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "con.execute('CREATE TABLE t (x)')\n"
        "con.execute('BEGIN EXCLUSIVE')\n"
        "con.execute('INSERT INTO t VALUES (1)')\n"
        "print('held', flush=True)\n"
        "sys.stdin.read()\n";
    ChildProcess holder;
    ASSERT_TRUE(holder.Start("/usr/bin/python3", {"-c", script, home_ + "/bases.db"}));
    // The program may start only after the script reports the lock; otherwise it could open the
    // database first and the test would check nothing.
    ASSERT_TRUE(WaitUntil([&] {
        holder.Process().waitForReadyRead(20);
        return holder.Output().contains("held");
    })) << holder.Output().toStdString();
    // Taken while the lock is held, so any later difference would come from a write during the
    // run.
    const QByteArray before = ReadFile(home_ + "/bases.db");

    StartFirst();
    // Start-up is still waiting for the database, yet the command is taken at once.
    const TRun second = RunSecond({"/READ", "3"});
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
    // The longer limit covers the time start-up spends waiting for the locked database before the
    // accepted command is handled.
    EXPECT_TRUE(FirstSays("$0402, wParam 3, lParam 0", 30000)) << FirstOutput().toStdString();
    EXPECT_TRUE(FirstOutput().contains("занята")) << FirstOutput().toStdString();
    EXPECT_TRUE(FirstRuns());
    EXPECT_EQ(ReadFile(home_ + "/bases.db"), before);
    EXPECT_EQ(RunSecond({"/CLOSE"}).exitCode, 0);
    EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
}

TEST_F(ProgramTest, AnUnusableProgramFolderIsReportedAndTheRunStillEnds)
{
    // A file where the folder should be: nothing can be created in it.
    WriteFile(Path("home"), "a file, not a folder");
    StartFirst();
    WaitForTheLoop();
    EXPECT_TRUE(FirstOutput().contains("Папка программы")) << FirstOutput().toStdString();
    EXPECT_EQ(RunSecond({"/CLOSE"}).exitCode, 0);
    // The close itself is carried out; the exit code reports the settings that were lost, so a
    // caller can tell this from an ordinary end.
    EXPECT_EQ(FirstEnds(), 1) << "settings that could not be written are a failure";
    EXPECT_TRUE(FirstOutput().contains("Не удалось записать настройки")) << FirstOutput().toStdString();
    EXPECT_EQ(ReadFile(Path("home")), "a file, not a folder");
}

TEST_F(ProgramTest, AStrangerCannotSteerTheProgram)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    REQUIRE_TOOL("setpriv");
    // Folders the stranger may pass through, so only the channel itself stands in the way.
    const auto passable = QFileDevice::Permissions(0x7711);
    // Qt permission values are read digit by digit in hexadecimal, with separate digits for owner
    // and current user: 0x7711 gives those two full access, and group and others passage only, the
    // same as mode 0711.
    ASSERT_TRUE(QFile::setPermissions(Path(), passable));
    ASSERT_TRUE(QFile::setPermissions(Path("run"), passable));
    StartFirst();
    WaitForTheLoop();
    // The script prints an answer byte if it gets one. A failed connect, a failed send and a
    // timeout after 3 s are all OSError in Python and end as refused; a connection closed without
    // a reply gives an empty answer.
    const char* script =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "try:\n"
        "    s.connect(sys.argv[1]); s.sendall(bytes.fromhex(sys.argv[2])); s.settimeout(3)\n"
        "    print('answer', s.recv(1))\n"
        "except OSError as e:\n"
        "    print('refused', e)\n";
    ChildProcess stranger;
    // The frame comes from the program's own encoder and is a valid close command, so if it is
    // turned away, the cause is the sender and not its form. It travels as hex because raw bytes
    // would not survive as an argument.
    ASSERT_TRUE(stranger.Start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                           script, ChannelPath(),
                                           QString::fromLatin1(EncodeChannelFrame({msg::Close, 0, 0}).toHex())}));
    ASSERT_TRUE(stranger.WaitForEnd(10000));
    // The byte A is what acceptance would look like, so an empty answer passes as well as a
    // refusal.
    EXPECT_FALSE(QString::fromUtf8(stranger.Output()).contains("answer b'A'")) << stranger.Output().toStdString();
    QThread::msleep(300);
    EXPECT_TRUE(FirstRuns());
    EXPECT_FALSE(FirstOutput().contains("$0408")) << FirstOutput().toStdString();
}

TEST_F(ProgramTest, AReadOnlyProgramFolderIsReportedAndNothingInItChanges)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    REQUIRE_TOOL("setpriv");
    // A home made by a normal run, then handed to a user who may only read it.
    LaunchFirst({"/CLOSE"});
    ASSERT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
    const QByteArray database = ReadFile(home_ + "/bases.db");
    const QByteArray settings = ReadFile(home_ + "/Quorvandel.ini");
    ASSERT_FALSE(database.isEmpty());
    const auto readable = QFileDevice::Permissions(0x7755);
    const auto passable = QFileDevice::Permissions(0x7711);
    ASSERT_TRUE(QFile::setPermissions(Path(), passable));
    ASSERT_TRUE(QFile::setPermissions(home_, readable));
    ASSERT_TRUE(QFile::setPermissions(home_ + "/bases.db", QFileDevice::Permissions(0x6644)));
    ASSERT_EQ(::chown(QFile::encodeName(Path("run")).constData(), 65534, 65534), 0);

    first_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(first_->Start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                                     BuiltProgram("quorvandel")},
                              Environment(), Path()));
    EXPECT_TRUE(FirstSays("доступна только для чтения")) << FirstOutput().toStdString();
    Signal(SIGTERM);
    // Nothing was changed, so nothing had to be written.
    EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
    EXPECT_FALSE(FirstOutput().contains("Не удалось записать настройки")) << FirstOutput().toStdString();
    EXPECT_EQ(ReadFile(home_ + "/bases.db"), database);
    EXPECT_EQ(ReadFile(home_ + "/Quorvandel.ini"), settings);
}

// Without XDG_RUNTIME_DIR the program's folder in /tmp is a name anyone may
// take first: the start then keeps its lock and channel in the home, and a
// busy channel never passes for "already running".
TEST_F(ProgramTest, AForeignRuntimeFolderInTmpDoesNotKeepTheProgramFromStarting)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    REQUIRE_TOOL("setpriv");
    const QString taken = "/tmp/quorvandel-65534";
    QFileInfo before(taken);
    if (before.exists() && before.ownerId() == 65534)
        GTEST_SKIP() << taken.toStdString() << " belongs to that user already";
    const bool madeHere = !before.exists();
    if (madeHere)
        ASSERT_TRUE(QDir().mkdir(taken));
    ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::Permissions(0x7711)));
    const QString userHome = Path("nobody");
    ASSERT_TRUE(QDir().mkpath(userHome));
    ASSERT_EQ(::chown(QFile::encodeName(userHome).constData(), 65534, 65534), 0);
    const QStringList env = HeadlessEnvironment(userHome + "/q", "", "test") + QStringList{"XDG_RUNTIME_DIR=", "HOME=" + userHome};
    const QStringList asNobody{"--reuid=65534", "--regid=65534", "--clear-groups", BuiltProgram("quorvandel")};

    first_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(first_->Start("setpriv", asNobody, env, Path()));
    const QString channel = userHome + QStringLiteral("/.quorvandel-run/Quorvandel-65534-test.sock");
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(channel); })) << FirstOutput().toStdString();
    // Idle connections do not stand in the way of a real command.
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(channel);
    }
    ChildProcess close;
    ASSERT_TRUE(close.Start("setpriv", asNobody + QStringList{"/CLOSE"}, env, Path()));
    ASSERT_TRUE(close.WaitForEnd(20000));
    EXPECT_EQ(close.Process().exitCode(), 0) << close.Output().toStdString();
    EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
    if (madeHere)
        QDir().rmdir(taken);
}

// The session is used for the lock and channel paths a case expects. The program's environment
// stays with session test, so a case with another name would wait for files that never appear.
struct TSignalCase {
    int signalNumber;
    QStringList args;
    const char* session;
};

// GoogleTest finds this by the argument's type and uses it to name the case in its messages,
// instead of dumping the bytes of the struct.
void PrintTo(const TSignalCase& c, std::ostream* os)
{
    *os << strsignal(c.signalNumber) << " " << c.session;
}

class ProgramSignalTest : public ProgramTest, public ::testing::WithParamInterface<TSignalCase> {};

TEST_P(ProgramSignalTest, TheStopSignalEndsTheRunAndWritesTheSettings)
{
    StartFirst(GetParam().args, GetParam().session);
    Signal(GetParam().signalNumber);
    EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
    EXPECT_TRUE(ReadFile(home_ + "/Quorvandel.ini").contains("[Main]"));
    // An orderly end removes the channel and the lock, unlike SIGKILL, after which the channel
    // file remains for the next start to deal with.
    EXPECT_FALSE(QFileInfo::exists(ChannelPath(GetParam().session)));
    EXPECT_FALSE(QFileInfo::exists(LockPath(GetParam().session)));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest,
                         ::testing::Values(TSignalCase{SIGTERM, {}, "test"}, TSignalCase{SIGINT, {}, "test"}));

TEST_F(ProgramTest, TheLockOfAKilledInstanceIsTakenOver)
{
    StartFirst();
    WaitForTheLoop();
    // SIGKILL cannot be caught, so the program has no chance to clean up.
    Signal(SIGKILL);
    // The killed child has to be reaped before the next start; until then its process id still
    // exists in the system.
    first_->WaitForEnd();
    ASSERT_TRUE(QFileInfo::exists(ChannelPath())) << "a killed instance leaves its files behind";
    StartFirst();
    // The exchange is added while the program already runs, and the command for it must still be
    // accepted.
    const QString id = QString::number(AddExchange("Склад"));
    EXPECT_EQ(RunSecond({"/READ", id}).exitCode, 0);
    EXPECT_TRUE(FirstSays("$0402, wParam " + id + ", lParam 0")) << FirstOutput().toStdString();
}

// A command for an exchange that does not exist is not taken: its sender
// says which command and which exchange and is refused; the running program
// writes the same line in its history. Given to the first start itself, the
// same line, and the close it asked for still comes.
TEST_F(ProgramTest, ACommandForAMissingExchangeNamesItAndIsRefused)
{
    const QString line = "Ошибка! Команда %1 не выполнена: обмена с кодом %2 нет в базе настроек.";
    AddExchange("Склад");
    StartFirst();
    const TRun second = RunSecond({"/READ", "99", "/CLOSE"});
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.output.trimmed(), line.arg("/READ 99 /CLOSE").arg(99));
    EXPECT_TRUE(FirstSays("[Кворвандел] - " + line.arg("/READ 99 /CLOSE").arg(99))) << FirstOutput().toStdString();
    EXPECT_FALSE(FirstOutput().contains("сообщение $0402")) << "nothing was started for it";
    EXPECT_TRUE(FirstRuns());
    EXPECT_EQ(RunSecond({"/CLOSE"}).exitCode, 0);
    EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();

    LaunchFirst({"/WRITE", "98", "/CLOSE"});
    EXPECT_EQ(FirstEnds(), 3) << FirstOutput().toStdString();
    EXPECT_TRUE(FirstOutput().contains("[Кворвандел] - " + line.arg("/WRITE 98 /CLOSE").arg(98))) << FirstOutput().toStdString();
    EXPECT_FALSE(FirstOutput().contains("[]")) << FirstOutput().toStdString();
    EXPECT_FALSE(FirstOutput().contains("$0403")) << FirstOutput().toStdString();
}

// The service works the folder its unit names; "INSTALL" and "UNINSTALL"
// from a start with a folder of its own are refused while it runs, and the
// unit stays as it was.
TEST_F(ProgramTest, TheServiceSwitchesAreRefusedWhileTheServiceWorksItsFolder)
{
    const QByteArray unit = "[Service]\nExecStart=/usr/bin/quorvandel\nEnvironment=QUORVANDEL_HOME=" + home_.toUtf8()
                            + "\n";
    WriteFile(Path("systemd/quorvandel.service"), unit);
    StartFirst();
    WaitForTheLoop();
    const QStringList elsewhere{"QUORVANDEL_HOME=" + Path("elsewhere"), "QUORVANDEL_SYSTEMD_DIR=" + Path("systemd"),
                                "QUORVANDEL_SYSTEMCTL=" + Path("no-systemctl")};
    for (const QStringList& args : {QStringList{"/UNINSTALL", "/SILENT"}, QStringList{"/INSTALL"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const TRun second = RunSecond(args, elsewhere);
        EXPECT_EQ(second.exitCode, 3);
        EXPECT_TRUE(second.output.contains("Кворвандел уже запущен.")) << second.output.toStdString();
    }
    EXPECT_EQ(ReadFile(Path("systemd/quorvandel.service")), unit);
    EXPECT_TRUE(FirstRuns());
}

// One instance works a program folder, whatever its session or mode: a
// start in another session, a service start and "INSTALL" are turned away
// (nothing registered), and a command from another session still reaches the
// instance through the channel its lock file names.
TEST_F(ProgramTest, AnotherSessionOrModeCannotWorkTheSameFolder)
{
    StartFirst();
    WaitForTheLoop();
    const QStringList otherSession{"XDG_SESSION_ID=other"};
    const QStringList noService{"QUORVANDEL_SYSTEMD_DIR=" + Path("systemd"),
                                "QUORVANDEL_SYSTEMCTL=" + Path("no-systemctl")};
    for (const QStringList& args : {QStringList{}, QStringList{"/INSTALL"}, QStringList{"-uninstall", "/SILENT"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const TRun second = RunSecond(args, otherSession + noService);
        EXPECT_EQ(second.exitCode, 3);
        EXPECT_TRUE(second.output.contains("Кворвандел уже запущен.")) << second.output.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(Path("systemd/quorvandel.service")));
    EXPECT_FALSE(QFileInfo::exists(ChannelPath("other")));
    EXPECT_TRUE(FirstRuns());
    const TRun close = RunSecond({"/CLOSE"}, otherSession);
    EXPECT_EQ(close.exitCode, 0) << close.output.toStdString();
    EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
    // The lock went with the process: the folder is free for the next start.
    LaunchFirst({"/CLOSE"});
    EXPECT_EQ(FirstEnds(), 0) << FirstOutput().toStdString();
}

} // namespace
