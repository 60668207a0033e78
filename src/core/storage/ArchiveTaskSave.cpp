/*
 * Runs insert or claim-then-update in one transaction, on a copy of the task, so the caller's own
 * TryUsed and LastArc stay as they were.
 */
#include "core/storage/ArchiveTaskSave.h"

#include "core/storage/Query.h"
#include "core/storage/RecordRevision.h"

int SaveArchiveTask(TSettingsDatabase& db, int id, const ArchiveTask& task)
{
    ArchiveTask row = task;
    row.TryUsed = 0;
    TTransaction transaction(db);
    if (id < 0) {
        row.LastArc = TMoment();
        id = InsertArchiveTask(db, row);
    } else {
        ClaimRecordRevision(db, QStringLiteral("arcs"), id, task.Revision, task.Name);
        UpdateArchiveTask(db, id, row);
    }
    transaction.Commit();
    return id;
}
