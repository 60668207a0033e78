#include "core/engine/jobs/JobThread.h"

#include "core/engine/history/History.h"
#include "core/engine/jobs/EventCommands.h"
#include "core/engine/jobs/Messages.h"
#include "core/engine/jobs/RunLists.h"
#include "core/engine/jobs/SuccessBalloon.h"
#include "core/engine/jobs/TryCounter.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"
#include "core/storage/RunOutcome.h"
#include "platform/Clock.h"
#include "platform/SoundPlayer.h"
#include "platform/ThreadEnd.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <exception>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int LowestNice = 19;

TRunKind RunKindOf(TJobDirection direction)
{
    return direction == TJobDirection::Receive ? TRunKind::Rec : TRunKind::Send;
}

QString EntryLine(TJobDirection direction)
{
    return direction == TJobDirection::Receive ? QStringLiteral("Вход в процесс загрузки")
                                               : QStringLiteral("Вход в процесс выгрузки");
}

QString ExitLine(TJobDirection direction)
{
    return direction == TJobDirection::Receive ? QStringLiteral("Выход из процесса загрузки")
                                               : QStringLiteral("Выход из процесса выгрузки");
}

QString DoneText(TJobDirection direction, const QString& name)
{
    return (direction == TJobDirection::Receive ? QStringLiteral("Загрузка ИБ \"") : QStringLiteral("Выгрузка ИБ \""))
           + name + QStringLiteral("\" выполнена!");
}

} // namespace

TJobThread::TJobThread(TJobHost& host, TJobDirection direction, int exchangeId,
                       int scheduleEntryId, bool closeAfter)
    : host_(host), direction_(direction), exchangeId_(exchangeId),
      scheduleEntryId_(scheduleEntryId), closeAfter_(closeAfter),
      detailed_(host.Settings().DetailMes()), exchangeIdText_(QString::number(exchangeId))
{
    // Runners create jobs on their own threads, which have no event loop; the
    // deletion at the end must be handled by the main thread's.
    moveToThread(QCoreApplication::instance()->thread());
    DeleteWhenFinished(this);
}

TJobThread::~TJobThread() = default;

bool TJobThread::Detailed() const
{
    return detailed_;
}

const TProgramSettings& TJobThread::Settings() const
{
    return host_.Settings();
}

TSettingsDatabase& TJobThread::Database()
{
    return host_.Database();
}

QString TJobThread::Label() const
{
    return u'[' + exchangeIdText_ + QStringLiteral("] ") + exchangeName_;
}

void TJobThread::WriteLog(const QString& text, bool isError, const QString& category)
{
    // Before its exchange is read the job is known by the code it was given.
    const QString name = exchangeName_.isEmpty() ? QString::number(exchangeId_) : exchangeName_;
    const QString line = Clock().Now().toString(QStringLiteral("HH:mm:ss")) + u'[' + name + QStringLiteral("] - ") + text;
    const QString label = Label();
    if (isError && firstError_.isEmpty())
        firstError_ = text;
    const QString failure = OnMainThread(
        [&] { return host_.History().ShowJobLine(line, isError, category, label); });
    if (!failure.isEmpty() && !quietHistoryErrors_)
        throw THistoryError(failure);
}

void SetLowestJobPriority()
{
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), LowestNice);
    QThread::currentThread()->setPriority(QThread::IdlePriority);
}

void TJobThread::run()
{
    SetLowestJobPriority();
    const TRunKind kind = RunKindOf(direction_);
    const bool registered = OnMainThread([&] {
        return host_.RunLists().TryRegister(kind, exchangeId_, host_.Settings().BlockMultiTask());
    });
    if (!registered)
        return;
    try {
        RunRegisteredJob();
    } catch (const THistoryError& e) {
        ReportException(e.Message());
    } catch (const std::exception& e) {
        ReportException(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportException(QStringLiteral("Ошибка! Непредвиденная ошибка задания."));
    }
    RunClosingSteps();
}

void TJobThread::RunRegisteredJob()
{
    const std::optional<ExchangeSettings> exchange = LoadExchange(Database(), exchangeId_);
    if (!exchange) {
        // Deleted since the job was asked for: the line names the exchange by its code.
        exchangeName_ = exchangeIdText_;
        WriteLog((direction_ == TJobDirection::Receive ? QStringLiteral("Ошибка! Загрузка не выполнена: обмена с кодом %1 "
                                                                        "нет в базе настроек.")
                                                       : QStringLiteral("Ошибка! Выгрузка не выполнена: обмена с кодом %1 "
                                                                        "нет в базе настроек."))
                     .arg(exchangeId_),
                 true);
        return;
    }
    if (direction_ == TJobDirection::Receive)
        OnMainThread([&] { host_.RunLists().RemoveStatusItems(exchangeId_); });
    startTick_ = Clock().TickCount();
    exchangeLoaded_ = true;
    IncrementTryCounter(Database(), scheduleEntryId_);
    exchangeName_ = exchange->Name;
    exchangeIdText_ = QString::number(exchange->ID);
    eventList_ = direction_ == TJobDirection::Receive ? exchange->RecEvent : exchange->SendEvent;
    WriteLog(EntryLine(direction_));
    RunEventCommand(*this, eventList_, QStringLiteral("BeforeEvent"));
    if (Work(*exchange))
        RunSuccessSteps(*exchange);
}

void TJobThread::RunSuccessSteps(const ExchangeSettings& exchange)
{
    RunEventCommand(*this, eventList_, QStringLiteral("AfterEventSuc"));
    WriteDetail(QStringLiteral("Помечаем последнее время обновления"));
    {
        // The stamps and the cleared counter land together or not at all.
        TTransaction transaction(Database());
        WriteRunStamps(exchange);
        ResetTryCounter(Database(), scheduleEntryId_);
        transaction.Commit();
    }
    // The codes received since the last send have now been served.
    if (direction_ == TJobDirection::Send)
        OnMainThread([&] { host_.RunLists().RemoveStatusItems(exchangeId_); });
    ShowSuccessBalloon(host_, DoneText(direction_, exchangeName_));
    const double minutes = double(Clock().TickCount() - startTick_) / 60000.0;
    if (Settings().SoundAlert() && minutes >= double(Settings().SoundTimeout())) {
        const QString sound = SoundFilePath(Settings().SoundFilename());
        if (QFileInfo(sound).isFile())
            OnMainThread([&] { host_.PlaySoundFile(sound); });
    }
    host_.PostJobMessage(msg::ExchangeListChanged);
    succeeded_ = true;
}

void TJobThread::ReportException(const QString& message)
{
    quietHistoryErrors_ = true;
    WriteLog(message, true);
}

void TJobThread::ShowTransferState(const QString& state)
{
    const TRunKind kind = RunKindOf(direction_);
    OnMainThread([&] { host_.RunLists().SetTransferState(kind, exchangeId_, state); });
}

void TJobThread::RunClosingSteps()
{
    quietHistoryErrors_ = true;
    RunEventCommand(*this, eventList_, QStringLiteral("AfterEvent"));
    if (!succeeded_)
        RunEventCommand(*this, eventList_, QStringLiteral("AfterEventFail"));
    WriteLog(ExitLine(direction_));
    // Only a job that read its exchange has a row to note it in.
    if (exchangeLoaded_)
        RecordRunOutcome(Database(), TRunOf::Exchange, exchangeId_, succeeded_, firstError_);
    const TRunKind kind = RunKindOf(direction_);
    OnMainThread([&] { host_.RunLists().Unregister(kind, exchangeId_); });
    if (closeAfter_)
        host_.PostJobMessage(msg::Close);
}
