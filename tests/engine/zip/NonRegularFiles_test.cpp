#include "TestSupport.h"
#include "core/engine/zip/FirstEntryDate.h"
#include "core/engine/zip/ZipArchive.h"

#include <QFile>

#include <sys/stat.h>

using namespace testsupport;

namespace {

class NonRegularFiles : public SandboxTest {
protected:
    QString Fifo()
    {
        const QString path = Path("pipe.zip");
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        return path;
    }
};

} // namespace

// A FIFO where an archive or a file to add is expected is refused at once:
// nothing blocks in open() waiting for a writer that never comes.
TEST_F(NonRegularFiles, AFifoIsRefusedWithoutBlocking)
{
    const QString fifo = Fifo();
    EXPECT_FALSE(ReadFirstEntryDate(fifo).isValid());
    EXPECT_TRUE(ReadLocalEntryNames(fifo).isEmpty());
    for (const TZipArchive::TMode mode : {TZipArchive::TMode::Read, TZipArchive::TMode::Change, TZipArchive::TMode::OpenOrCreate}) {
        TZipArchive zip;
        EXPECT_FALSE(zip.Open(fifo, mode));
        EXPECT_TRUE(zip.LastError().contains(fifo)) << zip.LastError().toStdString();
    }

    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("out.zip"), TZipArchive::TMode::Create));
    ASSERT_TRUE(zip.AddFromMemory("1cv7.dat", "data"));
    if (zip.AddFromFile("Inj\\pipe.zip", fifo))
        EXPECT_FALSE(zip.Close());
    else
        zip.Discard();
    EXPECT_FALSE(QFile::exists(Path("out.zip")));
}
