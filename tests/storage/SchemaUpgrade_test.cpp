/*
 * Upgrades database files of the oldest shape and checks the columns they gain, the values their
 * existing rows receive and what stays untouched. BuildOldestDatabase writes the file, Open()
 * connects to it and Upgrade() changes it; the results are then read both through the record
 * loaders and by plain SQL, because a loader can hide the difference between NULL and a stored
 * value. Further tests demand that a repeated upgrade changes nothing, that a new file ends up
 * with the same columns as an upgraded one, and that a failed upgrade leaves no partial result.
 */
#include "StorageTestSupport.h"

#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/Query.h"
#include "core/storage/StorageError.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTime>

namespace {

class SchemaUpgradeTest : public StorageTest {};

// The columns a fully upgraded file has beyond the oldest base tables.
const QStringList kAddedBasesColumns = {
    "send1cformat", "lastrecdate", "reclocalfilename", "sendlocalfilename", "recftppassmode", "sendftppassmode",
    "recftpport", "sendftpport", "onestimeout", "rechardfreeusers", "reccheckoldfile", "sendzippsw", "injsend",
    "injsendpath", "injsendmask", "injsendtype", "injsendexc", "injrec", "injrecpath", "injrecexc", "recservice",
    "sendservice", "recevent", "sendevent", "sendattachlog", "recextrlog", "recmonoonsize", "recarcsize", "rectls",
    "rectlsmethod", "sendtlsmethod", "sendsenderemail", "recdellocfileafter", "recautoclosepause", "recstls", "sendstarttls",
    "recftptls", "sendftptls", "recmailfile", "lastsuccess", "lastfailure", "lastfailuretext", "revision"};

TEST_F(SchemaUpgradeTest, OldestFileGetsFullShapeAndValuesForExistingRows)
{
    BuildOldestDatabase(DbPath());
    // A fatal assertion inside a helper leaves only the helper, so the test has to ask for it and
    // stop here itself.
    ASSERT_FALSE(HasFatalFailure());
    TSettingsDatabase db(DbPath());
    db.Open();
    db.Upgrade();

    const QStringList bases = TableColumns(db, "bases");
    for (const QString& column : kAddedBasesColumns)
        EXPECT_TRUE(bases.contains(column)) << column.toStdString();
    // Ties the upgrade to the editor: a column the editor writes but the upgrade does not add
    // fails here. Names are compared in lower case, the form TableColumns gives.
    for (const QString& column : ExchangeEditedColumns())
        EXPECT_TRUE(bases.contains(column.toLower())) << column.toStdString();
    EXPECT_EQ(TableColumns(db, "file_shot"), QStringList({"id", "base_id", "file", "dt", "size"}));
    EXPECT_EQ(TableColumns(db, "file_shot2"), QStringList({"id", "base_id", "file", "dt", "size"}));
    const QStringList arcs = TableColumns(db, "arcs");
    // An exact count, so a column added to arcs later needs a new number here.
    EXPECT_EQ(arcs.size(), 36);
    for (const char* column : {"lastarc", "autocloseother", "autoclosepause", "hardfreeusers", "event", "ftptls",
                               "lastsuccess", "lastfailure", "lastfailuretext", "revision"})
        EXPECT_TRUE(arcs.contains(column)) << column;
    // Skips the first nine columns and compares all the rest, so the six added ones must come in
    // this order with nothing after them.
    EXPECT_EQ(TableColumns(db, "sync_times").mid(9),
              QStringList({"timeborder", "timeborderfrom", "timeborderto", "mergerc", "daysborder", "prectime"}));

    // The values the upgrade gives to rows that predate each column.
    const std::optional<ExchangeSettings> first = LoadExchange(db, 1);
    ASSERT_TRUE(first);
    // The name, code, RecMailFTP, SendTLS and LastDoRead are not among the added columns; they
    // show that the old row's own data survives the upgrade.
    EXPECT_EQ(first->Name, "Склад");
    EXPECT_EQ(first->BaseCode, "001");
    EXPECT_EQ(first->RecMailFTP, 2);
    EXPECT_TRUE(first->SendTLS);
    EXPECT_EQ(first->LastDoRead.Days(), 45000.5);
    // An added date column without a moment loads as day 0.
    EXPECT_EQ(first->LastRecDate.Days(), 0.0);
    EXPECT_EQ(first->Send1CFormat, "n");
    EXPECT_EQ(first->RecFTPPassMode, "a");
    EXPECT_EQ(first->SendFTPPassMode, "a");
    // The ports are text, hence the quotes; 21 is the standard FTP port.
    EXPECT_EQ(first->RecFTPPort, "21");
    EXPECT_EQ(first->SendFTPPort, "21");
    EXPECT_EQ(first->OneSTimeout, 20);
    EXPECT_EQ(first->RecHardFreeUsers, "n");
    EXPECT_EQ(first->RecCheckOldFile, "y");
    EXPECT_EQ(first->InjSend, "n");
    EXPECT_EQ(first->InjSendPath, "") << "the root would let every file go or come anywhere";
    EXPECT_EQ(first->InjSendMask, "*.*");
    EXPECT_EQ(first->InjSendType, 2);
    EXPECT_EQ(first->InjRec, "n");
    EXPECT_EQ(first->InjRecPath, "");
    EXPECT_EQ(first->RecTLS, "n");
    EXPECT_EQ(first->RecTLSMethod, 0);
    EXPECT_EQ(first->SendTLSMethod, 0);
    EXPECT_TRUE(first->RecDelLocFileAfter);
    EXPECT_EQ(first->RecAutoClosePause, 120);
    EXPECT_EQ(first->RecSTLS, "n");
    EXPECT_EQ(first->SendStartTLS, "n");
    EXPECT_EQ(first->RecFTPTLS, "n");
    EXPECT_EQ(first->SendFTPTLS, "n");
    EXPECT_EQ(first->Revision, 0) << "a record never saved from a window";
    // Columns added without a value stay NULL.
    EXPECT_TRUE(Scalar(db, "SELECT `RecService` FROM `bases` WHERE `ID`=1").isNull());
    EXPECT_TRUE(Scalar(db, "SELECT `RecArcSize` FROM `bases` WHERE `ID`=1").isNull());
    EXPECT_EQ(Scalar(db, "SELECT `SendZipPsw` FROM `bases` WHERE `ID`=2").toString(), "");
    // A NULL would also turn into an empty string above, so only this check shows that the upgrade
    // stored a value.
    EXPECT_FALSE(Scalar(db, "SELECT `SendZipPsw` FROM `bases` WHERE `ID`=2").isNull());
    // The value is stored as text, although the loader gives the number 2 for it.
    EXPECT_EQ(Scalar(db, "SELECT typeof(`InjSendType`) FROM `bases` WHERE `ID`=2").toString(), "text");

    // Both old entries get a window over the whole day, 0:00:00 to 23:59:59, and all seven days,
    // with the border itself switched off.
    for (int id : {1, 2}) {
        TQuery q(db);
        q.Exec(QStringLiteral("SELECT * FROM `sync_times` WHERE `id`=%1").arg(id));
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(q.Value("TimeBorder").toString(), "n");
        EXPECT_EQ(TMoment::FromVariant(q.Value("TimeBorderFrom")).Time(), QTime(0, 0, 0));
        EXPECT_EQ(TMoment::FromVariant(q.Value("TimeBorderTo")).Time(), QTime(23, 59, 59));
        EXPECT_EQ(q.Value("MergeRC").toString(), "n");
        EXPECT_EQ(q.Value("DaysBorder").toString(), "d1d2d3d4d5d6d7");
        EXPECT_EQ(q.Value("PrecTime").toString(), "n");
        // Not an added column: entry 1 keeps its one used try. For entry 2 a NULL would read as 0
        // as well.
        EXPECT_EQ(q.Value("try_used").toInt(), id == 1 ? 1 : 0);
    }
    EXPECT_EQ(Scalar(db, "SELECT `name` FROM `gd` WHERE `id`=1").toString(), "Ночь");
    EXPECT_EQ(LoadGroupAction(db, 1)->Revision, 0);
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM `gd_items`").toInt(), 1);
}

TEST_F(SchemaUpgradeTest, ArcsRowsGetTheValuesOfTheColumnsAddedToThem)
{
    BuildOldestDatabase(DbPath());
    ASSERT_FALSE(HasFatalFailure());
    TSettingsDatabase db(DbPath());
    db.Open();
    {
        // A file of the version that had arcs without its four later columns.
        TQuery q(db);
        // Created by hand before the upgrade, so that Upgrade() meets both tables with rows in
        // them and has to extend arcs instead of creating it.
        q.Exec("CREATE TABLE `file_shot` (`id` INTEGER PRIMARY KEY, `Base_id` INTEGER, `File` TEXT,"
               " `DT` DATETIME, `Size` INTEGER)");
        q.Exec("CREATE TABLE `arcs` ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `Name` TEXT(100), `TryUsed` INTEGER,"
               " `LastArc` DATETIME )");
        q.Exec("INSERT INTO `arcs` (`Name`, `TryUsed`) VALUES ('Ночной архив', 2)");
        q.Exec("INSERT INTO `file_shot` (`Base_id`, `File`) VALUES (1, 'a.txt')");
    }
    db.Upgrade();

    const std::optional<ArchiveTask> task = LoadArchiveTask(db, 1);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->Name, "Ночной архив");
    EXPECT_EQ(task->TryUsed, 2);
    EXPECT_FALSE(task->AutoCloseOther);
    EXPECT_EQ(task->AutoClosePause, 120);
    EXPECT_FALSE(task->HardFreeUsers);
    EXPECT_EQ(task->FTPTLS, "n");
    EXPECT_EQ(task->Revision, 0);
    // The loader's false could also come from a NULL; these two checks show that a real value was
    // written to the row. Event, by contrast, gets none.
    EXPECT_TRUE(Scalar(db, "SELECT `HardFreeUsers` FROM `arcs`").isValid());
    EXPECT_FALSE(Scalar(db, "SELECT `HardFreeUsers` FROM `arcs`").isNull());
    EXPECT_TRUE(Scalar(db, "SELECT `Event` FROM `arcs`").isNull());
    // An existing table is kept with its rows, not recreated.
    EXPECT_EQ(Scalar(db, "SELECT `File` FROM `file_shot`").toString(), "a.txt");
}

