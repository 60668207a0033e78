#pragma once

#include "core/engine/context/JobContext.h"
#include "core/storage/ProgramSettings.h"

#include <cstdio>

// The job a benchmark runs the engine's steps in: the program settings it
// sets up, and error lines on standard error, so that a step that failed
// never passes unseen for a fast one.
class TBenchJob final : public TJobContext {
public:
    void WriteLog(const QString& text, bool isError = false, const QString& = QString()) override
    {
        if (isError)
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
    bool Detailed() const override { return false; }
    const TProgramSettings& Settings() const override { return settings; }

    TProgramSettings settings;
};
