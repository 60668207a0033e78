#include "core/storage/SchemaUpgrade.h"

#include "core/storage/Moment.h"
#include "core/storage/Query.h"
#include "core/storage/SettingsDatabase.h"

#include <QStringList>
#include <QTime>
#include <variant>
#include <vector>

// Jet kinds are written as their SQLite equivalents: MEMO as TEXT (a MEMO
// column would have numeric affinity and turn a code like "007" into 7),
// LOGICAL as BOOLEAN, DATETIME kept (days since 30.12.1899 as REAL).

namespace {

// Holds the starting columns only; the rest come from UpgradeSteps, for new files too. The key
// must stay the first column here and in the other tables RecordCopies.cpp copies, because
// CopyRows skips column 0. AUTOINCREMENT keeps SQLite from handing the id of a deleted exchange to
// a new one, so rows left behind with the old id do not attach to it.
const char* const kCreateBases =
    "CREATE TABLE `bases` ("
    " `ID` INTEGER PRIMARY KEY AUTOINCREMENT,"
    " `Name` TEXT(255), `AutoConn` BOOLEAN, `AutoConnName` TEXT(255), `ConnLogin` TEXT(255),"
    " `ConnPsw` TEXT(255), `AutoDisConn` BOOLEAN, `AutoDisConnName` TEXT(255), `OneSPath` TEXT(255),"
    " `OneSLogin` TEXT(255), `OneSPsw` TEXT(255), `SendMailFTP` INTEGER, `SendHeader` TEXT,"
    " `SendEmail` TEXT, `SendSMTP` TEXT(255), `SendPort` TEXT(10), `SendAuth` BOOLEAN,"
    " `SendLogin` TEXT(255), `SendPsw` TEXT(255), `SendFile` TEXT(255), `SendFTPHost` TEXT(255),"
    " `SendFTPLogin` TEXT(255), `SendFTPPsw` TEXT(255), `SendFTPFile` TEXT(255), `RecMailFTP` INTEGER,"
    " `RecPOP` TEXT(255), `RecPort` TEXT(10), `RecLogin` TEXT(255), `RecPsw` TEXT(255),"
    " `RecHeader` TEXT(255), `RecDir` TEXT(255), `RecDelFile` BOOLEAN, `RecOld` INTEGER,"
    " `RecFTPHost` TEXT(255), `RecFtpLogin` TEXT(255), `RecFTPPsw` TEXT(255), `RecFTPFile` TEXT(255),"
    " `AutoExchange` INTEGER, `RecFTPProxyType` INTEGER, `RecFTPProxyHost` TEXT(255),"
    " `RecFTPProxyPort` TEXT(10), `RecFTPProxyUser` TEXT(255), `RecFTPProxyPsw` TEXT(255),"
    " `RecMono` TEXT(1), `SendFTPProxyType` INTEGER, `SendFTPProxyHost` TEXT(255),"
    " `SendFTPProxyPort` TEXT(10), `SendFTPProxyUser` TEXT(255), `SendFTPProxyPsw` TEXT(255),"
    " `BaseCode` TEXT, `SendTLS` BOOLEAN,"
    " `LastDo` DATETIME, `LastDoRead` DATETIME, `LastDoWrite` DATETIME)";

// Base_id holds the `ID` of a `bases` row, but no constraint enforces it. try_used has no default,
// so an insert that leaves it out stores NULL.
const char* const kCreateSyncTimes =
    "CREATE TABLE `sync_times` ("
    " `id` INTEGER PRIMARY KEY AUTOINCREMENT, `Base_id` INTEGER, `Day` INTEGER, `Time` DATETIME,"
    " `Type` INTEGER, `WriteIfRead` BOOLEAN, `Interval` INTEGER, `try_count` INTEGER, `try_used` INTEGER)";

const char* const kCreateGd =
    "CREATE TABLE `gd` ("
    " `id` INTEGER PRIMARY KEY AUTOINCREMENT, `name` TEXT(150), `auto` BOOLEAN, `type` INTEGER,"
    " `time` DATETIME, `Interval` INTEGER, `Period1` INTEGER, `Period2` INTEGER,"
    " `Start` DATETIME, `LastDo` DATETIME)";

// gd_id links an item to its `gd` row by value alone: deleting the group does not cascade to its
// items.
const char* const kCreateGdItems =
    "CREATE TABLE `gd_items` ("
    " `id` INTEGER PRIMARY KEY AUTOINCREMENT, `gd_id` INTEGER, `base_id` INTEGER, `ItemType` BOOLEAN,"
    " `Type` INTEGER, `WriteIfRead` BOOLEAN, `LastDo` DATETIME)";

const char* const kCreateFileShot =
    "CREATE TABLE `file_shot` ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `Base_id` INTEGER, `File` TEXT,"
    " `DT` DATETIME, `Size` INTEGER, CONSTRAINT FKBaseIDFS FOREIGN KEY (`Base_id`) REFERENCES `bases`"
    " ON UPDATE CASCADE ON DELETE CASCADE)";

const char* const kCreateFileShot2 =
    "CREATE TABLE `file_shot2` ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `Base_id` INTEGER, `File` TEXT,"
    " `DT` DATETIME, `Size` INTEGER, CONSTRAINT FKBaseIDFS2 FOREIGN KEY (`Base_id`) REFERENCES `bases`"
    " ON UPDATE CASCADE ON DELETE CASCADE)";

// This table comes from an upgrade step, not from CreateBaseTables, so the archive task functions
// need an upgraded file. Columns such as AutoClosePause and FTPTLS follow in later steps.
const char* const kCreateArcs =
    "CREATE TABLE `arcs` ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `Name` TEXT(100), `OneSPath` TEXT(255),"
    " `ArcLogin` TEXT(30), `ArcPsw` TEXT(30), `StoreType` TEXT(1), `ArcPath` TEXT(255), `FTPHost` TEXT(255),"
    " `FTPPort` INTEGER, `FTPLogin` TEXT(30), `FTPPsw` TEXT(30), `FTPMode` TEXT(1), `FTPFile` TEXT(255),"
    " `FTPProxyType` INTEGER, `FTPProxyHost` TEXT(255), `FTPProxyPort` INTEGER, `FTPProxyLogin` TEXT(30),"
    " `FTPProxyPsw` TEXT(30), `ArcAuto` TEXT(1), `AutoType` TEXT(1), `AutoDay` INTEGER,"
    " `AutoDayTime` DATETIME, `AutoMonthDay` INTEGER, `AutoMonthTime` DATETIME, `TryCount` INTEGER,"
    " `TryUsed` INTEGER, `LastArc` DATETIME )";

// Add a column when it is missing; a valid value is then given to every row.
// Texts and numbers go into the statement as literals, moments and booleans
// as parameters.
struct TAddColumn {
    // Table, column and kind are pasted into the SQL text as they are, so they must be plain
    // literals from this source, not input.
    const char* table;
    const char* column;
    const char* kind;
    // A default QVariant is invalid and means that existing rows keep NULL in the new column. The
    // value is not a column default: rows inserted later without this column get NULL as well.
    QVariant value = {};
};

// Create a table when it is missing.
struct TCreateTable {
    // Must be the name that the definition creates. With another name TableExists would not find
    // the table on the next run, and the CREATE would fail because it is already there.
    const char* table;
    const char* definition;
};

using TUpgradeStep = std::variant<TAddColumn, TCreateTable>;

// The widenings of the Jet file ("ALTER TABLE ... ALTER COLUMN" of BaseCode,
// SendEmail, SendHeader, RecMailFTP, SendMailFTP, gd.name, RecFTPPort and
// SendFTPPort) have no SQLite form: SQLite does not limit text widths, and
// those columns are created in their final kinds here, so they are left out.
// The injection folders, "c:\" on Windows, start empty here: the root would
// let a peer's files land anywhere and send the whole system.
const std::vector<TUpgradeStep>& UpgradeSteps()
{
    static const std::vector<TUpgradeStep> steps = {
        TAddColumn{"bases", "Send1CFormat", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"bases", "LastRecDate", "DATETIME"},
        TAddColumn{"bases", "RecLocalFilename", "TEXT(255)"},
        TAddColumn{"bases", "SendLocalFilename", "TEXT(255)"},
        TAddColumn{"bases", "RecFTPPassMode", "TEXT(1)", QStringLiteral("a")},
        TAddColumn{"bases", "SendFTPPassMode", "TEXT(1)", QStringLiteral("a")},
        TAddColumn{"bases", "RecFTPPort", "TEXT(7)", QStringLiteral("21")},
        TAddColumn{"bases", "SendFTPPort", "TEXT(7)", QStringLiteral("21")},
        TAddColumn{"bases", "OneSTimeout", "INTEGER", 20},
        TAddColumn{"bases", "RecHardFreeUsers", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"bases", "RecCheckOldFile", "TEXT(1)", QStringLiteral("y")},
        TAddColumn{"bases", "SendZipPsw", "TEXT(20)", QStringLiteral("")},
        TAddColumn{"bases", "InjSend", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"bases", "InjSendPath", "TEXT(255)", QStringLiteral("")},
        TAddColumn{"bases", "InjSendMask", "TEXT(255)", QStringLiteral("*.*")},
        TAddColumn{"bases", "InjSendType", "TEXT(1)", QStringLiteral("2")},
        TAddColumn{"bases", "InjSendExc", "TEXT", QStringLiteral("")},
        TAddColumn{"bases", "InjRec", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"bases", "InjRecPath", "TEXT(255)", QStringLiteral("")},
        TAddColumn{"bases", "InjRecExc", "TEXT", QStringLiteral("")},
        TAddColumn{"sync_times", "TimeBorder", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"sync_times", "TimeBorderFrom", "DATETIME", TMoment::FromTime(QTime(0, 0, 0)).ToVariant()},
        TAddColumn{"sync_times", "TimeBorderTo", "DATETIME", TMoment::FromTime(QTime(23, 59, 59)).ToVariant()},
        TCreateTable{"file_shot", kCreateFileShot},
        TCreateTable{"file_shot2", kCreateFileShot2},
        TAddColumn{"bases", "RecService", "TEXT"},
        TAddColumn{"bases", "SendService", "TEXT"},
        TAddColumn{"bases", "RecEvent", "TEXT"},
        TAddColumn{"bases", "SendEvent", "TEXT"},
        TAddColumn{"sync_times", "MergeRC", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"sync_times", "DaysBorder", "TEXT(15)", QStringLiteral("d1d2d3d4d5d6d7")},
        TAddColumn{"bases", "SendAttachLog", "TEXT(1)"},
        TAddColumn{"bases", "RecExtrLog", "TEXT(1)"},
        TAddColumn{"bases", "RecMonoOnSize", "TEXT(1)"},
        TAddColumn{"bases", "RecArcSize", "INTEGER"},
        TCreateTable{"arcs", kCreateArcs},
        TAddColumn{"sync_times", "PrecTime", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"bases", "RecTLS", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"bases", "RecTLSMethod", "INTEGER", 0},
        TAddColumn{"bases", "SendTLSMethod", "INTEGER", 0},
        TAddColumn{"bases", "SendSenderEmail", "TEXT(255)", QStringLiteral("")},
        TAddColumn{"bases", "RecDelLocFileAfter", "BOOLEAN", true},
        TAddColumn{"bases", "RecAutoClosePause", "INTEGER", 120},
        TAddColumn{"arcs", "AutoCloseOther", "BOOLEAN", false},
        TAddColumn{"arcs", "AutoClosePause", "INTEGER", 120},
        TAddColumn{"arcs", "HardFreeUsers", "BOOLEAN", false},
        TAddColumn{"arcs", "Event", "TEXT"},
        TAddColumn{"bases", "RecSTLS", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"bases", "SendStartTLS", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"bases", "RecFTPTLS", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"bases", "SendFTPTLS", "TEXT(1)", QStringLiteral("n")},
        TAddColumn{"arcs", "FTPTLS", "TEXT(1)", QStringLiteral("n")},
        // The archive the mail receive saved last: kept until it is loaded.
        TAddColumn{"bases", "RecMailFile", "TEXT(255)"},
        // How the last runs ended, for "--status"; empty: never.
        TAddColumn{"bases", "LastSuccess", "DATETIME"},
        TAddColumn{"bases", "LastFailure", "DATETIME"},
        TAddColumn{"bases", "LastFailureText", "TEXT"},
        TAddColumn{"arcs", "LastSuccess", "DATETIME"},
        TAddColumn{"arcs", "LastFailure", "DATETIME"},
        TAddColumn{"arcs", "LastFailureText", "TEXT"},
        // The save count of a record edited in the windows: two windows saving
        // one record never lose a save in silence. The default serves the
        // rows an older program adds, which knows nothing of it.
        TAddColumn{"bases", "Revision", "INTEGER NOT NULL DEFAULT 0"},
        TAddColumn{"arcs", "Revision", "INTEGER NOT NULL DEFAULT 0"},
        TAddColumn{"gd", "Revision", "INTEGER NOT NULL DEFAULT 0"},
    };
    return steps;
}

// The = comparison in SQLite is case-sensitive while table names are not, so both sides are
// lowered; a table stored as `Arcs` is still found when asked for as "arcs".
bool TableExists(TSettingsDatabase& db, const QString& table)
{
    TQuery q(db);
    q.Prepare(QStringLiteral("SELECT 1 FROM `sqlite_master` WHERE `type`='table' AND lower(`name`)=lower(:t);"));
    q.Bind(QStringLiteral("t"), table);
    q.Exec();
    return q.Next();
}

// Column names of the table, in lower case (names ignore letter case).
QStringList ColumnsOf(TSettingsDatabase& db, const QString& table)
{
    TQuery q(db);
    // LIMIT 0 returns no rows, yet the result still carries the column names, so this also works
    // on an empty table.
    q.Exec(QStringLiteral("SELECT * FROM `%1` LIMIT 0;").arg(table));
    QStringList names;
    const QSqlRecord record = q.Record();
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i).toLower();
    // Ends the read before Apply alters the same table.
    q.Finish();
    return names;
}

