#pragma once

#include "core/session/RecordStore.h"

#include <QCborMap>
#include <functional>

// The records of an instance whose settings database this process cannot
// open (a window attached through a socket forwarded from another machine):
// each operation is one request over the attach session, which the instance
// runs on its own database and answers. ask sends a request and gives its
// answer, or throws TStorageError when none comes.
class TChannelRecordStore : public TRecordStore {
public:
    using TAsk = std::function<QCborMap(QCborMap request)>;

    explicit TChannelRecordStore(TAsk ask) : ask_(std::move(ask)) {}

    // As the instance names its file.
    void SetDatabasePath(const QString& path) { databasePath_ = path; }

    QString DatabasePath() const override { return databasePath_; }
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
    // The answer of a request the instance ran; its refusal or storage
    // failure is thrown as the TStorageError it reported.
    QCborMap Answered(const QCborMap& request);
    template <class R>
    QList<R> Rows(TRecordKind kind);
    // The loaded record's map, or an empty value when the record is gone.
    QCborMap Loaded(TRecordKind kind, int id);
    int TargetOf(const QCborMap& answer);

    TAsk ask_;
    QString databasePath_;
};
