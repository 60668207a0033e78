/*
 * Stores and loads the schedule entries in `sync_times`. Three column lists, each built from the
 * one before, decide which fields an insert, an update and a read touch, and the shared record
 * helpers turn them into SQL text, bound values and filled fields. The try counter also has its
 * own read and write, so it can change without rewriting the entry.
 */
#include "core/storage/ScheduleEntry.h"

#include "core/storage/ExchangeSettings.h"
#include "core/storage/Query.h"
#include "core/storage/SettingsDatabase.h"

namespace {

using TColumn = TRecordColumn<ScheduleEntry>;
// COLUMN(Day) gives the name "Day" and the pointer &ScheduleEntry::Day, so a field must be spelled
// like its column; only letter case may differ, as the names are matched without it.
#define COLUMN(name) TColumn{QStringLiteral(#name), &ScheduleEntry::name}

// What the schedule editor writes for a new entry; try_used starts empty.
const QList<TColumn>& EditedColumns()
{
    static const QList<TColumn> columns = {
        COLUMN(Base_id), COLUMN(Day), COLUMN(Time), COLUMN(Type), COLUMN(WriteIfRead), COLUMN(Interval),
        COLUMN(try_count), COLUMN(TimeBorder), COLUMN(TimeBorderFrom), COLUMN(TimeBorderTo), COLUMN(MergeRC),
        COLUMN(DaysBorder), COLUMN(PrecTime),
    };
    return columns;
}

// An update also writes try_used, so the value in the caller's entry replaces the stored counter.
const QList<TColumn>& StoredColumns()
{
    static const QList<TColumn> columns = EditedColumns() + QList<TColumn>{COLUMN(try_used)};
    return columns;
}

// The id is only read. It stays out of the written lists because the database assigns it on insert
// and the WHERE clause names it on update.
const QList<TColumn>& AllColumns()
{
    static const QList<TColumn> columns = QList<TColumn>{COLUMN(id)} + StoredColumns();
    return columns;
}

#undef COLUMN

QList<ScheduleEntry> ReadAll(TQuery& q)
{
    QList<ScheduleEntry> entries;
    while (q.Next()) {
        ScheduleEntry e;
        ReadRecord(q, e, AllColumns());
        entries << e;
    }
    return entries;
}

} // namespace

const QList<TRecordColumn<ScheduleEntry>>& ScheduleEntryColumns()
{
    return AllColumns();
}

std::optional<ScheduleEntry> LoadScheduleEntry(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `sync_times` WHERE `id`=") + QString::number(id));
    const QList<ScheduleEntry> entries = ReadAll(q);
    if (entries.isEmpty())
        return std::nullopt;
    return entries.first();
}

QList<ScheduleEntry> LoadScheduleEntries(TSettingsDatabase& db, int baseId)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `sync_times` WHERE `base_id`=%1 ORDER BY `id`;").arg(baseId));
    return ReadAll(q);
}

// The new row's try_used is left NULL, which the readers turn into 0, whatever the entry passed in
// holds.
int InsertScheduleEntry(TSettingsDatabase& db, const ScheduleEntry& e)
{
    TQuery q(db);
    q.Prepare(InsertStatement(QStringLiteral("sync_times"), ColumnNames(EditedColumns())));
    BindRecord(q, e, EditedColumns());
    return ExecInsert(db, q, QStringLiteral("sync_times"));
}

void UpdateScheduleEntry(TSettingsDatabase& db, int id, const ScheduleEntry& e)
{
    TQuery q(db);
    // The names in the statement and the values bound next must come from the same list, or a
    // parameter would be left without a value.
    q.Prepare(UpdateStatement(QStringLiteral("sync_times"), ColumnNames(StoredColumns()), QStringLiteral("id"), id));
    BindRecord(q, e, StoredColumns());
    ExecRowUpdate(q, QStringLiteral("sync_times"), id);
}

void DeleteScheduleEntry(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    q.Exec(QStringLiteral("DELETE FROM `sync_times` WHERE `id`=") + QString::number(id));
}

void DeleteScheduleEntries(TSettingsDatabase& db, int baseId)
{
    TQuery q(db);
    q.Exec(QStringLiteral("DELETE FROM `sync_times` WHERE `Base_id`=") + QString::number(baseId));
}

int ReadScheduleTryUsed(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT  `try_used` FROM `sync_times` WHERE `ID`=") + QString::number(id));
    return q.Next() ? IntOf(q.Value(0)) : 0;
}

// Uses plain Exec and not ExecRowUpdate, so an entry deleted in the meantime is passed over
// without an error.
void WriteScheduleTryUsed(TSettingsDatabase& db, int id, int tryUsed)
{
    TQuery q(db);
    q.Prepare(QStringLiteral("UPDATE `sync_times` SET `try_used`=:tu WHERE `ID`=:id;"));
    q.Bind(QStringLiteral("tu"), tryUsed);
    q.Bind(QStringLiteral("id"), id);
    q.Exec();
}

void GiveUpScheduleEntry(TSettingsDatabase& db, int id, int exchangeId, const QString& lastRunColumn,
                         const TMoment& moment)
{
    // Both writes below use this thread's connection and so fall inside this transaction. If
    // either throws, Commit is not reached and neither change stays.
    TTransaction transaction(db);
    WriteExchangeStamp(db, exchangeId, lastRunColumn, moment);
    WriteScheduleTryUsed(db, id, 0);
    transaction.Commit();
}
