#include "TestSupport.h"
#include "core/engine/local/LocalCopy.h"

#include <QDir>
#include <QFileInfo>

using namespace testsupport;

using LocalCopyTest = SandboxTest;

TEST_F(LocalCopyTest, CopiesIntoMissingFoldersAndReplacesTheTarget)
{
    const QByteArray data(3 << 20, 'z'); // more than one chunk
    WriteFile(Path("a/src.zip"), data);
    EXPECT_EQ(CopyFileReplacing(Path("a/src.zip"), Path("b/c/dst.zip")), "");
    EXPECT_EQ(ReadFile(Path("b/c/dst.zip")), data);

    WriteFile(Path("a/src.zip"), "short");
    EXPECT_EQ(CopyFileReplacing(Path("a/src.zip"), Path("b/c/dst.zip")), "");
    EXPECT_EQ(ReadFile(Path("b/c/dst.zip")), "short");
}

// A failed copy says why and leaves the old target whole, with no stray
// temporary file beside it.
TEST_F(LocalCopyTest, AFailedCopyLeavesTheTargetAsItWas)
{
    WriteFile(Path("b/dst.zip"), "old archive");
    const QString failure = CopyFileReplacing(Path("a/missing.zip"), Path("b/dst.zip"));
    EXPECT_TRUE(failure.contains(Path("a/missing.zip"))) << failure.toStdString();
    EXPECT_EQ(ReadFile(Path("b/dst.zip")), "old archive");
    EXPECT_EQ(QDir(Path("b")).entryList(QDir::Files), QStringList{"dst.zip"});
}
