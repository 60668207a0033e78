/*
 * Stores group actions in `gd` and their conditions and actions in `gd_items`, linked by gd_id.
 * Three nested column lists decide what each statement touches: the edited columns for an update,
 * those plus the run stamps for an insert, and those plus id and Revision for a load. Statements
 * and bound values are built from the same list, so they stay in step. Run stamps of existing rows
 * are written separately, one column at a time.
 */
#include "core/storage/GroupAction.h"

#include "core/storage/Query.h"
#include "core/storage/SettingsDatabase.h"

namespace {

using TActionColumn = TRecordColumn<GroupAction>;
using TItemColumn = TRecordColumn<GroupActionItem>;

// What the group action editor sets.
const QList<TActionColumn>& EditedActionColumns()
{
    // The run stamps are left out on purpose of this list's use in UpdateGroupAction: saving an
    // edited action must not put back the older Start and LastDo its editor loaded.
    static const QList<TActionColumn> columns = {
        {QStringLiteral("name"), &GroupAction::name}, {QStringLiteral("auto"), &GroupAction::Auto},
        {QStringLiteral("type"), &GroupAction::type}, {QStringLiteral("time"), &GroupAction::time},
        {QStringLiteral("Interval"), &GroupAction::Interval}, {QStringLiteral("Period1"), &GroupAction::Period1},
        {QStringLiteral("Period2"), &GroupAction::Period2},
    };
    return columns;
}

// Used by the insert, where no stored stamps exist yet, so the given Start and LastDo are written.
const QList<TActionColumn>& StoredActionColumns()
{
    static const QList<TActionColumn> columns = EditedActionColumns() + QList<TActionColumn>{
        {QStringLiteral("Start"), &GroupAction::Start}, {QStringLiteral("LastDo"), &GroupAction::LastDo}};
    return columns;
}

// Used by the loads only. Revision is read here but is in neither of the lists used for writing,
// so an insert or update leaves out the value a record carries.
const QList<TActionColumn>& AllActionColumns()
{
    static const QList<TActionColumn> columns =
        QList<TActionColumn>{{QStringLiteral("id"), &GroupAction::id}} + StoredActionColumns()
        + QList<TActionColumn>{{QStringLiteral("Revision"), &GroupAction::Revision}};
    return columns;
}

// Unlike the action's edited list, this one holds LastDo and serves both insert and update, so
// updating an item also overwrites its LastDo with the one passed in.
const QList<TItemColumn>& StoredItemColumns()
{
    static const QList<TItemColumn> columns = {
        {QStringLiteral("gd_id"), &GroupActionItem::gd_id}, {QStringLiteral("base_id"), &GroupActionItem::base_id},
        {QStringLiteral("ItemType"), &GroupActionItem::ItemType}, {QStringLiteral("Type"), &GroupActionItem::Type},
        {QStringLiteral("WriteIfRead"), &GroupActionItem::WriteIfRead},
        {QStringLiteral("LastDo"), &GroupActionItem::LastDo},
    };
    return columns;
}

const QList<TItemColumn>& AllItemColumns()
{
    static const QList<TItemColumn> columns =
        QList<TItemColumn>{{QStringLiteral("id"), &GroupActionItem::id}} + StoredItemColumns();
    return columns;
}

// Reads the rows that remain in the query, in its order; no rows give an empty list. The
// single-record loads use it too and take the first element.
template <class R>
QList<R> ReadAll(TQuery& q, const QList<TRecordColumn<R>>& columns)
{
    QList<R> records;
    while (q.Next()) {
        R r;
        ReadRecord(q, r, columns);
        records << r;
    }
    return records;
}

// Table and column become part of the SQL text, so they must be fixed names, as the literals
// passed by the callers below are; the moment and the id are bound. `ID` also matches a column
// declared as `id`, since SQLite ignores case in names.
void WriteMoment(TSettingsDatabase& db, const QString& table, const QString& column, int id, const TMoment& moment)
{
    TQuery q(db);
    q.Prepare(QStringLiteral("UPDATE `%1` SET `%2`=:ld WHERE `ID`=:id;").arg(table, column));
    q.Bind(QStringLiteral("ld"), moment.ToVariant());
    q.Bind(QStringLiteral("id"), id);
    q.Exec();
}

} // namespace

const QList<TRecordColumn<GroupAction>>& GroupActionColumns()
{
    return AllActionColumns();
}

const QList<TRecordColumn<GroupActionItem>>& GroupActionItemColumns()
{
    return AllItemColumns();
}

