/*
 * Runs whole exchanges between simulated infobases: a batch run with WriteTo leaves an archive in
 * a folder, and a batch run of the other side with ReadFrom loads it into that side's store. The
 * tests judge a run by its exit code, the codes in its log and the files it leaves. Order matters,
 * because a receive finds only what an earlier send wrote. Tests on the derived fixture start from
 * a ready pair of infobases; the others set up their own.
 */
#include "OneCSimFixture.h"

#include "core/engine/zip/ZipArchive.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFileInfo>

using namespace testsupport;

namespace {

// Cyrillic on purpose or not, its bytes depend on the code page, so the tests that open an archive
// directly must convert it with ZipPasswordBytes and CP1251.
const QString Password = QStringLiteral("Пароль");

// The lines end inside [AutoExchange], so a caller can append a second direction or a new section.
// Params later replaces $LOG with the path of the run's log.
QStringList Exchange(const QString& direction, const QString& codes, bool shared = true)
{
    return {"[General]", "AutoExchange=1", "Output=$LOG", "Quit=1", "[AutoExchange]",
            QStringLiteral("SharedMode=%1").arg(shared ? 1 : 0), direction + '=' + codes};
}

// A central infobase CB and a peripheral 0A that exchange through one folder.
class OneCSimExchange : public OneCSimTest {
protected:
    void SetUp() override
    {
        OneCSimTest::SetUp();
        // The paths are crossed with those of 0a below: the x/CB-0A.zip written here is the file
        // 0a reads. The records differ too, so a store holding both price=100 and own=1 proves
        // that data has moved.
        Init("cb", {"--code=CB", "--peer=0A", "--read=" + Path("x/0A-CB.zip"), "--write=" + Path("x/CB-0A.zip"),
                    "--password=" + Password, QStringLiteral("--record=Товар1=Стол"), "--record=price=100"});
        Init("0a", {"--code=0A", "--peer=CB", "--read=" + Path("x/CB-0A.zip"), "--write=" + Path("x/0A-CB.zip"),
                    "--password=" + Password, "--record=own=1"});
    }
};

} // namespace

TEST_F(OneCSimExchange, SendWritesAPasswordProtectedArchiveThatTheZipLayerReads)
{
    ASSERT_EQ(Batch("cb", Params("send", Exchange("WriteTo", "0A"))), 0) << lastOutput_.toStdString();
    const QList<QStringList> log = LogLines("send");
    ASSERT_EQ(LogCodes("send"), (QStringList{"DistDnldBeg", "DistDnldNode", "DistDnldSuc"}));
    EXPECT_EQ(log[0][7], "0A");

    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("x/CB-0A.zip"), TZipArchive::TMode::Read, ZipPasswordBytes(Password, "CP1251")));
    const auto id = zip.Find("1Cv77Dld.id");
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(id->encrypted);
    QByteArray bytes;
    ASSERT_TRUE(zip.ExtractToMemory(*id, bytes)) << zip.LastError().toStdString();
    // The fields the mail subject is made of: 2 sender, 5 "from", 7 "to".
    const QStringList fields = DecodeText(bytes, "CP1251").split(u',');
    // Guards the indexes below: fields[7] needs at least eight fields.
    ASSERT_GE(fields.size(), 8);
    EXPECT_EQ(fields[2].trimmed(), "CB");
    EXPECT_EQ(fields[5].trimmed(), "\"CB\"");
    EXPECT_EQ(fields[7].trimmed(), "\"0A\"");

    TZipArchive wrong;
    // Opening succeeds even with a wrong password, because the archive's directory can be read
    // without one; the password is only tested against an encrypted entry.
    ASSERT_TRUE(wrong.Open(Path("x/CB-0A.zip"), TZipArchive::TMode::Read, "wrong"));
    EXPECT_FALSE(wrong.PasswordOpens(wrong.Find("1Cv77Dld.id").value()));
}

TEST_F(OneCSimExchange, ReceiveLoadsThePeersDataIntoTheStore)
{
    ASSERT_EQ(Batch("cb", Params("send", Exchange("WriteTo", "0A"))), 0);
    ASSERT_EQ(Batch("0a", Params("rec", Exchange("ReadFrom", "CB"))), 0) << lastOutput_.toStdString();
    EXPECT_EQ(LogCodes("rec"), (QStringList{"DistUplBeg", "DistUplNode", "DistUplSuc"}));
    EXPECT_EQ(LogLines("rec")[0][7], "CB");
    const QString store = QString::fromUtf8(ReadFile(Path("0a/onec-sim.data")));
    EXPECT_TRUE(store.contains(QStringLiteral("Товар1=Стол"))) << store.toStdString();
    EXPECT_TRUE(store.contains("price=100"));
    // The receiver's own record must survive: a load adds to the store and does not replace it.
    EXPECT_TRUE(store.contains("own=1"));
    EXPECT_TRUE(QString::fromUtf8(ReadFile(Path("0a/onec-sim.journal"))).contains("mode=exchange; shared=1; read=CB; result=ok"));
}

