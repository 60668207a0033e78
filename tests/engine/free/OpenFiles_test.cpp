/*
 * Runs real processes that hold files open in a sandbox folder and checks that CloseOpenHandles
 * ends those inside the folder and leaves the rest alone. Hold starts a Python script and returns
 * once the script has reported its files open, so the search cannot come too early. The tests then
 * compare the returned holders with what became of the processes, and FindFileHolders shows what
 * is still held afterwards. FolderPrefix and EndProcess are also checked directly.
 */
#include "TestSupport.h"
#include "UnendableHolder.h"
#include "platform/OpenFiles.h"

#include <QDir>
#include <QFile>

using namespace testsupport;

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");

// A program that opens the files, says so, and then sleeps; with ignoreTerm
// it survives SIGTERM and must be killed.
const char* const HolderScript = R"(
import signal, sys, time
if sys.argv[1] == "stubborn":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
held = [open(p, "rb") for p in sys.argv[2:]]
print("ready", flush=True)
time.sleep(300)
)";

// Shop and Shop2 lie side by side and share the beginning of their names, so a match by bare text
// would take in the neighbour.
class OpenFilesTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        shop_ = Path("Base/Shop");
        shop2_ = Path("Base/Shop2");
        WriteFile(shop_ + "/1Cv7.DD", "dd");
        WriteFile(shop_ + "/SYSLOG/links.tmp", "");
        WriteFile(shop2_ + "/1Cv7.DD", "dd");
        WriteFile(Path("holder.py"), HolderScript);
    }

    // Starts a holder of the files and waits until it has them open.
    void Hold(ChildProcess& holder, const QStringList& files, bool stubborn = false)
    {
        // The mode word is passed even for a plain holder, because the script reads it from
        // argv[1] and takes the files from argv[2] on.
        ASSERT_TRUE(holder.Start(Python, QStringList{Path("holder.py"), stubborn ? "stubborn" : "plain"} + files))
            << holder.Error().toStdString();
        // "ready" is printed after the signal setting and the opens. Without this wait the search
        // could run before the files are held, or SIGTERM could arrive before it is ignored.
        ASSERT_TRUE(holder.Process().waitForReadyRead(20000));
        ASSERT_TRUE(holder.Process().readAll().startsWith("ready"));
    }
    static bool Running(ChildProcess& p) { return !p.WaitForEnd(300); }

    QString shop_;
    QString shop2_;
};

TEST_F(OpenFilesTest, EndsHoldersInsideTheFolderOnly)
{
    REQUIRE_TOOL(Python);
    ChildProcess inside, sibling;
    Hold(inside, {shop_ + "/1Cv7.DD", shop_ + "/SYSLOG/links.tmp"});
    Hold(sibling, {shop2_ + "/1Cv7.DD"});
    // The test's own process holds a file there too and must survive.
    QFile own(shop_ + "/1Cv7.DD");
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    // Taken now because QProcess gives 0 as the pid once the process has ended.
    const pid_t insidePid = pid_t(inside.Process().processId());

    const QList<TFileHolder> holders = CloseOpenHandles(shop_);

    EXPECT_TRUE(inside.WaitForEnd(5000));
    EXPECT_TRUE(Running(sibling));
    EXPECT_TRUE(own.isOpen());
    ASSERT_EQ(holders.size(), 1);
    EXPECT_EQ(holders[0].Pid, insidePid);
    EXPECT_EQ(holders[0].Name, "python3");
    EXPECT_TRUE(holders[0].Ended);
    // The expected paths are canonical, so links on the way to the sandbox make no difference.
    const QString dd = QFileInfo(shop_ + "/1Cv7.DD").canonicalFilePath();
    const QString links = QFileInfo(shop_ + "/SYSLOG/links.tmp").canonicalFilePath();
    QStringList files = holders[0].Files;
    // Sorting removes any dependence on the order of discovery; "1Cv7.DD" comes before "SYSLOG"
    // because '1' sorts before 'S'.
    files.sort();
    EXPECT_EQ(files, (QStringList{dd, links}));
    // The test's own handle is still open here, so an empty list shows that the calling process is
    // left out of the search.
    EXPECT_TRUE(FindFileHolders(shop_).isEmpty());
}

