#pragma once

#include <QString>

class TSettingsDatabase;

// Inside a save's transaction, for a record a window loaded with the given
// revision: the record must still be there unchanged since, else the save is
// refused with a TStorageError that says so (the later of two saves loses,
// never silently, and a deleted record is not brought back). On success the
// stored revision counts this save.
void ClaimRecordRevision(TSettingsDatabase& db, const QString& table, int id, int loadedRevision,
                         const QString& name);
