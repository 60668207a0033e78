#include "archive/AllArcThread.h"

#include "engine/History.h"
#include "engine/JobHost.h"
#include "engine/JobLauncher.h"
#include "engine/JobThread.h"
#include "engine/RunLists.h"
#include "platform/Clock.h"
#include "storage/Query.h"

#include <QCoreApplication>
#include <exception>

QList<int> ArchiveTaskIdsByName(TSettingsDatabase& db)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT `ID` FROM `arcs` ORDER BY `Name`;"));
    QList<int> ids;
    while (q.Next())
        ids << IntOf(q.Value(0));
    return ids;
}

TAllArcThread::TAllArcThread(TJobHost& host, TJobLauncher& launcher) : host_(host), launcher_(launcher)
{
    // Created by the main thread or a runner; the deletion at the end must be
    // handled by the main thread's event loop.
    moveToThread(QCoreApplication::instance()->thread());
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TAllArcThread::~TAllArcThread() = default;

void TAllArcThread::run()
{
    SetLowestJobPriority();
    try {
        for (const int taskId : ArchiveTaskIdsByName(host_.Database())) {
            launcher_.StartArchive(taskId);
            WaitForArchiveJob(taskId);
        }
    } catch (const std::exception& e) {
        ReportError(QString::fromUtf8(e.what()));
    }
}

void TAllArcThread::WaitForArchiveJob(int taskId)
{
    for (int waited = 0; waited < kStartPauseMs; waited += kStartPauseStepMs)
        Clock().Sleep(kStartPauseStepMs);
    const quint64 pauseEnd = Clock().TickCount();
    while (ArchiveJobRuns(taskId)) {
        Clock().Sleep(kPollMs);
        if (Clock().TickCount() - pauseEnd > kJobWaitLimitMs)
            return;
    }
}

bool TAllArcThread::ArchiveJobRuns(int taskId)
{
    return OnMainThread(host_.MainThreadObject(), [&] { return host_.RunLists().Holds(TRunKind::Arc, taskId); });
}

// The run has no task of its own: its one possible failure, the task list
// that could not be read, goes to the history as an archive line without a name.
void TAllArcThread::ReportError(const QString& message)
{
    const QString line =
        Clock().Now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("[Арх][] - ") + message;
    OnMainThread(host_.MainThreadObject(), [&] { host_.History().ShowJobLine(line, true, QString(), QString()); });
}
