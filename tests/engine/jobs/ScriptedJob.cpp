#include "ScriptedJob.h"

#include "core/storage/ExchangeSettings.h"
#include "core/storage/Moment.h"

#include <atomic>

namespace {
std::atomic<int> stampsWritten{0};
}

TScriptedJob::TScriptedJob(TJobHost& host, TJobDirection direction, int exchangeId, int scheduleEntryId,
                           bool closeAfter, TWork work)
    : TJobThread(host, direction, exchangeId, scheduleEntryId, closeAfter), work_(std::move(work))
{
}

int TScriptedJob::StampsWritten()
{
    return stampsWritten;
}

void TScriptedJob::ResetStamps()
{
    stampsWritten = 0;
}

bool TScriptedJob::Work(const ExchangeSettings& exchange)
{
    return work_ ? work_(*this, exchange) : true;
}

void TScriptedJob::WriteRunStamps(const ExchangeSettings&)
{
    ++stampsWritten;
    WriteExchangeStamp(Database(), ExchangeId(), QStringLiteral("LastDoRead"), TMoment(1.0));
}
