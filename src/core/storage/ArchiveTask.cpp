/*
 * Reads and writes archive tasks in the `arcs` table. Nested column lists drive both the SQL text
 * and the binding of values: the edited columns serve updates, LastArc joins them for inserts, and
 * id and Revision join those for reading. Whole tasks go through insert and update, while the
 * narrow writers at the end set LastArc and TryUsed alone and leave the rest of the row as it is.
 */
#include "core/storage/ArchiveTask.h"

#include "core/storage/Query.h"
#include "core/storage/SettingsDatabase.h"

namespace {

using TColumn = TRecordColumn<ArchiveTask>;
// Takes the column name from the member's own name, so renaming a member also changes the column
// the SQL asks for and the key used when the record is encoded.
#define COLUMN(name) TColumn{QStringLiteral(#name), &ArchiveTask::name}

// What the archive task dialog sets, in its order.
const QList<TColumn>& EditedColumns()
{
    // TryUsed is among these, so an update overwrites the stored count with the one held in the
    // task.
    static const QList<TColumn> columns = {
        COLUMN(Name), COLUMN(OneSPath), COLUMN(ArcLogin), COLUMN(ArcPsw), COLUMN(StoreType), COLUMN(ArcPath),
        COLUMN(FTPHost), COLUMN(FTPPort), COLUMN(FTPLogin), COLUMN(FTPPsw), COLUMN(FTPMode), COLUMN(FTPFile),
        COLUMN(FTPProxyType), COLUMN(FTPProxyHost), COLUMN(FTPProxyPort), COLUMN(FTPProxyLogin),
        COLUMN(FTPProxyPsw), COLUMN(ArcAuto), COLUMN(AutoType), COLUMN(AutoDay), COLUMN(AutoDayTime),
        COLUMN(AutoMonthDay), COLUMN(AutoMonthTime), COLUMN(TryCount), COLUMN(TryUsed), COLUMN(AutoCloseOther),
        COLUMN(HardFreeUsers), COLUMN(Event), COLUMN(AutoClosePause),
        COLUMN(FTPTLS),
    };
    return columns;
}

const QList<TColumn>& StoredColumns()
{
    // LastArc is kept apart so that saving an edited task does not put back an older moment over
    // the one stored in the row.
    static const QList<TColumn> columns = EditedColumns() + QList<TColumn>{COLUMN(LastArc)};
    return columns;
}

const QList<TColumn>& AllColumns()
{
    // id and Revision are read with the record but are not in the lists handed to the insert and
    // update statements.
    static const QList<TColumn> columns = QList<TColumn>{COLUMN(id)} + StoredColumns() + QList<TColumn>{COLUMN(Revision)};
    return columns;
}

#undef COLUMN

// The query must have been executed already. Rows keep the query's order, and no rows give an
// empty list.
QList<ArchiveTask> ReadAll(TQuery& q)
{
    QList<ArchiveTask> tasks;
    while (q.Next()) {
        ArchiveTask t;
        ReadRecord(q, t, AllColumns());
        tasks << t;
    }
    return tasks;
}

} // namespace

const QList<TRecordColumn<ArchiveTask>>& ArchiveTaskColumns()
{
    // The record codec uses this list too, so a column added here also becomes a required field of
    // an encoded task.
    return AllColumns();
}

std::optional<ArchiveTask> LoadArchiveTask(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `arcs` WHERE `id`=") + QString::number(id));
    const QList<ArchiveTask> found = ReadAll(q);
    // No row with this id is an ordinary result, not an error.
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<ArchiveTask> LoadAllArchiveTasks(TSettingsDatabase& db)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `arcs` ORDER BY `Name`;"));
    return ReadAll(q);
}

int InsertArchiveTask(TSettingsDatabase& db, const ArchiveTask& t)
{
    TQuery q(db);
    // The statement and the binding must use the same list, so that each named column gets its
    // value.
    q.Prepare(InsertStatement(QStringLiteral("arcs"), ColumnNames(StoredColumns())));
    BindRecord(q, t, StoredColumns());
    return ExecInsert(db, q, QStringLiteral("arcs"));
}

void UpdateArchiveTask(TSettingsDatabase& db, int id, const ArchiveTask& t)
{
    TQuery q(db);
    // Uses the shorter list, so LastArc in t is ignored here.
    q.Prepare(UpdateStatement(QStringLiteral("arcs"), ColumnNames(EditedColumns()), QStringLiteral("ID"), id));
    BindRecord(q, t, EditedColumns());
    ExecRowUpdate(q, QStringLiteral("arcs"), id);
}

void DeleteArchiveTask(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    // An id that matches no row deletes nothing.
    q.Exec(QStringLiteral("DELETE FROM `arcs` WHERE `ID`=") + QString::number(id));
}

// TryUsed stays as it was; WriteArchiveTaskDone is the one that also resets it.
void WriteArchiveTaskLastArc(TSettingsDatabase& db, int id, const TMoment& moment)
{
    TQuery q(db);
    q.Prepare(QStringLiteral("UPDATE `arcs` SET `LastArc`=:la WHERE `ID`=:id;"));
    q.Bind(QStringLiteral("la"), moment.ToVariant());
    q.Bind(QStringLiteral("id"), id);
    q.Exec();
}

// Stores the count as given and does not add to it, so the caller works out the new value.
void WriteArchiveTaskTryUsed(TSettingsDatabase& db, int id, int tryUsed)
{
    TQuery q(db);
    q.Prepare(QStringLiteral("UPDATE `arcs` SET `TryUsed`=:ld WHERE `ID`=:id;"));
    q.Bind(QStringLiteral("ld"), tryUsed);
    q.Bind(QStringLiteral("id"), id);
    q.Exec();
}

void WriteArchiveTaskDone(TSettingsDatabase& db, int id, const TMoment& moment)
{
    TQuery q(db);
    // Both columns change in one statement, so no reader can see the new moment beside the old
    // count. A task with TryUsed 2 ends with the given moment and 0.
    q.Prepare(QStringLiteral("UPDATE `arcs` SET `LastArc`=:la, `TryUsed`=0 WHERE `ID`=:id;"));
    q.Bind(QStringLiteral("la"), moment.ToVariant());
    q.Bind(QStringLiteral("id"), id);
    q.Exec();
}
