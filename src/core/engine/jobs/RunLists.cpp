#include "core/engine/jobs/RunLists.h"

QList<int>& TRunLists::List(TRunKind kind)
{
    return const_cast<QList<int>&>(std::as_const(*this).List(kind));
}

const QList<int>& TRunLists::List(TRunKind kind) const
{
    switch (kind) {
    case TRunKind::Rec: return RecRunList;
    case TRunKind::Send: return SendRunList;
    case TRunKind::Auto: return AutoRunList;
    case TRunKind::Arc: return ArcRunList;
    case TRunKind::GD: return GDRunList;
    }
    return RecRunList;
}

bool TRunLists::Holds(TRunKind kind, int id) const
{
    return List(kind).contains(id);
}

bool TRunLists::Busy(TRunKind kind, int id, bool blockMultiTask) const
{
    if (!blockMultiTask)
        return Holds(kind, id);
    if (kind == TRunKind::Rec || kind == TRunKind::Send || kind == TRunKind::Arc)
        return !RecRunList.isEmpty() || !SendRunList.isEmpty() || !ArcRunList.isEmpty();
    return !List(kind).isEmpty();
}

bool TRunLists::TryRegister(TRunKind kind, int id, bool blockMultiTask, QThread* runner)
{
    if (Busy(kind, id, blockMultiTask)) {
        if (jobRefused)
            jobRefused(kind, id, blockMultiTask);
        return false;
    }
    List(kind).append(id);
    if (kind == TRunKind::GD)
        GDThreadList.append({id, runner});
    if (changed)
        changed();
    return true;
}

void TRunLists::SetTransferState(TRunKind kind, int id, const QString& state)
{
    const bool had = TransferStates.contains({kind, id});
    if (state.isEmpty() ? !had : TransferStates.value({kind, id}) == state)
        return;
    if (state.isEmpty())
        TransferStates.remove({kind, id});
    else
        TransferStates.insert({kind, id}, state);
    if (changed)
        changed();
}

QString TRunLists::TransferState(TRunKind kind, int id) const
{
    return TransferStates.value({kind, id});
}

void TRunLists::Unregister(TRunKind kind, int id)
{
    const bool hadState = TransferStates.remove({kind, id}) > 0;
    const bool removed = List(kind).removeAll(id) > 0;
    if (kind == TRunKind::GD)
        GDThreadList.removeIf([id](const TIDPointer& p) { return p.GroupActionId == id; });
    if ((removed || hadState) && changed)
        changed();
    if (removed && jobEnded)
        jobEnded();
}

void TRunLists::AddStatusItem(int exchangeId, const QString& code)
{
    StatusItems.append({exchangeId, code});
}

void TRunLists::RemoveStatusItems(int exchangeId)
{
    StatusItems.removeIf([exchangeId](const TDBItem& item) { return item.ExchangeId == exchangeId; });
}

bool TRunLists::HasStatusItem(int exchangeId, const QString& code) const
{
    for (const TDBItem& item : StatusItems)
        if (item.ExchangeId == exchangeId && item.Code.compare(code, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TRunLists::AnyRunning() const
{
    return !RecRunList.isEmpty() || !SendRunList.isEmpty() || !AutoRunList.isEmpty() || !ArcRunList.isEmpty()
           || !GDRunList.isEmpty();
}
