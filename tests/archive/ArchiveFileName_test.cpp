#include "TestSupport.h"
#include "VirtualClock.h"
#include "archive/ArchiveFileName.h"
#include "storage/ArchiveTask.h"

#include <QDir>
#include <QFileInfo>

using namespace testsupport;

TEST(ArchiveFileStamp, EveryNumberHasAtLeastTwoDigits)
{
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
        qputenv("TMPDIR", Path("tmp").toUtf8());
        QDir().mkpath(Path("tmp"));
    }
    void TearDown() override { qunsetenv("TMPDIR"); }

    TScopedVirtualClock clock_{QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123))};
};

TEST_F(MakeArchiveFileNameTest, FolderFollowsTheStoreTypeAndIsCreated)
{
    const struct {
        const char* storeType;
        QString arcPath;
        QString folder;
    } cases[] = {
        {"l", Path("arc/deep/"), Path("arc/deep")},
        {"l", Path("arc2"), Path("arc2")},
        {"f", Path("unused"), Path("tmp")},
        {"x", Path("unused"), Path("tmp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storeType);
        ArchiveTask task;
        task.StoreType = QString::fromLatin1(c.storeType);
        task.ArcPath = c.arcPath;
        EXPECT_EQ(MakeArchiveFileName(task), c.folder + "/2024-03-05_14-07-09_123.zip");
        EXPECT_TRUE(QFileInfo(c.folder).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(Path("unused")));
}

TEST(PartialDumpPath, LiesBesideTheDump)
{
    EXPECT_EQ(PartialDumpPath("/srv/arc/2024-03-05_14-07-09_05.zip"), "/srv/arc/2024-03-05_14-07-09_05.part.zip");
}
