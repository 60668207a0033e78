/*
 * These tests dump a simulated infobase folder to a zip through batch runs and judge the result by
 * exit code, log and archive contents. Each run takes a parameter file built by Unload, and Names
 * reads the finished archive back as a list of entry names. One test covers what goes into the
 * dump and what stays out, the other the runs that must fail without leaving an archive.
 */
#include "OneCSimFixture.h"

#include "core/engine/zip/ZipArchive.h"

#include <QFileInfo>

using namespace testsupport;

namespace {

QStringList Unload(const QString& target, bool shared = false, bool userDef = true)
{
    return {"[General]", "UnloadData=1", "Output=$LOG", "Quit=1", "[UnloadData]",
            QStringLiteral("SharedMode=%1").arg(shared ? 1 : 0), "UnloadToFile=" + target,
            QStringLiteral("IncludeUserDef=%1").arg(userDef ? 1 : 0)};
}

// An archive that cannot be opened gives an empty list, so a check for an expected name fails then
// too. Sorting only steadies the failure text, since the tests look names up with contains().
QStringList Names(const QString& zipPath)
{
    TZipArchive zip;
    QStringList names;
    if (zip.Open(zipPath, TZipArchive::TMode::Read))
        for (const TZipEntry& entry : zip.Entries())
            names << entry.name;
    names.sort();
    return names;
}

} // namespace

TEST_F(OneCSimTest, UnloadDumpsTheInfobaseFolder)
{
    Init("ib", {"--code=CB", "--peer=0A", "--user=Admin:pw", "--record=a=1"});
    // Both files are put in after Init, so they lie in the folder when the dump is made and their
    // absence from it means they were left out.
    WriteFile(Path("ib/1Cv7.LCK"), "lock");
    WriteFile(Path("ib/QuorvandelStop"), QByteArray());
    ASSERT_EQ(Batch("ib", Params("full", Unload(Path("dumps/2024-03-05_14-07-09_05.zip"))), "Admin", "pw"), 0);
    EXPECT_EQ(LogCodes("full"), (QStringList{"UpDownDnldBeg", "UpDownDnldSuc"}));
    const QStringList names = Names(Path("dumps/2024-03-05_14-07-09_05.zip"));
    for (const char* expected : {"1Cv7.DD", "1Cv7.MD", "onec-sim.data", "usrdef\\users.usr"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected << " in " << names.join(' ').toStdString();
    EXPECT_FALSE(names.contains("1Cv7.LCK"));
    EXPECT_FALSE(names.contains("QuorvandelStop"));

    // This dump is written into the very folder being dumped, so the archive exists there while
    // its contents are gathered.
    ASSERT_EQ(Batch("ib", Params("nouserdef", Unload(Path("ib/dump.zip"), false, false)), "Admin", "pw"), 0);
    const QStringList inside = Names(Path("ib/dump.zip"));
    EXPECT_FALSE(inside.contains("usrdef\\users.usr"));
    EXPECT_FALSE(inside.contains("dump.zip")) << "the dump does not contain itself";
}

TEST_F(OneCSimTest, UnloadFailuresAreLoggedAsUpDownDnldErr)
{
    const struct {
        const char* label;
        QStringList settings;
        bool usersConnected;
        const char* reason;
    } cases[] = {
        {"simulated", {QStringLiteral("Simulate/UnloadError=Нет места")}, false, "Нет места"},
        {"users connected", {}, true, "занята"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QStringList init{"--code=CB", "--peer=0A"};
        if (c.usersConnected)
            init << "--users-connected";
        Init(c.label, init);
        // The row with connected users needs no setting, as its failure comes from the
        // --users-connected flag given to Init.
        if (!c.settings.isEmpty()) {
            ASSERT_EQ(Sim(QStringList{"set", Path(c.label)} + c.settings), 0);
        }
        EXPECT_EQ(Batch(c.label, Params("u", Unload(Path("out.zip")))), 1);
        const QList<QStringList> log = LogLines("u");
        // Indexing log[1] below needs two lines, so a shorter log must stop the test here.
        ASSERT_EQ(log.size(), 2);
        EXPECT_EQ(log[1][5], "UpDownDnldErr");
        EXPECT_TRUE(log[1][6].contains(QString::fromUtf8(c.reason))) << log[1][6].toStdString();
        // Both rows use the same target, so a file left by the first would also spoil the check of
        // the second.
        EXPECT_FALSE(QFileInfo::exists(Path("out.zip")));
    }
}
