/*
 * Carries out each record operation by calling the storage functions on the one database held by
 * reference, which must therefore outlive this object. Lists and loads run directly, and a load of
 * an exchange or group action joins two reads into one record. Saves, deletes and copies first set
 * up a TBusyWait with WriteWaitMs, which stays in scope until the method returns.
 */
#include "core/session/DatabaseRecordStore.h"

#include "core/storage/ArchiveTaskSave.h"
#include "core/storage/BusyWait.h"
#include "core/storage/ExchangeSave.h"
#include "core/storage/GroupActionSave.h"
#include "core/storage/RecordCopies.h"
#include "core/storage/SettingsDatabase.h"

QString TDatabaseRecordStore::DatabasePath() const
{
    return db_.Path();
}

QList<TExchangeListRow> TDatabaseRecordStore::ListExchanges()
{
    // The leading :: is needed because the member of the same name hides the free function inside
    // this class.
    return ::ListExchanges(db_);
}

QList<TArchiveTaskListRow> TDatabaseRecordStore::ListArchiveTasks()
{
    return ::ListArchiveTasks(db_);
}

QList<TGroupActionListRow> TDatabaseRecordStore::ListGroupActions()
{
    return ::ListGroupActions(db_);
}

std::optional<TExchangeRecord> TDatabaseRecordStore::LoadExchange(int id)
{
    std::optional<ExchangeSettings> settings = ::LoadExchange(db_, id);
    // The schedule is read only once the exchange itself is found, so a missing id ends here
    // without a second read.
    if (!settings)
        return std::nullopt;
    return TExchangeRecord{*settings, LoadScheduleEntries(db_, id)};
}

std::optional<ArchiveTask> TDatabaseRecordStore::LoadArchiveTask(int id)
{
    return ::LoadArchiveTask(db_, id);
}

std::optional<TGroupActionRecord> TDatabaseRecordStore::LoadGroupAction(int id)
{
    std::optional<GroupAction> action = ::LoadGroupAction(db_, id);
    if (!action)
        return std::nullopt;
    return TGroupActionRecord{*action, LoadGroupActionItems(db_, id)};
}

int TDatabaseRecordStore::SaveExchange(int id, const ExchangeSettings& settings, const QList<ScheduleEntry>& schedule)
{
    // Must be a named local: a temporary would be destroyed at the end of this line, before the
    // save runs.
    const TBusyWait wait(db_, WriteWaitMs);
    return SaveExchangeWithSchedule(db_, id, settings, schedule);
}

int TDatabaseRecordStore::SaveArchiveTask(int id, const ArchiveTask& task)
{
    const TBusyWait wait(db_, WriteWaitMs);
    return ::SaveArchiveTask(db_, id, task);
}

int TDatabaseRecordStore::SaveGroupAction(int id, const GroupAction& action, const QList<GroupActionItem>& conditions,
                                          const QList<GroupActionItem>& actions)
{
    const TBusyWait wait(db_, WriteWaitMs);
    return SaveGroupActionWithItems(db_, id, action, conditions, actions);
}

void TDatabaseRecordStore::Delete(TRecordKind kind, int id)
{
    const TBusyWait wait(db_, WriteWaitMs);
    switch (kind) {
    case TRecordKind::Exchanges:
        DeleteExchange(db_, id);
        return;
    case TRecordKind::ArchiveTasks:
        DeleteArchiveTask(db_, id);
        return;
    case TRecordKind::GroupActions:
        DeleteGroupAction(db_, id);
        return;
    }
}

int TDatabaseRecordStore::Copy(TRecordKind kind, int sourceId)
{
    const TBusyWait wait(db_, WriteWaitMs);
    switch (kind) {
    case TRecordKind::Exchanges:
        return CopyExchange(db_, sourceId);
    case TRecordKind::ArchiveTasks:
        return CopyArchiveTask(db_, sourceId);
    case TRecordKind::GroupActions:
        // Leaves the switch for the return below it, so the function ends in a return without
        // needing a default case.
        break;
    }
    return CopyGroupAction(db_, sourceId);
}
