/*
 * Checks how a dump is named and where it is placed: the time stamp, the folder chosen by the
 * task's store type, the private temporary folder, and the partial name used during an unload. The
 * fixture points TMPDIR into the sandbox and pins the clock, so whole paths can be compared. A
 * partial name carries the number of the process that made it, which is how
 * RemoveStalePartialDumps tells a killed run's file from a live one.
 */
#include "TestSupport.h"
#include "VirtualClock.h"
#include "core/archive/ArchiveFileName.h"
#include <QTemporaryDir>
#include <QProcess>
#include "core/storage/ArchiveTask.h"
#include "platform/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

using namespace testsupport;

TEST(ArchiveFileStamp, EveryNumberHasAtLeastTwoDigits)
{
    // Padding is to two digits and nothing is cut: 5 ms gives "05", 123 ms stays "123", and the
    // year 999 gets no leading zero.
    const struct {
        QDateTime moment;
        const char* name;
    } cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 5)), "2024-03-05_14-07-09_05.zip"},
        {QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123)), "2024-03-05_14-07-09_123.zip"},
        {QDateTime(QDate(2026, 12, 31), QTime(0, 0, 0, 0)), "2026-12-31_00-00-00_00.zip"},
        {QDateTime(QDate(999, 1, 2), QTime(23, 59, 59, 10)), "999-01-02_23-59-59_10.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArchiveFileStamp(c.moment), QString::fromLatin1(c.name));
}

class MakeArchiveFileNameTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // QDir::tempPath() reads TMPDIR on Unix, so it has to be set before a name is made.
        qputenv("TMPDIR", Path("tmp").toUtf8());
        QDir().mkpath(Path("tmp"));
    }
    // The variable belongs to the whole process; left set, it would point later tests into this
    // sandbox.
    void TearDown() override { qunsetenv("TMPDIR"); }

    // The effective user's number keeps the folders of different users apart in a shared temporary
    // folder.
    QString PrivateFolder() const { return Path("tmp/quorvandel-dumps-" + QString::number(geteuid())); }
    static QFile::Permissions OwnerOnly() { return QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner; }
    QFile::Permissions Permissions(const QString& path) const
    {
        // Qt adds the "user" flags of the running user; only the mode bits matter here.
        return QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    }

    TScopedVirtualClock clock_{QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123))};
};

TEST_F(MakeArchiveFileNameTest, FolderFollowsTheStoreTypeAndIsCreated)
{
    // "l" takes ArcPath, with a trailing slash dropped; the other two values, one of them unknown,
    // lead to the private folder and ignore ArcPath.
    const struct {
        const char* storeType;
        QString arcPath;
        QString folder;
    } cases[] = {
        {"l", Path("arc/deep/"), Path("arc/deep")},
        {"l", Path("arc2"), Path("arc2")},
        {"f", Path("unused"), PrivateFolder()},
        {"x", Path("unused"), PrivateFolder()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storeType);
        // A dump waiting for its upload lies where only this user may look.
        ArchiveTask task;
        task.StoreType = QString::fromLatin1(c.storeType);
        task.ArcPath = c.arcPath;
        EXPECT_EQ(MakeArchiveFileName(task), c.folder + "/2024-03-05_14-07-09_123.zip");
        // Asking for the name also creates the folder.
        EXPECT_TRUE(QFileInfo(c.folder).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(Path("unused")));
    EXPECT_EQ(Permissions(PrivateFolder()), OwnerOnly());
}

TEST_F(MakeArchiveFileNameTest, TemporaryFolderIsKeptPrivate)
{
    ArchiveTask task;
    task.StoreType = "f";

    // Opened to others meanwhile: closed again.
    ASSERT_TRUE(QDir().mkpath(PrivateFolder()));
    ASSERT_TRUE(QFile::setPermissions(PrivateFolder(), OwnerOnly() | QFile::ReadOther | QFile::ExeOther));
    // The same path comes back: a folder with loose rights is tightened and reused, not replaced.
    EXPECT_EQ(QFileInfo(MakeArchiveFileName(task)).path(), PrivateFolder());
    EXPECT_EQ(Permissions(PrivateFolder()), OwnerOnly());

    // A link planted under the name is not followed.
    ASSERT_TRUE(QDir(PrivateFolder()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(Path("elsewhere")));
    ASSERT_TRUE(QFile::link(Path("elsewhere"), PrivateFolder()));
    const QString folder = QFileInfo(MakeArchiveFileName(task)).path();
    // With the name taken by a link, a new folder is made whose name adds "-" and a suffix.
    EXPECT_TRUE(folder.startsWith(PrivateFolder() + "-")) << folder.toStdString();
    // isDir() follows links, so the second test is needed to prove a real folder.
    EXPECT_TRUE(QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink());
    EXPECT_EQ(Permissions(folder), OwnerOnly());
    EXPECT_TRUE(QDir(Path("elsewhere")).isEmpty());
}

TEST(PartialDumpPath, LiesBesideTheDumpUnderAStagingNameOfThisProcess)
{
    // The stamp loses its separators: 2024-03-05_14-07-09_05 turns into 2024030514070905, the two
    // literals joined.
    EXPECT_EQ(PartialDumpPath("/srv/arc/2024-03-05_14-07-09_05.zip"),
              "/srv/arc/" + TemporaryFileName(::getpid(), "20240305140709" "05") + ".zip");
}

// A run killed during its unload leaves its partial dump; the next start
// removes it, and a live process's stays.
TEST(PartialDumpPath, ThoseOfKilledRunsGoAtStart)
{
    QTemporaryDir dir;
    ArchiveTask task;
    task.StoreType = "l";
    task.ArcPath = dir.path() + "/arc/";
    ASSERT_TRUE(QDir().mkpath(dir.filePath("arc")));
    QProcess gone;
    gone.start("true");
    ASSERT_TRUE(gone.waitForFinished());
    const QString killed = dir.filePath("arc/" + TemporaryFileName(gone.processId(), "2024030514070905") + ".zip");
    // Carries the number of this test process, which is running, so the file has to stay.
    const QString live = PartialDumpPath(dir.filePath("arc/2024-03-05_14-07-10_00.zip"));
    const QString dump = dir.filePath("arc/2024-03-05_14-07-09_05.zip");
    for (const QString& path : {killed, live, dump})
        WriteFile(path, "PK");
    RemoveStalePartialDumps({task});
    EXPECT_FALSE(QFile::exists(killed));
    EXPECT_TRUE(QFile::exists(live));
    // A finished dump has no staging name, so it is left alone whatever its age.
    EXPECT_TRUE(QFile::exists(dump));
}
