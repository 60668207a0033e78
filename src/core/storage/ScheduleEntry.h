#pragma once

#include "core/storage/Moment.h"
#include "core/storage/RecordColumn.h"

#include <QList>
#include <QString>
#include <optional>

class TSettingsDatabase;

// One row of `sync_times`: a schedule entry of an exchange.
struct ScheduleEntry {
    int id = 0;
    int Base_id = 0;
    int Day = 0;            // 0..6 Monday..Sunday, 7 every day, 8 every Interval minutes
    TMoment Time;           // time of day
    int Type = 0;           // 0 receive, 1 send, 2 receive then send
    bool WriteIfRead = false;
    int Interval = 0;
    int try_count = 0;      // 0 = unlimited
    int try_used = 0;
    QString TimeBorder;     // "y"/"n"
    TMoment TimeBorderFrom;
    TMoment TimeBorderTo;
    QString MergeRC;        // "y"/"n"
    QString DaysBorder;     // "d1".."d7" concatenated
    QString PrecTime;       // "y"/"n"

    friend bool operator==(const ScheduleEntry&, const ScheduleEntry&) = default;
};

// Every column of `sync_times`, as LoadScheduleEntry reads them.
const QList<TRecordColumn<ScheduleEntry>>& ScheduleEntryColumns();

std::optional<ScheduleEntry> LoadScheduleEntry(TSettingsDatabase& db, int id);
// The entries of one exchange, in id order.
QList<ScheduleEntry> LoadScheduleEntries(TSettingsDatabase& db, int baseId);
// Writes every column but id and try_used; gives the new id.
int InsertScheduleEntry(TSettingsDatabase& db, const ScheduleEntry& e);
// Writes every column but id; a missing row throws.
void UpdateScheduleEntry(TSettingsDatabase& db, int id, const ScheduleEntry& e);
void DeleteScheduleEntry(TSettingsDatabase& db, int id);
void DeleteScheduleEntries(TSettingsDatabase& db, int baseId);
// The try counter of a job started by the entry; a missing entry reads as 0.
int ReadScheduleTryUsed(TSettingsDatabase& db, int id);
void WriteScheduleTryUsed(TSettingsDatabase& db, int id, int tryUsed);
// The scheduler's give-up on an entry whose tries are spent: the exchange's
// last-run column (LastRunColumn of the entry's kind) becomes moment and the
// entry's try_used 0, in one transaction, so that a crash between the two
// can neither skip a due time untried nor leave the spent counter behind.
void GiveUpScheduleEntry(TSettingsDatabase& db, int id, int exchangeId, const QString& lastRunColumn,
                         const TMoment& moment);
