/*
 * Gives tests a job context that collects log lines from whichever thread writes them. WriteLog
 * appends and Lines copies under one mutex, so a test may read while a job is still running. The
 * settings and the detailed flag are outside that lock and should be changed while no other thread
 * uses the job.
 */
#pragma once

#include "engine/JobContext.h"
#include "storage/ProgramSettings.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

// A job that keeps the lines written to it, with live settings of its own.
class TRecordingJob final : public TJobContext {
public:
    struct TLine {
        QString Text;
        bool IsError = false;
        QString Category;
    };

    void WriteLog(const QString& text, bool isError, const QString& category) override
    {
        QMutexLocker lock(&mutex_);
        lines_.append({text, isError, category});
    }
    bool Detailed() const override { return detailed; }
    const TProgramSettings& Settings() const override { return settings; }

    QList<TLine> Lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    QStringList Texts() const
    {
        QStringList texts;
        // Loops over the copy that Lines returns; the mutex is not recursive, so it must not be
        // held here.
        for (const TLine& line : Lines())
            texts << line.Text;
        return texts;
    }
    QStringList ErrorTexts() const
    {
        QStringList texts;
        for (const TLine& line : Lines())
            if (line.IsError)
                texts << line.Text;
        return texts;
    }

    TProgramSettings settings;
    bool detailed = true;

private:
    mutable QMutex mutex_;
    QList<TLine> lines_;
};
