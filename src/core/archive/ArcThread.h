#pragma once

#include "core/engine/context/JobContext.h"
#include "core/engine/jobs/JobHost.h"

#include <QString>
#include <QThread>

struct ArchiveTask;

// The archive job: the Configurator unloads the whole infobase of one
// archive task into a time-stamped zip, kept in the task's folder or uploaded
// to its FTP server. Created suspended and started by its creator at once;
// runs at the lowest priority and deletes itself when it has ended. While it
// works, its task id is in ArcRunList.
//
// run() is the story: the busy test with the registration, the task row,
// the entry line and the before-event command, the checks, the parameter
// file, freeing the infobase, the Configurator run and its log, the dump put
// in place, the upload; on success the after-success event command, the
// balloon, LastArc with TryUsed cleared and the list reload; and, however
// the run ended, the closing steps (stop file, after-event commands, exit
// line, removal from ArcRunList).
class TArcThread : public QThread, public TJobContext {
    Q_OBJECT
public:
    TArcThread(TJobHost& host, int taskId);
    ~TArcThread() override;

    // "HH:mm:ss[Арх][name] - text", shown on the main thread before this
    // returns; it reaches the day's and the category's history files, never a
    // per-exchange one. Throws THistoryError when a history file could not be
    // written (the line is shown all the same).
    void WriteLog(const QString& text, bool isError = false, const QString& category = QString()) override;
    bool Detailed() const override;
    const TProgramSettings& Settings() const override;
    void ShowTransferState(const QString& state) override;

private:
    void run() final;
    bool Register();
    void RunRegisteredJob();
    bool MakeArchive(const ArchiveTask& task);
    bool FreeInfobase(const ArchiveTask& task);
    void RunSuccessSteps(const ArchiveTask& task);
    void RunClosingSteps();
    void ReportException(const QString& message);

    template <class Call>
    auto OnMainThread(Call&& call)
    {
        return ::OnMainThread(host_.MainThreadObject(), std::forward<Call>(call));
    }

    TJobHost& host_;
    const int taskId_;
    const bool detailed_;

    QString taskName_;
    QString stopFile_;
    QString eventList_;
    bool succeeded_ = false;
    QString firstError_;   // the first error line, kept with a failure
    // Lines of the closing steps and of a failure report never throw, so that
    // a broken history file cannot keep the task registered.
    bool quietHistoryErrors_ = false;
};
