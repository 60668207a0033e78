/*
 * Gives storage tests their databases and a way to look into them. A database comes either from
 * TSettingsDatabase itself, opened and upgraded, or as a file of an older shape written with plain
 * Qt SQL, which a test can then open to exercise the upgrade. The reading helpers run one
 * statement through TQuery and return plain Qt values for comparison.
 */
#include "StorageTestSupport.h"

#include "core/storage/Query.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

// Upgrade works on the database that Open has opened, so the order is fixed. The object stays in
// db_: the reference is good until db_ is reset or this is called again.
TSettingsDatabase& StorageTest::FreshDatabase()
{
    db_ = std::make_unique<TSettingsDatabase>(DbPath());
    db_->Open();
    db_->Upgrade();
    return *db_;
}

QList<QVariantList> TableRows(TSettingsDatabase& db, const QString& table)
{
    TQuery q(db);
    // A table name cannot be bound as a parameter, so it is pasted in and must not contain a
    // backtick. SQLite ignores case in column names, so the ID column of bases is found too.
    q.Exec(QStringLiteral("SELECT * FROM `%1` ORDER BY `id`").arg(table));
    QList<QVariantList> rows;
    while (q.Next()) {
        QVariantList row;
        for (int i = 0; i < q.Record().count(); ++i)
            row << q.Value(i);
        rows << row;
    }
    return rows;
}

QStringList TableColumns(TSettingsDatabase& db, const QString& table)
{
    TQuery q(db);
    // No row is fetched, yet the result still describes its columns, so an empty table works as
    // well.
    q.Exec(QStringLiteral("SELECT * FROM `%1` LIMIT 0").arg(table));
    QStringList names;
    for (int i = 0; i < q.Record().count(); ++i)
        names << q.Record().fieldName(i).toLower();
    return names;
}

QVariant Scalar(TSettingsDatabase& db, const QString& sql)
{
    TQuery q(db);
    q.Exec(sql);
    return q.Next() ? q.Value(0) : QVariant();
}

// Uses QSqlDatabase directly, so the code under test has no part in shaping the file. The ASSERT
// macros return from this function only; the calling test runs on unless it checks for the
// failure.
void BuildOldestDatabase(const QString& path)
{
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        // Tables come before their rows, and the rows count on the ids AUTOINCREMENT gives in an
        // empty file: the first exchange gets 1 and the second 2, the Base_id values used below.
        // CREATE TABLE fails if the path already holds these tables. Columns an INSERT leaves out
        // stay NULL.
        const QStringList statements = {
            "CREATE TABLE `bases` (`ID` INTEGER PRIMARY KEY AUTOINCREMENT,"
            " `Name` TEXT(100), `AutoConnName` TEXT(100), `ConnLogin` TEXT(50), `ConnPsw` TEXT(50),"
            " `AutoDisConnName` TEXT(100), `OneSPath` TEXT(255), `OneSLogin` TEXT(50), `OneSPsw` TEXT(50),"
            " `SendSMTP` TEXT(100), `SendPort` TEXT(5), `SendLogin` TEXT(50), `SendPsw` TEXT(50),"
            " `SendFile` TEXT(255), `SendFTPHost` TEXT(100), `SendFTPLogin` TEXT(50), `SendFTPPsw` TEXT(50),"
            " `SendFTPFile` TEXT(255), `RecPOP` TEXT(100), `RecPort` TEXT(5), `RecLogin` TEXT(50),"
            " `RecPsw` TEXT(50), `RecHeader` TEXT(100), `RecDir` TEXT(255), `RecFTPHost` TEXT(100),"
            " `RecFtpLogin` TEXT(50), `RecFTPPsw` TEXT(50), `RecFTPFile` TEXT(255), `RecFTPProxyHost` TEXT(100),"
            " `RecFTPProxyPort` TEXT(5), `RecFTPProxyUser` TEXT(50), `RecFTPProxyPsw` TEXT(50), `RecMono` TEXT(1),"
            " `SendFTPProxyHost` TEXT(100), `SendFTPProxyPort` TEXT(5), `SendFTPProxyUser` TEXT(50),"
            " `SendFTPProxyPsw` TEXT(50), `SendHeader` TEXT(255), `SendEmail` TEXT(255), `BaseCode` TEXT(50),"
            " `SendMailFTP` INTEGER, `RecMailFTP` INTEGER, `RecOld` INTEGER, `AutoExchange` INTEGER,"
            " `RecFTPProxyType` INTEGER, `SendFTPProxyType` INTEGER, `AutoConn` BOOLEAN, `AutoDisConn` BOOLEAN,"
            " `SendAuth` BOOLEAN, `RecDelFile` BOOLEAN, `SendTLS` BOOLEAN,"
            " `LastDo` DATETIME, `LastDoRead` DATETIME, `LastDoWrite` DATETIME)",
            "CREATE TABLE `sync_times` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `Base_id` INTEGER, `Day` INTEGER,"
            " `Time` DATETIME, `Type` INTEGER, `WriteIfRead` BOOLEAN, `Interval` INTEGER, `try_count` INTEGER,"
            " `try_used` INTEGER)",
            "CREATE TABLE `gd` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `name` TEXT(50), `auto` BOOLEAN,"
            " `type` INTEGER, `time` DATETIME, `Interval` INTEGER, `Period1` INTEGER, `Period2` INTEGER,"
            " `Start` DATETIME, `LastDo` DATETIME)",
            "CREATE TABLE `gd_items` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `gd_id` INTEGER, `base_id` INTEGER,"
            " `ItemType` BOOLEAN, `Type` INTEGER, `WriteIfRead` BOOLEAN, `LastDo` DATETIME)",
            "INSERT INTO `bases` (`Name`, `OneSPath`, `BaseCode`, `SendMailFTP`, `RecMailFTP`, `RecMono`,"
            " `SendTLS`, `LastDoRead`) VALUES ('Склад', '/srv/1c/sklad', '001', 1, 2, 'y', 1, 45000.5)",
            "INSERT INTO `bases` (`Name`, `OneSPath`) VALUES ('Офис', '/srv/1c/office')",
            "INSERT INTO `sync_times` (`Base_id`, `Day`, `Time`, `Type`, `WriteIfRead`, `Interval`, `try_count`,"
            " `try_used`) VALUES (1, 7, 0.375, 0, 0, 0, 3, 1)",
            "INSERT INTO `sync_times` (`Base_id`, `Day`, `Time`, `Type`, `WriteIfRead`, `Interval`, `try_count`,"
            " `try_used`) VALUES (2, 8, 0, 2, 1, 30, 0, 0)",
            "INSERT INTO `gd` (`name`, `auto`, `type`, `time`, `Interval`, `Period1`, `Period2`)"
            " VALUES ('Ночь', 1, 7, 0.9, 0, 60, 30)",
            "INSERT INTO `gd_items` (`gd_id`, `base_id`, `ItemType`, `Type`, `WriteIfRead`) VALUES (1, 1, 0, 0, 0)",
        };
        for (const QString& sql : statements) {
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << " in " << sql.toStdString();
        }
        db.close();
    }
    // Qt wants no connection object or query left when a connection is removed; the block above
    // has ended the life of both.
    QSqlDatabase::removeDatabase(name);
}
