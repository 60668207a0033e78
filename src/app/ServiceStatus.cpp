/*
 * Turns the core's run lists into the status text shown by systemd and reports the service's state
 * changes. Ready starts a timer, and each tick has Update rebuild the text and send it only if it
 * differs from the last one. Stopping silences Update for good, so its own status stays in place.
 */
#include "app/ServiceStatus.h"

#include "core/engine/jobs/RunLists.h"
#include "core/program/TAppCore.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "platform/ServiceNotify.h"

#include <exception>

namespace {

constexpr int kUpdateMs = 1000;

// A record that is not found leaves the switch and ends, like a failed read, in the id text: id 7
// gives "код 7".
QString NameOf(TAppCore& core, TRunKind kind, int id)
{
    try {
        switch (kind) {
        case TRunKind::Arc:
            if (const auto task = LoadArchiveTask(core.Database(), id))
                return task->Name;
            break;
        case TRunKind::GD:
            if (const auto action = LoadGroupAction(core.Database(), id))
                return action->name;
            break;
        // Auto, Rec and Send ids all refer to exchanges.
        default:
            if (const auto exchange = LoadExchange(core.Database(), id))
                return exchange->Name;
            break;
        }
    } catch (const std::exception&) {
        // The database cannot be read now: the id has to do.
    }
    return QStringLiteral("код %1").arg(id);
}

} // namespace

TServiceStatus::TServiceStatus(TAppCore& core, QObject* parent) : QObject(parent), core_(core)
{
    timer_.setInterval(kUpdateMs);
    connect(&timer_, &QTimer::timeout, this, &TServiceStatus::Update);
}

QString TServiceStatus::RunningText(TAppCore& core)
{
    struct TKindName {
        TRunKind Kind;
        const char16_t* Name;
    };
    static const TKindName kinds[] = {{TRunKind::Auto, u"Загрузка->Выгрузка"},
                                      {TRunKind::Rec, u"Загрузка"},
                                      {TRunKind::Send, u"Выгрузка"},
                                      {TRunKind::Arc, u"Архивирование"},
                                      {TRunKind::GD, u"Групповое действие"}};
    QStringList parts;
    for (const TKindName& kind : kinds) {
        QList<int> seen;
        for (const int id : core.RunLists().List(kind.Kind)) {
            // An id listed twice under one kind is named once; under another kind it appears
            // again.
            if (seen.contains(id))
                continue;
            seen << id;
            parts << QString::fromUtf16(kind.Name) + QStringLiteral(": ") + NameOf(core, kind.Kind, id);
        }
    }
    return parts.join(QStringLiteral("; "));
}

void TServiceStatus::Ready()
{
    NotifyServiceManager("READY=1\nSTATUS=Ждёт заданий по расписанию и команд");
    // Empty stands for the waiting text just sent. After a reload this makes the next tick report
    // jobs still running, even if their text is unchanged.
    sent_.clear();
    timer_.start();
}

void TServiceStatus::Reloading()
{
    // The caller must follow with Ready, whose READY=1 tells systemd that the reload is over.
    NotifyServiceManager("RELOADING=1");
}

void TServiceStatus::Stopping()
{
    stopping_ = true;
    NotifyServiceManager("STOPPING=1\nSTATUS=Завершение работы: ждёт окончания выполняемых заданий");
}

void TServiceStatus::Update()
{
    if (stopping_)
        return;
    const QString running = RunningText(core_);
    if (running == sent_)
        return;
    sent_ = running;
    const QString status = running.isEmpty() ? QStringLiteral("Ждёт заданий по расписанию и команд") : running;
    NotifyServiceManager("STATUS=" + status.toUtf8());
}
