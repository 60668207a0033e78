/*
 * Runs one group action on its own thread: registers on the run list, repeats the condition jobs,
 * runs the action jobs, stamps the end and unregisters. Conditions and actions share the table
 * gd_items and one path, RunItems to RunItem, which starts a job and waits for it. Progress of the
 * conditions is kept in the database: RunItem stamps an item's LastDo, and the next pass selects
 * the items whose stamp is older than the start of the run. A stop travels back as false through
 * these calls, a failure as an exception caught in run().
 */
#include "core/groups/GDThread.h"

#include "core/engine/jobs/JobLauncher.h"
#include "core/engine/jobs/RunLists.h"
#include "core/engine/jobs/SuccessBalloon.h"
#include "core/schedule/Dispatcher.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"
#include "platform/Clock.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace {

constexpr int NoEntry = -1;

// Must agree with the switch in RunItem: the wait has to watch the list of the kind of job that
// was launched.
TRunKind WatchedList(int type)
{
    switch (type) {
    case 0: return TRunKind::Rec;
    case 1: return TRunKind::Send;
    default: return TRunKind::Auto;
    }
}

} // namespace

TMoment ExchangeTime(TSettingsDatabase& db, int exchangeId, const QString& column)
{
    return ReadExchangeStamp(db, exchangeId, column);
}

void StopGroupAction(TRunLists& lists, int groupActionId)
{
    // Gathered before Unregister, because the entries that lead to the runners are gone from the
    // list afterwards.
    QList<TGDThread*> runners;
    for (const TIDPointer& entry : lists.GDThreadList)
        if (entry.GroupActionId == groupActionId)
            if (auto* runner = qobject_cast<TGDThread*>(entry.Runner))
                runners << runner;
    lists.Unregister(TRunKind::GD, groupActionId);
    for (TGDThread* runner : runners)
        runner->Stop();
}

TGDThread::TGDThread(TJobHost& host, TJobLauncher& launcher, int groupActionId)
    : TRunnerThread(host, launcher), groupActionId_(groupActionId)
{
}

void TGDThread::Stop()
{
    // Requested before the database write, so the runner is told to stop even when the write
    // throws.
    RequestStop();
    WriteGroupActionLastDo(Host().Database(), groupActionId_, TMoment::FromDateTime(Clock().Now()));
}

void TGDThread::run()
{
    SetLowestPriority();
    const bool registered = OnMainThread([&] {
        return Host().RunLists().TryRegister(TRunKind::GD, groupActionId_, Host().Settings().BlockMultiTask(), this);
    });
    // Returns without Unregister, as this runner has no entry of its own to take off.
    if (!registered)
        return;
    // An exception must not leave run(), since that would end the whole program. Catching here
    // also lets Unregister follow a success, a stop and a failure alike.
    try {
        if (RunGroupAction())
            ShowSuccessBalloon(Host(), QStringLiteral("Группвое действие \"") + name_ + QStringLiteral("\" выполнено!"));
    } catch (const std::exception& e) {
        ReportFailure(FailureTitle(), QString::fromUtf8(e.what()), FailureSummary());
    } catch (...) {
        ReportFailure(FailureTitle(), QString(), FailureSummary());
    }
    Unregister();
}

bool TGDThread::RunGroupAction()
{
    TSettingsDatabase& db = Host().Database();
    // This moment is also the threshold of the condition phase: an item stamped at or after it
    // counts as done in this run.
    const TMoment start = TMoment::FromDateTime(Clock().Now());
    WriteGroupActionStart(db, groupActionId_, start);
    const GroupAction action = LoadGroupAction(db, groupActionId_).value_or(GroupAction());
    // Until the name is set, FailureTitle() falls back to the group action's number, for instance
    // when loading the row throws.
    name_ = action.name;
    WriteLine(FailureTitle(), QStringLiteral("Запуск группового действия \"%1\"").arg(name_));
    // Periods may be as long as the editor allows (99999999), beyond an int of milliseconds.
    switch (RunConditionPhase(start, qint64(action.Period1) * 1000, quint64(qMax(action.Period2, 0)) * 60000)) {
    case TConditions::Done:
        break;
    case TConditions::TimedOut:
        WriteLine(FailureTitle(), QStringLiteral("Время ожидания условий группового действия \"%1\" истекло, "
                                                 "не все условия выполнены: действия выполняются")
                                      .arg(name_));
        break;
    case TConditions::Stopped:
        return Stopped();
    }

    QList<TItem> actions;
    {
        // The inner block destroys the query before the jobs start, so it is not held through
        // their waits.
        TQuery q(db);
        q.Prepare(QStringLiteral("SELECT * FROM `gd_items` WHERE `gd_id`=:GID AND `ItemType`=:IT"));
        q.Bind(QStringLiteral(":GID"), groupActionId_);
        q.Bind(QStringLiteral(":IT"), true);
        q.Exec();
        actions = ReadItems(q);
    }
    if (!RunItems(actions))
        return Stopped();
    // Reached when the actions have run to the end; after a stop, Stop() has written LastDo
    // itself.
    WriteGroupActionLastDo(db, groupActionId_, TMoment::FromDateTime(Clock().Now()));
    return true;
}

