#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <utility>

class QThread;

// An infobase code whose archive the last receive of an exchange fetched.
struct TDBItem {
    int ExchangeId = 0;
    QString Code;
};

// A running group action runner, so that "Остановить" can reach its thread.
// The thread is not owned: it deletes itself when it ends.
struct TIDPointer {
    int GroupActionId = 0;
    QThread* Runner = nullptr;
};

enum class TRunKind { Rec, Send, Auto, Arc, GD };

// Which exchanges, archive tasks and group actions have a job running, and
// which codes the last receives fetched. Touched only on the main thread (jobs
// reach it through blocking calls there), so it has no lock.
class TRunLists {
public:
    QList<int> RecRunList;
    QList<int> SendRunList;
    QList<int> AutoRunList;
    QList<int> ArcRunList;
    QList<int> GDRunList;
    QList<TIDPointer> GDThreadList;
    QList<TDBItem> StatusItems;
    // How far the transfer of a running job has come ("12,3 МБ из 100,0 МБ,
    // 1,2 МБ/с"), by the job's kind and id, while one runs; gone with the job.
    QMap<std::pair<TRunKind, int>, QString> TransferStates;

    QList<int>& List(TRunKind kind);
    const QList<int>& List(TRunKind kind) const;
    bool Holds(TRunKind kind, int id) const;
    // An empty state removes it.
    void SetTransferState(TRunKind kind, int id, const QString& state);
    QString TransferState(TRunKind kind, int id) const;
    // Some job of any kind is registered.
    bool AnyRunning() const;

    // Whether a job of kind for id would be turned away as busy now (see TryRegister).
    bool Busy(TRunKind kind, int id, bool blockMultiTask) const;
    // The busy test and the registration in one step, so that two jobs started
    // at the same moment cannot both pass. With blockMultiTask, receive, send
    // and archive jobs are busy while any of them runs, chained runs while any
    // chained run runs, group actions while any group action runs; without it,
    // only while the same id is in the job's own list. Gives true when the job
    // was registered; a group action also enters runner into GDThreadList.
    bool TryRegister(TRunKind kind, int id, bool blockMultiTask, QThread* runner = nullptr);
    // Removes every occurrence of id (a group action's GDThreadList entries too).
    void Unregister(TRunKind kind, int id);
    // Called by Unregister when it removed something: the scheduler starts
    // the next due job then.
    std::function<void()> jobEnded;
    // Called after a registration, an unregistration or a transfer state
    // changed what runs: the windows and attached clients are told.
    std::function<void()> changed;
    // Called by TryRegister when it turned a job away as busy, inside the
    // job's call on the main thread.
    std::function<void(TRunKind kind, int id, bool blockMultiTask)> jobRefused;

    void AddStatusItem(int exchangeId, const QString& code);
    void RemoveStatusItems(int exchangeId);
    // Codes are compared without regard to letter case.
    bool HasStatusItem(int exchangeId, const QString& code) const;
};
