/*
 * Writes the action before its items, because they need its id, and replaces the old items instead
 * of matching them, so item ids change with each edit.
 */
#include "core/storage/GroupActionSave.h"

#include "core/storage/Query.h"
#include "core/storage/RecordRevision.h"

int SaveGroupActionWithItems(TSettingsDatabase& db, int id, const GroupAction& action,
                             const QList<GroupActionItem>& conditions, const QList<GroupActionItem>& actions)
{
    TTransaction transaction(db);
    if (id < 0) {
        id = InsertGroupAction(db, action);
    } else {
        ClaimRecordRevision(db, QStringLiteral("gd"), id, action.Revision, action.name);
        UpdateGroupAction(db, id, action);
        DeleteGroupActionItems(db, id);
    }
    // The list decides ItemType, whatever the item carried: two conditions and one action are
    // stored as false, false, true.
    for (const auto& [items, itemType] : {std::pair{&conditions, false}, std::pair{&actions, true}}) {
        for (GroupActionItem item : *items) {
            item.gd_id = id;
            item.ItemType = itemType;
            InsertGroupActionItem(db, item);
        }
    }
    transaction.Commit();
    return id;
}
