#pragma once

#include "core/storage/ExchangeSettings.h"
#include "core/storage/ScheduleEntry.h"

#include <QList>

class TSettingsDatabase;

// Stores an exchange as the settings dialog confirms it: the record (a new
// one when id is -1) and all its schedule entries, which replace the stored
// ones in the given order, in one transaction. An edited record is saved
// only while it is as its dialog loaded it (settings.Revision); else, or
// when it was deleted meanwhile, TStorageError says so. Gives the exchange's
// id. On any failure it throws TStorageError and the database is as it was.
int SaveExchangeWithSchedule(TSettingsDatabase& db, int id, const ExchangeSettings& settings,
                             const QList<ScheduleEntry>& entries);