TEST_F(SchemaUpgradeTest, SecondUpgradeChangesNoRow)
{
    BuildOldestDatabase(DbPath());
    ASSERT_FALSE(HasFatalFailure());
    TSettingsDatabase db(DbPath());
    db.Open();
    db.Upgrade();
    // Rows that the user has changed since must keep their values too.
    {
        TQuery q(db);
        // Values that differ from what the upgrade gives. If a second run filled the columns
        // again, the timeout would go from 5 back to 20 and the days below from d1d5 back to the
        // full week.
        q.Exec("UPDATE `bases` SET `InjSendPath`='/home/a/', `OneSTimeout`=5, `RecService`='\r\nRepair=1'"
               " WHERE `ID`=1");
        q.Exec("UPDATE `sync_times` SET `DaysBorder`='d1d5' WHERE `id`=2");
    }
    // Rows and column lists are kept apart, since a changed shape and a changed value are
    // different failures.
    QMap<QString, QList<QVariantList>> before;
    const QStringList tables = {"bases", "sync_times", "gd", "gd_items", "arcs", "file_shot", "file_shot2"};
    for (const QString& table : tables)
        before[table] = TableRows(db, table);
    QMap<QString, QStringList> shapeBefore;
    for (const QString& table : tables)
        shapeBefore[table] = TableColumns(db, table);

    // Repeated on the same object first, then through a new one on the same file, as at the next
    // start of the program.
    db.Upgrade();
    TSettingsDatabase again(DbPath());
    again.Open();
    again.Upgrade();

    for (const QString& table : tables) {
        EXPECT_EQ(TableRows(db, table), before[table]) << table.toStdString();
        EXPECT_EQ(TableColumns(db, table), shapeBefore[table]) << table.toStdString();
    }
}

