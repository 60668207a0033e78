/*
 * Runs one job per exchange, one after another, on a lowest-priority thread. The ids are read
 * first, then each pass of the loop has the launcher start a job and waits on the run list that
 * shows it. An exception ends the whole round and is reported under the title of the mode.
 */
#include "core/schedule/AllThread.h"

#include "core/engine/jobs/JobLauncher.h"
#include "core/engine/jobs/Messages.h"
#include "core/storage/Query.h"

#include <QList>
#include <exception>

namespace {

constexpr int NoEntry = -1;

QString TitleOf(int mode)
{
    switch (mode) {
    case 0: return QStringLiteral("Загрузка всех ИБ");
    case 1: return QStringLiteral("Выгрузка всех ИБ");
    default: return QStringLiteral("Загрузка->Выгрузка всех ИБ");
    }
}

QList<int> ReadAllExchangeIds(TSettingsDatabase& db)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT `ID` FROM `Bases` ORDER BY `Name`;"));
    QList<int> ids;
    while (q.Next())
        ids << IntOf(q.Value(0));
    return ids;
}

} // namespace

TAllThread::TAllThread(TJobHost& host, TJobLauncher& launcher, int mode, bool closeAfter)
    : TRunnerThread(host, launcher), mode_(mode), closeAfter_(closeAfter)
{
}

void TAllThread::run()
{
    SetLowestPriority();
    try {
        RunEveryExchange();
    } catch (const std::exception& e) {
        ReportFailure(TitleOf(mode_), QString::fromUtf8(e.what()), QStringLiteral("Ошибка! Обработка всех ИБ прервана."));
    } catch (...) {
        ReportFailure(TitleOf(mode_), QString(), QStringLiteral("Ошибка! Обработка всех ИБ прервана."));
    }
    // Outside the try, so the close request is posted after a failed round too.
    if (closeAfter_)
        Host().PostJobMessage(msg::Close);
}

void TAllThread::RunEveryExchange()
{
    // The ids are collected before the first job starts, so an exchange added during the round is
    // not visited.
    for (const int id : ReadAllExchangeIds(Host().Database()))
        WaitForJob(StartJob(id), id, kJobWaitLimitMs);
}

TRunKind TAllThread::StartJob(int exchangeId)
{
    // The returned kind must match the job launched, as WaitForJob looks for it under that kind.
    // The closing flag passed on is false in each case; otherwise the first job could end the
    // program mid-round.
    switch (mode_) {
    case 0:
        Launcher().StartReceive(exchangeId, NoEntry, false, false);
        return TRunKind::Rec;
    case 1:
        Launcher().StartSend(exchangeId, NoEntry, false, false, false);
        return TRunKind::Send;
    default:
        Launcher().StartReceiveThenSend(exchangeId, NoEntry, false, false, false);
        return TRunKind::Auto;
    }
}