bool TGDThread::Stopped()
{
    WriteLine(FailureTitle(), QStringLiteral("Групповое действие \"%1\" остановлено").arg(name_));
    return false;
}

// The time limit is tested at the start of a pass, so a pass under way is not cut short. With a
// period of 30 s, a limit of 60 s and passes of 5 s, the passes start at 0, 35 and 70 s, and the
// loop ends at 75 s. A limit of 0 runs no pass and gives TimedOut at once.
TGDThread::TConditions TGDThread::RunConditionPhase(const TMoment& start, qint64 period1Ms, quint64 period2Ms)
{
    bool first = true;
    const quint64 phaseStart = Clock().TickCount();
    while (Clock().TickCount() - phaseStart < period2Ms) {
        QList<TItem> pending;
        {
            TQuery q(Host().Database());
            // An item never done may hold no moment at all, or an empty text,
            // which SQLite would sort after every number: both count as day 0,
            // as the moment readers read them.
            q.Prepare(QStringLiteral("SELECT * FROM `gd_items` WHERE `gd_id`=:GID AND `ItemType`=:IT "
                                     "AND (CASE WHEN typeof(`LastDo`) IN ('integer', 'real') THEN `LastDo` "
                                     "ELSE 0 END)<:LD;"));
            q.Bind(QStringLiteral(":GID"), groupActionId_);
            q.Bind(QStringLiteral(":IT"), false);
            q.Bind(QStringLiteral(":LD"), start.ToVariant());
            q.Exec();
            pending = ReadItems(q);
        }
        // Also the way out for a group action that has no conditions, within a limit above 0.
        if (pending.isEmpty())
            return TConditions::Done;
        // Pausing after the query and not at the end of a pass means that finished conditions lead
        // to the actions without one more wait.
        if (!first && !Pause(period1Ms))
            return TConditions::Stopped;
        first = false;
        if (!RunItems(pending))
            return TConditions::Stopped;
    }
    return TConditions::TimedOut;
}

QList<TGDThread::TItem> TGDThread::ReadItems(TQuery& q)
{
    QList<TItem> items;
    while (q.Next())
        items << TItem{IntOf(q.Value(QStringLiteral("id"))), IntOf(q.Value(QStringLiteral("base_id"))),
                       IntOf(q.Value(QStringLiteral("Type"))), BoolOf(q.Value(QStringLiteral("WriteIfRead")))};
    return items;
}

bool TGDThread::RunItems(const QList<TItem>& items)
{
    for (const TItem& item : items)
        if (!RunItem(item))
            return false;
    return true;
}

bool TGDThread::RunItem(const TItem& item)
{
    // Catches a stop that arrived between two items, before another job is launched.
    if (StopRequested())
        return false;
    TSettingsDatabase& db = Host().Database();
    const QString column = LastRunColumn(item.type);
    // Has to be read before the launch: a quick job could move the stamp first, and its success
    // would then look like no change.
    const TMoment before = ExchangeTime(db, item.exchangeId, column);
    switch (item.type) {
    case 0: Launcher().StartReceive(item.exchangeId, NoEntry, false, false); break;
    case 1: Launcher().StartSend(item.exchangeId, NoEntry, false, false, false); break;
    default: Launcher().StartReceiveThenSend(item.exchangeId, NoEntry, item.writeIfRead, false, false); break;
    }
    if (!WaitForJob(WatchedList(item.type), item.exchangeId, kJobWaitLimitMs))
        return false;
    // A stamp that has not moved means no success: the item keeps its old LastDo, so a condition
    // is selected again in the next pass. The result is true either way, since a failed job does
    // not end the run. An exchange that never ran reads as day 0, so its first stamp counts as
    // progress.
    if (ExchangeTime(db, item.exchangeId, column) > before)
        WriteGroupActionItemLastDo(db, item.id, TMoment::FromDateTime(Clock().Now()));
    return true;
}

QString TGDThread::FailureTitle() const
{
    return name_.isEmpty() ? QStringLiteral("Групповое действие %1").arg(groupActionId_) : name_;
}

QString TGDThread::FailureSummary() const
{
    return QStringLiteral("Ошибка! Групповое действие \"%1\" прервано.").arg(name_);
}

// A runner that "Остановить" has taken off the lists leaves them alone: the
// same group action may have been started again meanwhile.
void TGDThread::Unregister()
{
    // The look-up and the removal share one call on the main thread, so no other main-thread
    // change to the lists can come between them.
    OnMainThread([&] {
        TRunLists& lists = Host().RunLists();
        const bool stillListed = std::any_of(lists.GDThreadList.cbegin(), lists.GDThreadList.cend(),
                                             [this](const TIDPointer& entry) { return entry.Runner == this; });
        if (stillListed)
            lists.Unregister(TRunKind::GD, groupActionId_);
    });
}
