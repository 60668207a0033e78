/*
 * Stands in for a job context in tests, keeping log output in memory and answering with settings
 * and a detail switch that the test can change directly.
 */
#pragma once

#include "engine/JobContext.h"
#include "storage/ProgramSettings.h"

#include <QStringList>

// A job context that keeps the lines written to it.
class TRecordingContext : public TJobContext {
public:
    void WriteLog(const QString& text, bool isError = false, const QString& category = QString()) override
    {
        // Errors are marked in the text: "x" logged as an error is kept as "!x".
        lines << (isError ? QStringLiteral("!") : QString()) + text;
        // Grows in step with lines, so the same index belongs to the same call.
        categories << category;
    }
    bool Detailed() const override { return detailed; }
    const TProgramSettings& Settings() const override { return settings; }

    bool detailed = true;
    TProgramSettings settings;
    QStringList lines;
    QStringList categories;
};
