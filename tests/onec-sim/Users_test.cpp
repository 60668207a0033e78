/*
 * Covers the users of an infobase in two senses: the names in users.usr, which decide who may log
 * in, and the processes that play connected clients. ReadUserNames reads the list with its own
 * parser, so the written file is judged apart from the code that wrote it. The client tests start
 * "users" as a child or detached, wait until its marker SYSLOG/links.tmp exists, and then watch
 * how it leaves: after its time, at the stop file, or by being killed.
 */
#include "OneCSimFixture.h"

#include "platform/CodePage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>

using namespace testsupport;

namespace {

const QStringList Send = {"[General]", "AutoExchange=1", "Output=$LOG", "Quit=1",
                          "[AutoExchange]", "SharedMode=1", "WriteTo=0A"};

// The user list as the exchange settings dialog reads "users.usr": bytes from
// the first "{", the part after {"Container.Contents", up to the first "}}",
// one entry per {"UserItemType","Page., the name after the first quote-comma-quote.
QStringList ReadUserNames(const QByteArray& bytes)
{
    // Latin-1 maps each byte to one character, so the text can be searched and cut freely.
    // toLatin1 below restores the same bytes for the CP1251 decoding.
    QString text = QString::fromLatin1(bytes.mid(bytes.indexOf('{')));
    const QString marker = "{\"Container.Contents\",";
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return {};
    text = text.mid(at + marker.size());
    const qsizetype end = text.indexOf("}}");
    if (end < 0)
        return {};
    text = text.left(end + 2);
    // Each entry's opening becomes a line break, so split gives one piece per user. The first
    // piece is what stood before the first entry and is dropped.
    QStringList lines = text.replace("{\"UserItemType\",\"Page.", "\n").split('\n');
    if (lines.size() > 1)
        lines.removeFirst();
    QStringList names;
    for (QString line : lines) {
        // The name lies between the first two quote-comma-quote marks: a piece beginning
        // 1","Kassa"," gives Kassa. One piece without both marks makes the whole result empty, so
        // a damaged list cannot pass as a shorter one.
        const qsizetype first = line.indexOf("\",\"");
        if (first < 0)
            return {};
        line = line.mid(first + 3);
        const qsizetype second = line.indexOf("\",\"");
        if (second < 0)
            return {};
        names << DecodeText(line.left(second).toLatin1(), "CP1251");
    }
    return names;
}

// Waits for the child's "ready" line (the marker exists from then on).
bool WaitUntilReady(ChildProcess& child, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!child.Output().contains("ready")) {
        // A child that ended before saying "ready" is given up at once and does not use up the
        // whole timeout.
        if (timer.elapsed() > timeoutMs || child.Process().state() == QProcess::NotRunning)
            return false;
        // Waits at most 50 ms per round; the call also lets QProcess take in new output, as no
        // event loop runs here.
        child.Process().waitForReadyRead(50);
    }
    return true;
}

} // namespace

TEST_F(OneCSimTest, UsersFileListsTheUsersAndGuardsTheLogin)
{
    Init("cb", {"--code=CB", "--peer=0A", QStringLiteral("--user=Администратор:секрет"), "--user=Kassa", "--format=sql"});
    EXPECT_EQ(ReadUserNames(ReadFile(Path("cb/usrdef/users.usr"))), (QStringList{QStringLiteral("Администратор"), "Kassa"}));
    // The password must not be readable in the file, looked for in the same code page as the
    // names.
    EXPECT_FALSE(ReadFile(Path("cb/usrdef/users.usr")).contains(EncodeText(QStringLiteral("секрет"), "CP1251")));
    EXPECT_TRUE(QFileInfo::exists(Path("cb/1Cv7.DDS")));
    EXPECT_FALSE(QFileInfo::exists(Path("cb/1Cv7.DD")));

    // The second row shows that the case of the name does not matter. Kassa has no password, so an
    // empty one passes and any other is refused, and with a user list present an empty login fails
    // as well.
    const struct {
        QString user;
        QString password;
        int exitCode;
    } cases[] = {
        {QStringLiteral("Администратор"), QStringLiteral("секрет"), 0},
        {QStringLiteral("администратор"), QStringLiteral("секрет"), 0},
        {"Kassa", "", 0},
        {QStringLiteral("Администратор"), "wrong", 2},
        {"Kassa", "any", 2},
        {"Stranger", "", 2},
        {"", "", 2},
    };
    int run = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("login%1").arg(++run);
        EXPECT_EQ(Batch("cb", Params(name, Send), c.user, c.password), c.exitCode) << c.user.toStdString();
        if (c.exitCode != 0) {
            EXPECT_EQ(LogCodes(name), QStringList{"AuthFail"});
            // The log must not give away the password that was tried. Empty passwords are excluded
            // because every byte array contains the empty one.
            EXPECT_FALSE(ReadFile(LogPath(name)).contains(EncodeText(c.password, "CP1251")) && !c.password.isEmpty());
        }
    }
    // Without a users file any login passes.
    Init("open", {"--code=0A", "--peer=CB"});
    EXPECT_EQ(Batch("open", Params("open", {"[General]", "AutoExchange=1", "Output=$LOG", "[AutoExchange]", "WriteTo=CB"}), "x", "y"), 0);
}

