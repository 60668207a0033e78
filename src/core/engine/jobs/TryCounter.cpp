#include "core/engine/jobs/TryCounter.h"

#include "core/storage/Query.h"

namespace {

constexpr int NoEntry = -1;

void WriteTryUsed(TSettingsDatabase& db, int scheduleEntryId, int tryUsed)
{
    TQuery update(db);
    update.Prepare(QStringLiteral("UPDATE `sync_times` SET `try_used`=:tu WHERE `ID`=:id;"));
    update.Bind(QStringLiteral(":tu"), tryUsed);
    update.Bind(QStringLiteral(":id"), scheduleEntryId);
    update.Exec();
}

} // namespace

void IncrementTryCounter(TSettingsDatabase& db, int scheduleEntryId)
{
    if (scheduleEntryId == NoEntry)
        return;
    int used = 0;
    {
        TQuery select(db);
        select.Exec(QStringLiteral("SELECT  `try_used` FROM `sync_times` WHERE `ID`=")
                    + QString::number(scheduleEntryId));
        int rows = 0;
        while (select.Next()) {
            if (++rows == 1)
                used = IntOf(select.Value(0));
        }
        if (rows != 1)
            used = 0;
    }
    WriteTryUsed(db, scheduleEntryId, used + 1);
}

void ResetTryCounter(TSettingsDatabase& db, int scheduleEntryId)
{
    if (scheduleEntryId != NoEntry)
        WriteTryUsed(db, scheduleEntryId, 0);
}