// The id is an int, so appending it to the SQL text can add only a number.
std::optional<GroupAction> LoadGroupAction(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `gd` WHERE `id`=") + QString::number(id));
    const QList<GroupAction> found = ReadAll(q, AllActionColumns());
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<GroupAction> LoadAllGroupActions(TSettingsDatabase& db)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `gd` ORDER BY `name`;"));
    return ReadAll(q, AllActionColumns());
}

int InsertGroupAction(TSettingsDatabase& db, const GroupAction& g)
{
    TQuery q(db);
    q.Prepare(InsertStatement(QStringLiteral("gd"), ColumnNames(StoredActionColumns())));
    BindRecord(q, g, StoredActionColumns());
    return ExecInsert(db, q, QStringLiteral("gd"));
}

// Does not compare g.Revision with the stored one; SaveGroupActionWithItems claims the revision
// before it calls this.
void UpdateGroupAction(TSettingsDatabase& db, int id, const GroupAction& g)
{
    TQuery q(db);
    q.Prepare(UpdateStatement(QStringLiteral("gd"), ColumnNames(EditedActionColumns()), QStringLiteral("id"), id));
    BindRecord(q, g, EditedActionColumns());
    ExecRowUpdate(q, QStringLiteral("gd"), id);
}

void DeleteGroupAction(TSettingsDatabase& db, int id)
{
    // gd_items has no foreign key to gd, so its rows are deleted here.
    TTransaction transaction(db);
    // Items and action go in the same transaction, so a failure between the two deletes cannot
    // leave an action stripped of its items.
    DeleteGroupActionItems(db, id);
    TQuery q(db);
    q.Exec(QStringLiteral("DELETE FROM `gd` WHERE `ID`=") + QString::number(id));
    transaction.Commit();
}

void WriteGroupActionStart(TSettingsDatabase& db, int id, const TMoment& moment)
{
    WriteMoment(db, QStringLiteral("gd"), QStringLiteral("Start"), id, moment);
}

void WriteGroupActionLastDo(TSettingsDatabase& db, int id, const TMoment& moment)
{
    WriteMoment(db, QStringLiteral("gd"), QStringLiteral("LastDo"), id, moment);
}

std::optional<GroupActionItem> LoadGroupActionItem(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `gd_items` WHERE `id`=") + QString::number(id));
    const QList<GroupActionItem> found = ReadAll(q, AllItemColumns());
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// The order by id gives back the order of insertion, which SaveGroupActionWithItems uses to put
// conditions before actions.
QList<GroupActionItem> LoadGroupActionItems(TSettingsDatabase& db, int gdId)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `gd_items` WHERE `gd_id`=%1 ORDER BY `id`;").arg(gdId));
    return ReadAll(q, AllItemColumns());
}

// item.gd_id must already name the owning action: with no foreign key, the database does not
// reject a wrong one, and LoadGroupActionItems would not find the item under its action.
int InsertGroupActionItem(TSettingsDatabase& db, const GroupActionItem& item)
{
    TQuery q(db);
    q.Prepare(InsertStatement(QStringLiteral("gd_items"), ColumnNames(StoredItemColumns())));
    BindRecord(q, item, StoredItemColumns());
    return ExecInsert(db, q, QStringLiteral("gd_items"));
}

// gd_id is among the written columns, so the item must carry its owner's id here as well; another
// value moves it to another action.
void UpdateGroupActionItem(TSettingsDatabase& db, int id, const GroupActionItem& item)
{
    TQuery q(db);
    q.Prepare(UpdateStatement(QStringLiteral("gd_items"), ColumnNames(StoredItemColumns()), QStringLiteral("id"), id));
    BindRecord(q, item, StoredItemColumns());
    ExecRowUpdate(q, QStringLiteral("gd_items"), id);
}

void DeleteGroupActionItem(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    q.Exec(QStringLiteral("DELETE FROM `gd_items` WHERE `id`=") + QString::number(id));
}

// Leaves the `gd` row alone, which lets a save replace the items while the action keeps its id.
void DeleteGroupActionItems(TSettingsDatabase& db, int gdId)
{
    TQuery q(db);
    q.Exec(QStringLiteral("DELETE FROM `gd_items` WHERE `gd_id`=") + QString::number(gdId));
}

// Touches the item's row only; the LastDo of its group action is a separate column written by
// WriteGroupActionLastDo.
void WriteGroupActionItemLastDo(TSettingsDatabase& db, int id, const TMoment& moment)
{
    WriteMoment(db, QStringLiteral("gd_items"), QStringLiteral("LastDo"), id, moment);
}
