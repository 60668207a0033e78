/*
 * Chains a receive and a send for one exchange, holding an Auto entry in the run lists meanwhile.
 * The inner jobs run on their own, so the chain learns their outcome from the database: it reads
 * an exchange stamp before starting a job and again after waiting for it. A moved stamp counts as
 * success. Failures surface as exceptions, which run() reports before it gives up the entry.
 */
#include "core/schedule/AutoThread.h"

#include "core/engine/jobs/JobLauncher.h"
#include "core/engine/jobs/Messages.h"
#include "core/engine/jobs/TryCounter.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"
#include "platform/Clock.h"

#include <exception>

namespace {

constexpr int NoEntry = -1;
const QString Title = QStringLiteral("Загрузка->Выгрузка");

// Gives an empty string when the exchange has no record.
QString ReadBaseCode(TSettingsDatabase& db, int exchangeId)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT `BaseCode` FROM `bases` WHERE `id`=") + QString::number(exchangeId));
    return q.Next() ? TextOf(q.Value(0)) : QString();
}

} // namespace

TAutoThread::TAutoThread(TJobHost& host, TJobLauncher& launcher, int exchangeId, int scheduleEntryId,
                         bool sendOnlyIfReceived, bool mergedRun, bool closeAfter)
    : TRunnerThread(host, launcher), exchangeId_(exchangeId), scheduleEntryId_(scheduleEntryId),
      sendOnlyIfReceived_(sendOnlyIfReceived), mergedRun_(mergedRun), closeAfter_(closeAfter)
{
}

void TAutoThread::run()
{
    SetLowestPriority();
    // The run lists belong to the main thread, so both registering and unregistering are passed to
    // it.
    const bool registered = OnMainThread([&] {
        return Host().RunLists().TryRegister(TRunKind::Auto, exchangeId_, Host().Settings().BlockMultiTask());
    });
    // A refused run ends here: no try is counted, no close is requested, and the entry held by
    // another run is not removed.
    if (!registered)
        return;
    try {
        RunChain();
    } catch (const std::exception& e) {
        ReportFailure(Title, QString::fromUtf8(e.what()),
                      QStringLiteral("Ошибка! Загрузка->выгрузка ИБ с кодом %1 прервана.").arg(exchangeId_));
    } catch (...) {
        ReportFailure(Title, QString(),
                      QStringLiteral("Ошибка! Загрузка->выгрузка ИБ с кодом %1 прервана.").arg(exchangeId_));
    }
    // Reached after a caught exception as well; an entry left behind would keep showing the
    // exchange as running.
    OnMainThread([&] { Host().RunLists().Unregister(TRunKind::Auto, exchangeId_); });
    if (closeAfter_)
        Host().PostJobMessage(msg::Close);
}

void TAutoThread::RunChain()
{
    // Counted before any work, so a chain that fails or throws has still used up a try.
    IncrementTryCounter(Host().Database(), scheduleEntryId_);
    if (ReceiveStep())
        SendStep();
}

// Receives and tells whether the send is to follow.
bool TAutoThread::ReceiveStep()
{
    TSettingsDatabase& db = Host().Database();
    // Must be read before the start, or a quick receive could move the stamp first and look as if
    // nothing had come.
    const TMoment readBefore = ReadExchangeStamp(db, exchangeId_, QStringLiteral("LastDoRead"));
    Launcher().StartReceive(exchangeId_, NoEntry, mergedRun_, false);
    WaitForJob(TRunKind::Rec, exchangeId_);
    // With several peers the send itself serves only the peers whose archives came.
    if (HasSeveralCodes(ReadBaseCode(db, exchangeId_)) || !sendOnlyIfReceived_)
        return true;
    // Any change counts: with 10:00 before and 10:05 after the send follows, with 10:00 both times
    // it does not.
    return ReadExchangeStamp(db, exchangeId_, QStringLiteral("LastDoRead")) != readBefore;
}

void TAutoThread::SendStep()
{
    TSettingsDatabase& db = Host().Database();
    const TMoment writeBefore = ReadExchangeStamp(db, exchangeId_, QStringLiteral("LastDoWrite"));
    Launcher().StartSend(exchangeId_, NoEntry, sendOnlyIfReceived_, mergedRun_, false);
    WaitForJob(TRunKind::Send, exchangeId_);
    // Only a later stamp counts as a send; otherwise the counter keeps its try and LastDo stays as
    // it was.
    if (ReadExchangeStamp(db, exchangeId_, QStringLiteral("LastDoWrite")) > writeBefore) {
        // Together, as the scheduler's give-up: a stamp without the cleared
        // counter would cut the tries of the next due time short.
        TTransaction transaction(db);
        WriteExchangeStamp(db, exchangeId_, QStringLiteral("LastDo"), TMoment::FromDateTime(Clock().Now()));
        ResetTryCounter(db, scheduleEntryId_);
        transaction.Commit();
    }
}
