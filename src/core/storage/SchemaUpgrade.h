#pragma once

class TSettingsDatabase;

// Creates the four base tables (bases, sync_times, gd, gd_items) in an empty
// database, in the shape of the oldest installed file.
void CreateBaseTables(TSettingsDatabase& db);

// Adds the columns and tables that later versions introduced, in their fixed
// order, each only while it is missing, and gives existing rows their values.
// Runs in one transaction: on a failure nothing of it stays. Throws TStorageError.
void UpgradeSettingsDatabase(TSettingsDatabase& db);
