/*
 * Resets the attempt counter on a copy, then lets the sign of id choose between insert and update.
 */
#include "storage/ArchiveTaskSave.h"

#include "storage/Query.h"

int SaveArchiveTask(TSettingsDatabase& db, int id, const ArchiveTask& task)
{
    ArchiveTask row = task;
    row.TryUsed = 0;
    TTransaction transaction(db);
    if (id < 0) {
        row.LastArc = TMoment();
        id = InsertArchiveTask(db, row);
    } else {
        UpdateArchiveTask(db, id, row);
    }
    transaction.Commit();
    return id;
}
