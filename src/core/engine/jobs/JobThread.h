#pragma once

#include "core/engine/context/JobContext.h"
#include "core/engine/jobs/JobDirection.h"
#include "core/engine/jobs/JobHost.h"

#include <QString>
#include <QThread>

struct ExchangeSettings;

// Gives the calling job thread the lowest priority the system allows; every
// job and runner calls it first thing in run().
void SetLowestJobPriority();

// The frame every receive and send job runs in. A job is created suspended,
// started by its creator, runs at the lowest priority the system gives a
// thread and deletes itself when it has ended; nobody waits for it except
// through the run lists.
//
// run() is the frame's story: the busy test with the registration, the
// exchange row, the try counter, the entry line and the before-event command;
// then the job's own Work(); on success the success steps (success event
// command, WriteRunStamps(), try counter cleared, balloon, sound, list
// refresh); and, however Work() ended, the closing steps (after-event
// commands, exit line, removal from the run list, the close request).
class TJobThread : public QThread, public TJobContext {
    Q_OBJECT
public:
    ~TJobThread() override;

    // The line "HH:mm:ss[name] - text", shown on the main thread before this
    // returns. Throws THistoryError when a history file could not be written
    // (the line is shown all the same).
    void WriteLog(const QString& text, bool isError = false, const QString& category = QString()) override;
    bool Detailed() const override;
    const TProgramSettings& Settings() const override;
    void ShowTransferState(const QString& state) override;

    int ExchangeId() const { return exchangeId_; }

protected:
    TJobThread(TJobHost& host, TJobDirection direction, int exchangeId, int scheduleEntryId,
               bool closeAfter);

    // The job's own steps. Gives true when the job has succeeded; a failure is
    // an error line and false (or an exception, which the frame reports).
    virtual bool Work(const ExchangeSettings& exchange) = 0;
    // The job's run stamps and bookkeeping of a success, written after the
    // success event command in one transaction with the cleared try counter:
    // database writes only, no history line while the transaction is open.
    virtual void WriteRunStamps(const ExchangeSettings& exchange) = 0;

    TJobHost& Host() { return host_; }
    TSettingsDatabase& Database();

    template <class Call>
    auto OnMainThread(Call&& call)
    {
        return ::OnMainThread(host_.MainThreadObject(), std::forward<Call>(call));
    }

private:
    void run() final;
    void RunRegisteredJob();
    void RunSuccessSteps(const ExchangeSettings& exchange);
    void RunClosingSteps();
    void ReportException(const QString& message);
    QString Label() const;

    TJobHost& host_;
    const TJobDirection direction_;
    const int exchangeId_;
    const int scheduleEntryId_;
    const bool closeAfter_;
    const bool detailed_;

    QString exchangeName_;
    QString exchangeIdText_;
    QString eventList_;
    quint64 startTick_ = 0;
    bool succeeded_ = false;
    QString firstError_;   // the first error line, kept with a failure
    bool exchangeLoaded_ = false;
    // Lines of the closing steps and of a failure report never throw, so that
    // a broken history file cannot keep the job registered.
    bool quietHistoryErrors_ = false;
};
