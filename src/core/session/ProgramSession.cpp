/*
 * Copies the program's run lists into a snapshot that windows can keep and compare, and answers
 * lookups on that snapshot.
 */
#include "core/session/ProgramSession.h"

TRunStates TRunStates::Of(const TRunLists& lists)
{
    TRunStates states;
    states.Rec = lists.RecRunList;
    states.Send = lists.SendRunList;
    states.Auto = lists.AutoRunList;
    states.Arc = lists.ArcRunList;
    states.GD = lists.GDRunList;
    states.TransferStates = lists.TransferStates;
    return states;
}

const QList<int>& TRunStates::List(TRunKind kind) const
{
    switch (kind) {
    case TRunKind::Rec:
        return Rec;
    case TRunKind::Send:
        return Send;
    case TRunKind::Auto:
        return Auto;
    case TRunKind::Arc:
        return Arc;
    // Leaves the switch so that every path ends in a return.
    case TRunKind::GD:
        break;
    }
    return GD;
}

bool TRunStates::AnyRunning() const
{
    // TransferStates is not consulted; only the lists of ids count.
    return !Rec.isEmpty() || !Send.isEmpty() || !Auto.isEmpty() || !Arc.isEmpty() || !GD.isEmpty();
}