void Apply(TSettingsDatabase& db, const TAddColumn& step)
{
    const QString table = QString::fromLatin1(step.table);
    const QString column = QString::fromLatin1(step.column);
    // An existing column is left alone together with its contents. The value is thus written once,
    // when the column is added, and a setting the user changed afterwards survives later upgrades.
    if (ColumnsOf(db, table).contains(column.toLower()))
        return;
    TQuery q(db);
    // SQLite has no IF NOT EXISTS for ADD COLUMN and reports an error on a duplicate name, hence
    // the check above.
    q.Exec(QStringLiteral("ALTER TABLE `%1` ADD COLUMN `%2` %3").arg(table, column, QString::fromLatin1(step.kind)));
    if (!step.value.isValid())
        return;
    // Without a WHERE the update reaches all rows present. For OneSTimeout the finished statement
    // is UPDATE `bases` SET `OneSTimeout`=20.
    const QString update = QStringLiteral("UPDATE `%1` SET `%2`=").arg(table, column);
    switch (step.value.typeId()) {
    case QMetaType::QString:
        // The fixed values hold no quote; doubling keeps the literal sound anyway.
        q.Exec(update + QLatin1Char('\'') + step.value.toString().replace(QLatin1Char('\''), QStringLiteral("''"))
               + QLatin1Char('\''));
        break;
    case QMetaType::Int:
        q.Exec(update + QString::number(step.value.toInt()));
        break;
    // Booleans land here, as their variant is neither QString nor Int; true for RecDelLocFileAfter
    // is bound to :p and the driver chooses its stored form.
    default:
        q.Prepare(update + QStringLiteral(":p"));
        q.Bind(QStringLiteral("p"), step.value);
        q.Exec();
        break;
    }
}

