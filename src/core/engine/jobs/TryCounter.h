#pragma once

class TSettingsDatabase;

// The try counter (`try_used`) of the schedule entry that started a job. A
// scheduled job that keeps failing counts its tries, one success clears them;
// jobs started by hand (entry id -1) leave every counter alone.
// Both throw TStorageError when the database fails.
void IncrementTryCounter(TSettingsDatabase& db, int scheduleEntryId);
void ResetTryCounter(TSettingsDatabase& db, int scheduleEntryId);
