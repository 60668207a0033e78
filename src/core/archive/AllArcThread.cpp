#include "core/archive/AllArcThread.h"

#include "core/engine/jobs/JobLauncher.h"
#include "core/storage/Query.h"

#include <exception>

namespace {

const QString Title = QStringLiteral("Архивация всех ИБ");
const QString Summary = QStringLiteral("Ошибка! Архивация всех ИБ прервана.");

} // namespace

QList<int> ArchiveTaskIdsByName(TSettingsDatabase& db)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT `ID` FROM `arcs` ORDER BY `Name`;"));
    QList<int> ids;
    while (q.Next())
        ids << IntOf(q.Value(0));
    return ids;
}

TAllArcThread::TAllArcThread(TJobHost& host, TJobLauncher& launcher) : TRunnerThread(host, launcher)
{
}

void TAllArcThread::run()
{
    SetLowestPriority();
    try {
        // The list is read once, before the first start: a task added or renamed meanwhile does
        // not change this run.
        for (const int taskId : ArchiveTaskIdsByName(Host().Database())) {
            Launcher().StartArchive(taskId);
            WaitForJob(TRunKind::Arc, taskId, kJobWaitLimitMs, kStartPauseStepMs);
        }
    } catch (const std::exception& e) {
        ReportFailure(Title, QString::fromUtf8(e.what()), Summary);
    } catch (...) {
        ReportFailure(Title, QString(), Summary);
    }
}
