#pragma once

#include "core/storage/ArchiveTask.h"

class TSettingsDatabase;

// Stores an archive task as its dialog confirms it, in one transaction: a new
// row (id -1) starts with LastArc 0, an edited one keeps its LastArc; TryUsed
// is 0 after every save. An edited task is saved only while it is as its
// dialog loaded it (task.Revision); else, or when it was deleted meanwhile,
// TStorageError says so. Gives the task's id. On any failure it throws
// TStorageError and the database is as it was.
int SaveArchiveTask(TSettingsDatabase& db, int id, const ArchiveTask& task);