TEST_F(OpenFilesTest, FolderGivenThroughALinkStillMatches)
{
    REQUIRE_TOOL(Python);
    ASSERT_TRUE(QFile::link(shop_, Path("ShopLink")));
    ChildProcess holder;
    Hold(holder, {shop_ + "/1Cv7.DD"});
    // The system follows ShopLink to Base/Shop, so ".." leads to Base and the path ends at
    // Base/Shop. Shortening the text alone would give a Shop directly in the sandbox, which does
    // not exist.
    EXPECT_FALSE(CloseOpenHandles(Path("ShopLink/../Shop")).isEmpty());
    EXPECT_TRUE(holder.WaitForEnd(5000));
}

TEST_F(OpenFilesTest, HolderIgnoringTheRequestIsKilled)
{
    REQUIRE_TOOL(Python);
    ChildProcess holder;
    Hold(holder, {shop_ + "/1Cv7.DD"}, true);
    const QList<TFileHolder> holders = CloseOpenHandles(shop_);
    ASSERT_EQ(holders.size(), 1);
    EXPECT_TRUE(holders[0].Ended);
    ASSERT_TRUE(holder.WaitForEnd(10000));
    // QProcess reports death by a signal as CrashExit; a script that ended by itself would give
    // NormalExit.
    EXPECT_EQ(holder.Process().exitStatus(), QProcess::CrashExit);
}

// A holder the program may not signal (another user's) is seen, not ended,
// and said to be so; it is still found afterwards.
TEST_F(OpenFilesTest, AHolderThatMayNotBeEndedStaysUnmarked)
{
    TUnendableHolder holder;
    REQUIRE_UNENDABLE_HOLDER(holder, {shop_ + "/1Cv7.DD"});
    QList<TFileHolder> holders;
    {
        // The guard lives only in this block, so the checks below run after it is gone.
        const TWithoutKillRight unprivileged;
        holders = CloseOpenHandles(shop_);
    }
    ASSERT_EQ(holders.size(), 1);
    EXPECT_EQ(holders[0].Pid, holder.Pid());
    EXPECT_FALSE(holders[0].Ended);
    EXPECT_TRUE(holder.Running());
    const QList<TFileHolder> left = FindFileHolders(shop_);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].Pid, holder.Pid());
}

TEST_F(OpenFilesTest, MissingFolderFindsNothing)
{
    EXPECT_TRUE(CloseOpenHandles(Path("Base/None")).isEmpty());
    EXPECT_TRUE(FindFileHolders(Path("Base/None")).isEmpty());
}

TEST_F(OpenFilesTest, FolderPrefixIsCanonicalAndNeverTheRoot)
{
    const QString canonical = QFileInfo(shop_).canonicalFilePath();
    EXPECT_EQ(FolderPrefix(shop_ + "/../Shop/").toStdString(), (canonical + "/").toStdString());
    // "/.." resolves to the root too. The root and a missing folder both give an empty prefix, so
    // neither can match every file on the system.
    for (const QString& none : {QString(), QStringLiteral("/"), QStringLiteral("/.."), Path("Base/None")})
        EXPECT_TRUE(FolderPrefix(none).isEmpty()) << none.toStdString();
}

TEST_F(OpenFilesTest, EndProcessGivesFalseForAProcessThatIsGone)
{
    REQUIRE_TOOL("sleep");
    ChildProcess sleeper;
    ASSERT_TRUE(sleeper.Start("sleep", {"300"}));
    const pid_t pid = pid_t(sleeper.Process().processId());
    EXPECT_TRUE(EndProcess(pid));
    // Waiting also collects the ended child. Until then its pid would still exist as a zombie, and
    // the second call would not meet a process that is gone.
    ASSERT_TRUE(sleeper.WaitForEnd(5000));
    EXPECT_FALSE(EndProcess(pid));
}

} // namespace