TEST_F(SchemaUpgradeTest, NewFileHasTheShapeOfAnUpgradedOldOne)
{
    TSettingsDatabase& fresh = FreshDatabase();
    const QString oldPath = Path("old/bases.db");
    // SQLite creates a missing file but not a missing folder.
    QDir().mkpath(Path("old"));
    BuildOldestDatabase(oldPath);
    ASSERT_FALSE(HasFatalFailure());
    TSettingsDatabase upgraded(oldPath);
    upgraded.Open();
    upgraded.Upgrade();

    for (const char* table : {"bases", "sync_times", "gd", "gd_items", "arcs", "file_shot", "file_shot2"}) {
        QStringList freshColumns = TableColumns(fresh, table), oldColumns = TableColumns(upgraded, table);
        // Sorted because ALTER TABLE appends a column at the end, while a newly created table may
        // have it elsewhere; only the set of names has to agree.
        freshColumns.sort();
        oldColumns.sort();
        EXPECT_EQ(freshColumns, oldColumns) << table;
    }
    // Creating the file must not bring a sample exchange with it.
    EXPECT_EQ(Scalar(fresh, "SELECT COUNT(*) FROM `bases`").toInt(), 0);
}

TEST_F(SchemaUpgradeTest, FailedUpgradeLeavesTheFileAsItWas)
{
    BuildOldestDatabase(DbPath());
    ASSERT_FALSE(HasFatalFailure());
    TSettingsDatabase db(DbPath());
    db.Open();
    {
        // A view named like a table the upgrade creates makes that step fail.
        TQuery q(db);
        // Tables and views share one set of names in SQLite, so the view stands in the way of the
        // arcs table.
        q.Exec("CREATE VIEW `arcs` AS SELECT 1 AS `x`");
    }
    const QStringList columnsBefore = TableColumns(db, "bases");
    EXPECT_THROW(db.Upgrade(), TStorageError);
    // All or nothing: neither the columns added to bases nor the new file_shot table may remain
    // from the steps of a failed upgrade.
    EXPECT_EQ(TableColumns(db, "bases"), columnsBefore);
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM `sqlite_master` WHERE `name`='file_shot'").toInt(), 0);
}

} // namespace