void Apply(TSettingsDatabase& db, const TCreateTable& step)
{
    // The definitions carry no IF NOT EXISTS, so a repeated run depends on this check.
    if (TableExists(db, QString::fromLatin1(step.table)))
        return;
    TQuery q(db);
    q.Exec(QString::fromLatin1(step.definition));
}

} // namespace

// Expects a database without these tables: there is no existence check, and a second call fails at
// `bases`. The transaction makes the four appear together, which matters because HasBaseTables in
// SettingsDatabase.cpp rejects a file that has tables but lacks one of these.
void CreateBaseTables(TSettingsDatabase& db)
{
    TTransaction transaction(db);
    TQuery q(db);
    for (const char* definition : {kCreateBases, kCreateSyncTimes, kCreateGd, kCreateGdItems})
        q.Exec(QString::fromLatin1(definition));
    transaction.Commit();
}

void UpgradeSettingsDatabase(TSettingsDatabase& db)
{
    TTransaction transaction(db);
    // The visitor picks the Apply overload by the type held in the step, so a new kind of step
    // needs its own overload to compile. Steps run one after another and each reads the schema
    // afresh, so it sees what earlier steps added inside the same open transaction. SQLite rolls
    // back table changes like row changes, which is why one transaction can cover them all.
    for (const TUpgradeStep& step : UpgradeSteps())
        std::visit([&](const auto& s) { Apply(db, s); }, step);
    transaction.Commit();
}
