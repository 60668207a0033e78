#pragma once

class TSettingsDatabase;

// "Создать ... на основе выбранной": a new row made from an existing one, with
// every column copied as it is (an empty column stays empty, so an empty code
// list or password never turns into "0"), the name "Новая на основе: " + the
// source name, and the try counters at 0. An exchange takes its schedule
// entries along, a group action its items. Each copy is one transaction: it
// is there whole or not at all. Gives the new id; throws TStorageError, also
// when the source row no longer exists.
int CopyExchange(TSettingsDatabase& db, int sourceId);
int CopyArchiveTask(TSettingsDatabase& db, int sourceId);
int CopyGroupAction(TSettingsDatabase& db, int sourceId);
