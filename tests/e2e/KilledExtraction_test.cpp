/*
 * Kills the program in the middle of unpacking thousands of small files, then runs the same
 * receive again and checks that the outcome is complete. The fixture sets up two infobases, and
 * the test adds the injected files to the archive the peer wrote. The number of staging files
 * counted after the kill is later looked for in the history, so the count has to be taken before
 * the second run.
 */
#include "EndToEndFixture.h"
#include "ProgramHome.h"
#include "core/engine/zip/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

using namespace testsupport;

namespace {

// Has to be large enough for the kill to land while files are still being extracted; otherwise no
// staging file is left and the test stops at its own check.
constexpr int kInjectedFiles = 5000;

// The staging files below folder.
QStringList StagingFiles(const QString& folder)
{
    QStringList found;
    // Hidden files are listed too, so a staging file with a leading dot is not missed.
    QDirIterator it(folder, {"*.part"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

int FileCount(const QString& folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    for (; it.hasNext(); it.next())
        ++count;
    return count;
}

class KilledExtraction : public EndToEndTest {
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        // The paths form a chain: the exchange fetches share/CB-0A.zip, which this infobase
        // writes, into 0a/in, where the other one reads it.
        Sim({"init", Path("cb"), "--code=CB", "--peer=0A", "--write=" + Path("share/CB-0A.zip"),
             "--read=" + Path("share/0A-CB.zip"), QStringLiteral("--record=товар=Стол")});
        Sim({"init", Path("0a"), "--code=0A", "--peer=CB", "--read=" + Path("0a/in/CB-0A.zip"),
             "--write=" + Path("0a/out/0A-CB.zip")});
    }
};

} // namespace

// The program killed with SIGKILL while it extracts the injected files of an
// archive leaves its staging files behind; the next receive of that exchange
// removes them, extracts every file and loads the data.
TEST_F(KilledExtraction, TheNextReceiveCleansUpAndFinishes)
{
    PeerRuns("cb", "WriteTo=0A");
    {
        // The block ends the archive object's life before the program opens the same file.
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("share/CB-0A.zip"), TZipArchive::TMode::Change));
        // The letter cycles through the alphabet by index: file 27 gets 'a' + 27 % 26, which is
        // 'b', and is checked below as received/forms/f27.txt, without the Inj folder.
        for (int i = 0; i < kInjectedFiles; ++i)
            ASSERT_TRUE(zip.AddFromMemory(QStringLiteral("Inj\\forms\\f%1.txt").arg(i), QByteArray(512, 'a' + i % 26)));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    ExchangeSettings e = NewExchangeSettings();
    e.Name = QStringLiteral("Магазин");
    e.OneSPath = Path("0a");
    e.BaseCode = "CB";
    e.RecMailFTP = kTransportLocal;
    e.RecLocalFilename = Path("share/CB-0A.zip");
    e.RecDir = Path("0a/in");
    e.InjRec = "y";
    e.InjRecPath = Path("received") + "/";
    e.OneSTimeout = 1;
    const int id = AddExchange(e);

    StartProgram();
    // No /CLOSE here: the run is meant to end by the kill alone.
    HandOverCommand({"/READ", QString::number(id)}, HeadlessEnvironment(home_, Path("run"), "e2e"), Path());
    ASSERT_TRUE(WaitUntil([&] { return !StagingFiles(Path("received")).isEmpty(); }, 60000))
        << program_->Output().toStdString();
    program_->Process().kill();
    ASSERT_TRUE(program_->WaitForEnd(10000));
    // Counted once the process is gone, so the number can no longer change.
    const int left = StagingFiles(Path("received")).size();
    ASSERT_GT(left, 0) << "the kill came after the extraction";
    EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);

    RunJob("/READ", id);

    EXPECT_EQ(StagingFiles(Path("received")), QStringList());
    // Counts files of any name, so a leftover or a missing file would both break the equality.
    EXPECT_EQ(FileCount(Path("received")), kInjectedFiles);
    EXPECT_EQ(ReadFile(Path("received/forms/f27.txt")), QByteArray(512, 'b'));
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0) << History().toStdString();
    EXPECT_TRUE(Store("0a").contains(QStringLiteral("товар=Стол"))) << Store("0a").toStdString();
    EXPECT_TRUE(History().contains(QStringLiteral("Удалены временные файлы прерванного извлечения в \"%1\": %2")
                                       .arg(Path("received") + "/")
                                       .arg(left)))
        << History().toStdString();
}
