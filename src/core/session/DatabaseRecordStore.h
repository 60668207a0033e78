#pragma once

#include "core/session/RecordStore.h"

class TSettingsDatabase;

// The records in a settings database this process opens: the program's own,
// or the service's bases.db that a window on the service's machine reaches.
class TDatabaseRecordStore : public TRecordStore {
public:
    explicit TDatabaseRecordStore(TSettingsDatabase& db) : db_(db) {}

    QString DatabasePath() const override;
    QList<TExchangeListRow> ListExchanges() override;
    QList<TArchiveTaskListRow> ListArchiveTasks() override;
    QList<TGroupActionListRow> ListGroupActions() override;
    std::optional<TExchangeRecord> LoadExchange(int id) override;
    std::optional<ArchiveTask> LoadArchiveTask(int id) override;
    std::optional<TGroupActionRecord> LoadGroupAction(int id) override;
    int SaveExchange(int id, const ExchangeSettings& settings, const QList<ScheduleEntry>& schedule) override;
    int SaveArchiveTask(int id, const ArchiveTask& task) override;
    int SaveGroupAction(int id, const GroupAction& action, const QList<GroupActionItem>& conditions,
                        const QList<GroupActionItem>& actions) override;
    void Delete(TRecordKind kind, int id) override;
    int Copy(TRecordKind kind, int sourceId) override;

private:
    TSettingsDatabase& db_;
};
