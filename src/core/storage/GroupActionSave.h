#pragma once

#include "core/storage/GroupAction.h"

#include <QList>

class TSettingsDatabase;

// Stores a group action as its editor confirms it, in one transaction: the
// action (a new one when id is -1, its Start and LastDo then as given) and its
// conditions and actions, which replace the stored items in the given order
// (conditions first). Each item keeps the LastDo it carries. An edited action
// is saved only while it is as its editor loaded it (action.Revision); else,
// or when it was deleted meanwhile, TStorageError says so. Gives the
// action's id. On any failure it throws TStorageError and the database is as
// it was.
int SaveGroupActionWithItems(TSettingsDatabase& db, int id, const GroupAction& action,
                             const QList<GroupActionItem>& conditions, const QList<GroupActionItem>& actions);
