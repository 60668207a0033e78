/*
 * Makes new rows out of stored ones, together with the rows that belong to them. Each public
 * function opens a transaction, copies the main row through CopyRows and, for an exchange or a
 * group action, copies the child rows with the new parent id in place of the old. CopyRows takes
 * the column names from the result itself, so a column added to a table later is copied with no
 * change here. What must differ from the source is decided by the rule passed in. An exception
 * leaves the transaction uncommitted, and it rolls back.
 */
#include "core/storage/RecordCopies.h"

#include "core/storage/Query.h"
#include "core/storage/StorageError.h"

#include <QSqlRecord>
#include <functional>

namespace {

// Gives the value a copied column takes; the source value by default.
using TColumnRule = std::function<QVariant(const QString& lowerName, const QVariant& value)>;

// Copies every row that `select` reads into `table`, all columns but the key,
// each value through the rule. Gives the id of the last row written (0 when
// none was read).
int CopyRows(TSettingsDatabase& db, const QString& table, const QString& select, const TColumnRule& rule)
{
    TQuery source(db);
    source.Exec(select);
    const QSqlRecord record = source.Record();
    QStringList columns;
    // Column 0 is taken to be the key and left out, so that the database gives the new row its
    // own. The select must therefore put the key first, as SELECT * does for these tables.
    for (int i = 1; i < record.count(); ++i)
        columns << record.fieldName(i);
    int lastId = 0;
    // The source rows were all read by Exec, so inserting into the very table being copied cannot
    // lengthen this loop.
    while (source.Next()) {
        TQuery insert(db);
        insert.Prepare(InsertStatement(table, columns));
        // `columns` lacks the key, so result column 1 belongs to columns[0]. The rule gets the
        // name in lower case because the tables spell it `Name`, `Base_id` or `TryUsed`, while the
        // rules compare with "name", "base_id" and "tryused".
        for (int i = 1; i < record.count(); ++i)
            insert.Bind(columns[i - 1], rule(columns[i - 1].toLower(), source.Value(i)));
        lastId = ExecInsert(db, insert, table);
    }
    return lastId;
}

QVariant NewName(const QVariant& source)
{
    return QStringLiteral("Новая на основе: ") + TextOf(source);
}

[[noreturn]] void FailMissing(const QString& table, int id)
{
    throw TStorageError(QStringLiteral("Запись %1 таблицы %2 не найдена: копировать нечего.").arg(id).arg(table));
}

} // namespace

int CopyExchange(TSettingsDatabase& db, int sourceId)
{
    TTransaction transaction(db);
    const int newId = CopyRows(db, QStringLiteral("bases"),
                               QStringLiteral("SELECT * FROM `bases` WHERE `id`=") + QString::number(sourceId),
                               [](const QString& column, const QVariant& value) {
                                   return column == QLatin1String("name") ? NewName(value) : value;
                               });
    // Checked before the children are copied, since they would otherwise get 0 as their parent.
    // The throw leaves the transaction without a commit.
    if (newId == 0)
        FailMissing(QStringLiteral("bases"), sourceId);
    // The result is ignored: an exchange without schedule entries is a valid source, and 0 here is
    // no failure.
    CopyRows(db, QStringLiteral("sync_times"),
             QStringLiteral("SELECT * FROM `sync_times` WHERE `base_id`=") + QString::number(sourceId),
             [newId](const QString& column, const QVariant& value) {
                 if (column == QLatin1String("base_id"))
                     return QVariant(newId);
                 if (column == QLatin1String("try_used"))
                     return QVariant(0);
                 return value;
             });
    transaction.Commit();
    return newId;
}

int CopyArchiveTask(TSettingsDatabase& db, int sourceId)
{
    TTransaction transaction(db);
    const int newId = CopyRows(db, QStringLiteral("arcs"),
                               QStringLiteral("SELECT * FROM `arcs` WHERE `id`=") + QString::number(sourceId),
                               [](const QString& column, const QVariant& value) {
                                   if (column == QLatin1String("name"))
                                       return NewName(value);
                                   if (column == QLatin1String("tryused"))
                                       return QVariant(0);
                                   return value;
                               });
    if (newId == 0)
        FailMissing(QStringLiteral("arcs"), sourceId);
    transaction.Commit();
    return newId;
}

int CopyGroupAction(TSettingsDatabase& db, int sourceId)
{
    TTransaction transaction(db);
    const int newId = CopyRows(db, QStringLiteral("gd"),
                               QStringLiteral("SELECT * FROM `gd` WHERE `id`=") + QString::number(sourceId),
                               [](const QString& column, const QVariant& value) {
                                   return column == QLatin1String("name") ? NewName(value) : value;
                               });
    if (newId == 0)
        FailMissing(QStringLiteral("gd"), sourceId);
    CopyRows(db, QStringLiteral("gd_items"),
             QStringLiteral("SELECT * FROM `gd_items` WHERE `gd_id`=") + QString::number(sourceId),
             [newId](const QString& column, const QVariant& value) {
                 // Only the parent link changes. `base_id` keeps its value, so the copied items
                 // refer to the same bases as the source's items.
                 return column == QLatin1String("gd_id") ? QVariant(newId) : value;
             });
    transaction.Commit();
    return newId;
}
