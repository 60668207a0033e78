/*
 * Writes the record first and its schedule second, because a new exchange gets its id only from
 * the insert and each entry needs that id as Base_id.
 */
#include "core/storage/ExchangeSave.h"

#include "core/storage/Query.h"
#include "core/storage/RecordRevision.h"

int SaveExchangeWithSchedule(TSettingsDatabase& db, int id, const ExchangeSettings& settings,
                             const QList<ScheduleEntry>& entries)
{
    TTransaction transaction(db);
    if (id < 0) {
        id = InsertExchange(db, settings);
    } else {
        ClaimRecordRevision(db, QStringLiteral("bases"), id, settings.Revision, settings.Name);
        UpdateExchange(db, id, settings);
        // Without this, the loop below would add to the stored entries.
        DeleteScheduleEntries(db, id);
    }
    for (ScheduleEntry entry : entries) {
        entry.Base_id = id;
        InsertScheduleEntry(db, entry);
    }
    transaction.Commit();
    return id;
}
