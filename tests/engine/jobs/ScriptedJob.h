#pragma once

#include "core/engine/jobs/JobThread.h"

#include <functional>
#include <utility>

// A job whose own steps are given by the test.
class TScriptedJob : public TJobThread {
public:
    using TWork = std::function<bool(TScriptedJob&, const ExchangeSettings&)>;

    TScriptedJob(TJobHost& host, TJobDirection direction, int exchangeId, int scheduleEntryId, bool closeAfter,
                 TWork work);

    template <class Call>
    auto OnMainThreadForTest(Call&& call)
    {
        return OnMainThread(std::forward<Call>(call));
    }

    // Counts the calls of WriteRunStamps in the host-wide counter; each writes
    // the stamp LastDoRead as day 1.
    static int StampsWritten();
    static void ResetStamps();

protected:
    bool Work(const ExchangeSettings& exchange) override;
    void WriteRunStamps(const ExchangeSettings& exchange) override;

private:
    TWork work_;
};