// Both directions in one run, as a merged receive asks: read first, then write.
TEST_F(OneCSimExchange, ReadFromAndWriteToInOneRun)
{
    ASSERT_EQ(Batch("cb", Params("send", Exchange("WriteTo", "0A"))), 0);
    QStringList lines = Exchange("ReadFrom", "CB");
    lines << "WriteTo=CB";
    ASSERT_EQ(Batch("0a", Params("both", lines)), 0);
    EXPECT_EQ(LogCodes("both"),
              (QStringList{"DistUplBeg", "DistUplNode", "DistUplSuc", "DistDnldBeg", "DistDnldNode", "DistDnldSuc"}));
    ASSERT_EQ(Batch("cb", Params("back", Exchange("ReadFrom", "0A"))), 0);
    // own=1 began in 0a only, so finding it here shows that the second half of the merged run
    // wrote a loadable archive.
    EXPECT_TRUE(ReadFile(Path("cb/onec-sim.data")).contains("own=1"));
}

TEST_F(OneCSimExchange, RefusedArchivesFailTheLoad)
{
    ASSERT_EQ(Batch("cb", Params("send", Exchange("WriteTo", "0A"))), 0);
    // Each row spoils one aspect of a receiver that would otherwise load the archive, so the
    // reason logged can be tied to that change.
    const struct {
        const char* label;
        QStringList settings;
        const char* reason;
    } cases[] = {
        {"wrong password", {"Infobase/ZipPassword=other"}, "пароль"},
        {"other receiver", {"Infobase/Code=0B"}, "предназначен для узла"},
        {"other sender", {"Peers/Codes=ZZ", "Peer_ZZ/ReadFile=" + Path("x/CB-0A.zip")}, "получен от узла"},
        {"no file", {"Peer_CB/ReadFile=" + Path("x/none.zip")}, "Не найден файл обмена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The receiver is set up anew for each row; otherwise the wrong password of the first row
        // could hide the reasons the later ones expect.
        ASSERT_EQ(Sim(QStringList{"init", Path("r"), "--code=0A", "--peer=CB", "--read=" + Path("x/CB-0A.zip"),
                                  "--password=" + Password}),
                  0);
        ASSERT_EQ(Sim(QStringList{"set", Path("r")} + c.settings), 0) << lastOutput_.toStdString();
        // In this row the peer is ZZ, but its ReadFile is the archive CB made, so the sender
        // inside does not match the code asked for.
        const QString codes = QString(c.label) == "other sender" ? "ZZ" : "CB";
        // A load that fails gives 1, unlike an unusable parameter file, which gives 2.
        EXPECT_EQ(Batch("r", Params("rec", Exchange("ReadFrom", codes))), 1);
        const QList<QStringList> log = LogLines("rec");
        ASSERT_EQ(log.size(), 3);
        EXPECT_EQ(log[1][5], "DistUplErr");
        EXPECT_TRUE(log[1][6].contains(QString::fromUtf8(c.reason))) << log[1][6].toStdString();
        EXPECT_EQ(log[1][7], codes);
        EXPECT_EQ(log[2][5], "DistUplFail");
        // The receiver was set up without records, so a store file here would mean that refused
        // data had been written.
        EXPECT_FALSE(QFileInfo::exists(Path("r/onec-sim.data")));
    }
}

// A configuration entry loads only in exclusive mode and replaces 1Cv7.MD.
TEST_F(OneCSimExchange, ConfigurationEntryNeedsExclusiveMode)
{
    WriteFile(Path("cb/1Cv7.MD"), "new configuration");
    ASSERT_EQ(Sim({"set", Path("cb"), "Simulate/MdEntry=true"}), 0);
    ASSERT_EQ(Batch("cb", Params("send", Exchange("WriteTo", "0A"))), 0);
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("x/CB-0A.zip"), TZipArchive::TMode::Read, ZipPasswordBytes(Password, "CP1251")));
    EXPECT_TRUE(zip.Find("1Cv7.md").has_value());
    zip.Discard();

    EXPECT_EQ(Batch("0a", Params("shared", Exchange("ReadFrom", "CB", true))), 1);
    EXPECT_TRUE(LogCodes("shared").contains("DistUplFail"));
    EXPECT_NE(ReadFile(Path("0a/1Cv7.MD")), "new configuration");

    // The same archive is read again, so the refused shared run must have left it in place.
    EXPECT_EQ(Batch("0a", Params("exclusive", Exchange("ReadFrom", "CB", false))), 0);
    EXPECT_TRUE(LogCodes("exclusive").contains("DistUplSuc"));
    EXPECT_EQ(ReadFile(Path("0a/1Cv7.MD")), "new configuration");

    // Users still connected: exclusive mode cannot be had.
    WriteFile(Path("0a/SYSLOG/links.tmp"), "u");
    // The request equals the one that just succeeded; only links.tmp is new, so the refusal comes
    // from it.
    EXPECT_EQ(Batch("0a", Params("busy", Exchange("ReadFrom", "CB", false))), 1);
    EXPECT_TRUE(LogLines("busy")[1][6].contains(QStringLiteral("занята")));
}

