#pragma once

#include "LineRecorder.h"
#include "core/engine/context/JobContext.h"
#include "core/storage/ProgramSettings.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>

namespace testsupport {

// A job that keeps the lines written to it and the transfer states it would
// show, from any thread, with live settings of its own; onLine may act on a
// line as it is written (to change the world in the middle of a step).
class TRecordingJob final : public TJobContext, public TLineRecorder {
public:
    using TLine = TRecordedLine;

    TRecordingJob() = default;
    explicit TRecordingJob(bool detailedMessages) : detailed(detailedMessages) {}

    void WriteLog(const QString& text, bool isError, const QString& category) override
    {
        Add({text, isError, category});
        if (onLine)
            onLine(text);
    }
    bool Detailed() const override { return detailed; }
    const TProgramSettings& Settings() const override { return settings; }
    void ShowTransferState(const QString& state) override
    {
        QMutexLocker lock(&statesMutex_);
        states_ << state;
    }

    QStringList TransferStates() const
    {
        QMutexLocker lock(&statesMutex_);
        return states_;
    }

    TProgramSettings settings;
    bool detailed = true;
    std::function<void(const QString&)> onLine;

private:
    mutable QMutex statesMutex_;
    QStringList states_;
};

} // namespace testsupport
