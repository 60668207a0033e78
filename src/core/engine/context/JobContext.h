#pragma once

#include <QString>

class TProgramSettings;

// What the shared job steps (Configurator run, freeing the infobase, the
// transports, the archive contents) need of the job that runs them. The job
// threads implement it; tests use a recording one.
class TJobContext {
public:
    virtual ~TJobContext() = default;

    // One history line. Returns only when the main thread has shown it, so
    // lines keep the order in which they were written.
    virtual void WriteLog(const QString& text, bool isError = false, const QString& category = QString()) = 0;
    // Copy of the program setting DetailMes taken when the job was created.
    virtual bool Detailed() const = 0;
    // The live program settings, read at the moment of use.
    virtual const TProgramSettings& Settings() const = 0;

    // What the windows show of the transfer running now (empty: none); a
    // job without windows to show it ignores it.
    virtual void ShowTransferState(const QString& state) { Q_UNUSED(state); }

    // A line marked "detail": written only with detailed messages on.
    void WriteDetail(const QString& text, const QString& category = QString())
    {
        if (Detailed())
            WriteLog(text, false, category);
    }
};