TEST_F(OneCSimTest, ConnectedUsersLeaveAfterTheirTime)
{
    Init("ib", {"--code=CB", "--peer=0A"});
    ChildProcess users;
    // With the stop file ignored, only the one-second limit can end this process.
    ASSERT_TRUE(users.Start(BuiltProgram("onec-sim"), {"users", Path("ib"), "--leave-after=1", "--ignore-stop-file"}));
    ASSERT_TRUE(WaitUntilReady(users));
    EXPECT_TRUE(QFileInfo::exists(Path("ib/SYSLOG/links.tmp")));
    // The lock file is held open, as a running client holds it.
    bool holdsLock = false;
    // On Linux each entry in this folder is a link to a file the process has open. The links show
    // resolved paths, hence the canonical path of the lock file in the comparison.
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(users.Process().processId());
    for (const QFileInfo& fd : QDir(fdFolder).entryInfoList(QDir::Files | QDir::System))
        holdsLock = holdsLock || fd.symLinkTarget() == QFileInfo(Path("ib/1Cv7.LCK")).canonicalFilePath();
    EXPECT_TRUE(holdsLock);
    ASSERT_TRUE(users.WaitForEnd(15000));
    EXPECT_EQ(users.Process().exitCode(), 0);
    // A client that leaves in the normal way removes both its marker and its lock file.
    EXPECT_FALSE(QFileInfo::exists(Path("ib/SYSLOG/links.tmp")));
    EXPECT_FALSE(QFileInfo::exists(Path("ib/1Cv7.LCK")));
}

TEST_F(OneCSimTest, ConnectedUsersHonourTheStopFileAndStayWhenKilled)
{
    Init("ib", {"--code=CB", "--peer=0A"});
    {
        ChildProcess users;
        ASSERT_TRUE(users.Start(BuiltProgram("onec-sim"), {"users", Path("ib")}));
        ASSERT_TRUE(WaitUntilReady(users));
        EXPECT_FALSE(users.WaitForEnd(300)) << "no time given: they stay";
        // The empty file is enough: its presence is the signal, and the client goes without a time
        // limit having been set.
        WriteFile(Path("ib/QuorvandelStop"), QByteArray());
        ASSERT_TRUE(users.WaitForEnd(15000));
        EXPECT_FALSE(QFileInfo::exists(Path("ib/SYSLOG/links.tmp")));
    }
    QFile::remove(Path("ib/QuorvandelStop"));
    ChildProcess users;
    ASSERT_TRUE(users.Start(BuiltProgram("onec-sim"), {"users", Path("ib"), "--ignore-stop-file"}));
    ASSERT_TRUE(WaitUntilReady(users));
    // On Unix this sends SIGKILL, which a process cannot catch, so no clean-up runs and the marker
    // stays.
    users.Process().kill();
    users.WaitForEnd(5000);
    EXPECT_TRUE(QFileInfo::exists(Path("ib/SYSLOG/links.tmp"))) << "a killed client leaves its marker";
}

TEST_F(OneCSimTest, InitCanMarkUsersConnectedForGood)
{
    // The marker comes from init, with no process behind it, so no client will remove it. The
    // format "both" creates the two dictionary files side by side.
    Init("ib", {"--code=CB", "--peer=0A", "--users-connected", "--format=both"});
    EXPECT_TRUE(QFileInfo::exists(Path("ib/SYSLOG/links.tmp")));
    EXPECT_TRUE(QFileInfo::exists(Path("ib/1Cv7.DD")));
    EXPECT_TRUE(QFileInfo::exists(Path("ib/1Cv7.DDS")));
}

// In the background, as the demo uses it: the marker exists once the command
// returns, with the settings file's LeaveAfter as the time.
TEST_F(OneCSimTest, ConnectedUsersInTheBackground)
{
    // The time is given only through the settings; the users command below has no --leave-after.
    Init("ib", {"--code=CB", "--peer=0A", "--set=Users/LeaveAfter=1"});
    ASSERT_EQ(Sim({"users", Path("ib"), "--detach", "--ignore-stop-file"}), 0);
    // The output must be the process number alone. Other text converts to 0 and stops the test at
    // the next check.
    const qint64 pid = lastOutput_.trimmed().toLongLong();
    ASSERT_GT(pid, 0) << lastOutput_.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path("ib/SYSLOG/links.tmp")));
    QElapsedTimer waited;
    waited.start();
    // The detached process is no child of the test, so its end is seen by the marker disappearing
    // and not by waiting for it.
    while (QFileInfo::exists(Path("ib/SYSLOG/links.tmp")) && waited.elapsed() < 15000)
        QThread::msleep(50);
    EXPECT_FALSE(QFileInfo::exists(Path("ib/SYSLOG/links.tmp")));
    // Keeps a process that did not leave from outliving the test. The check for a positive number
    // above matters here, as kill with 0 or a negative number can signal whole process groups.
    if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
        ::kill(pid_t(pid), SIGKILL);
}