// A central infobase with several peers keeps the files in PC and CP.
TEST_F(OneCSimTest, SeveralCodesUsePcAndCpFolders)
{
    // Without --read and --write the names follow from the peer code: 0A is sent as CP/0A0.zip and
    // received from PC/0A1.zip.
    Init("cb", {"--code=CB", "--peer=0A,0B,0C"});
    ASSERT_EQ(Batch("cb", Params("send", Exchange("WriteTo", "*"))), 0);
    for (const char* code : {"0A", "0B", "0C"})
        EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("cb/CP/%1%2").arg(code, "0.zip")))) << code;

    Init("0a", {"--code=0A", "--peer=CB", "--read=" + Path("cb/CP/0A0.zip"), "--write=" + Path("cb/PC/0A1.zip"),
                "--record=from0A=yes"});
    ASSERT_EQ(Batch("0a", Params("0a", Exchange("WriteTo", "CB"))), 0);
    Init("0c", {"--code=0C", "--peer=CB", "--write=" + Path("cb/PC/0C1.zip"), "--record=from0C=yes"});
    ASSERT_EQ(Batch("0c", Params("0c", Exchange("WriteTo", "CB"))), 0);

    // 0B sent nothing: its line says so, the others load, the run succeeds.
    ASSERT_EQ(Batch("cb", Params("rec", Exchange("ReadFrom", "0A, 0B ,0C"))), 0);
    const QList<QStringList> log = LogLines("rec");
    QStringList beginCodes;
    for (const QStringList& fields : log)
        if (fields[5] == "DistUplBeg")
            beginCodes << fields[7];
    // 0B is begun like the others although its file is missing, and the spaces around its code in
    // the list are dropped.
    EXPECT_EQ(beginCodes, (QStringList{"0A", "0B", "0C"}));
    EXPECT_EQ(LogCodes("rec").count("DistUplErr"), 1);
    EXPECT_EQ(LogCodes("rec").last(), "DistUplSuc");
    const QByteArray store = ReadFile(Path("cb/onec-sim.data"));
    EXPECT_TRUE(store.contains("from0A=yes"));
    EXPECT_TRUE(store.contains("from0C=yes"));

    // An empty send list writes nothing and is no failure.
    QDir(Path("cb/CP")).removeRecursively();
    ASSERT_EQ(Batch("cb", Params("empty", Exchange("WriteTo", ""))), 0);
    EXPECT_EQ(LogCodes("empty"), QStringList{"DistDnldSuc"});
    // CP was removed before the run, so its absence now shows that nothing was written.
    EXPECT_FALSE(QFileInfo::exists(Path("cb/CP")));

    // Nothing at all to load is a failure.
    QDir(Path("cb/PC")).removeRecursively();
    // Here no peer has a file; above, one missing file out of three still ended in success.
    EXPECT_EQ(Batch("cb", Params("none", Exchange("ReadFrom", "*"))), 1);
    EXPECT_EQ(LogCodes("none").last(), "DistUplFail");
}

TEST_F(OneCSimTest, CheckAndRepairIsLoggedAndJournaled)
{
    Init("cb", {"--code=CB", "--peer=0A"});
    QStringList lines = Exchange("WriteTo", "0A");
    // Index 2 falls right after AutoExchange=1, which keeps the switch under [General].
    lines.insert(2, "CheckAndRepair=1");
    lines << "[CheckAndRepair]" << "Repair=0" << "Reindex=1" << "Pack=1";
    ASSERT_EQ(Batch("cb", Params("repair", lines)), 0);
    const QList<QStringList> log = LogLines("repair");
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log[0][5], "TestIBBeg");
    // Only the options set to 1 are listed, so Repair=0 does not appear.
    EXPECT_EQ(log[0][7], "Reindex,Pack");
    EXPECT_TRUE(ReadFile(Path("cb/onec-sim.journal")).contains("repair=Reindex,Pack"));
}
