#pragma once

#include "core/session/ProgramSession.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/RecordLists.h"
#include "core/storage/ScheduleEntry.h"

#include <QList>
#include <QString>
#include <optional>

// An exchange as its dialog edits it: the record and its schedule entries.
struct TExchangeRecord {
    ExchangeSettings Settings;
    QList<ScheduleEntry> Schedule;

    friend bool operator==(const TExchangeRecord&, const TExchangeRecord&) = default;
};

// A group action with its items (conditions and actions), in id order.
struct TGroupActionRecord {
    GroupAction Action;
    QList<GroupActionItem> Items;

    friend bool operator==(const TGroupActionRecord&, const TGroupActionRecord&) = default;
};

// The records as the windows list, load, save, copy and delete them: the
// settings database itself, or the instance that owns it over the command
// channel. Every failure throws TStorageError with the Russian text the
// dialogs show; a write waits at most WriteWaitMs for a file another program
// holds and then throws a busy TStorageError, so that the window tries again
// later instead of freezing. Saves check the revision the record was loaded
// with, as the storage functions do. Main thread.
class TRecordStore {
public:
    static constexpr int WriteWaitMs = 50;

    virtual ~TRecordStore() = default;

    // The settings file, as a busy file is named to the user.
    virtual QString DatabasePath() const = 0;

    virtual QList<TExchangeListRow> ListExchanges() = 0;
    virtual QList<TArchiveTaskListRow> ListArchiveTasks() = 0;
    virtual QList<TGroupActionListRow> ListGroupActions() = 0;

    // Empty when the record no longer exists.
    virtual std::optional<TExchangeRecord> LoadExchange(int id) = 0;
    virtual std::optional<ArchiveTask> LoadArchiveTask(int id) = 0;
    virtual std::optional<TGroupActionRecord> LoadGroupAction(int id) = 0;

    // id -1 makes a new record; each gives the record's id.
    virtual int SaveExchange(int id, const ExchangeSettings& settings, const QList<ScheduleEntry>& schedule) = 0;
    virtual int SaveArchiveTask(int id, const ArchiveTask& task) = 0;
    virtual int SaveGroupAction(int id, const GroupAction& action, const QList<GroupActionItem>& conditions,
                                const QList<GroupActionItem>& actions) = 0;

    virtual void Delete(TRecordKind kind, int id) = 0;
    // "Создать ... на основе выбранной"; gives the copy's id.
    virtual int Copy(TRecordKind kind, int sourceId) = 0;
};
