#include "RecordingJobHost.h"

#include "TestSupport.h"
#include "storage/OptionList.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>

TJobTestHost::TJobTestHost(const QString& folder)
    : database(folder + QStringLiteral("/bases.db")), history(settings, folder + QStringLiteral("/Logs"))
{
    database.Open();
    database.Upgrade();
    connect(&history, &THistory::LineShown, this, [this](const QString& line, bool isError) {
        lines << line;
        errorFlags << isError;
    });
}

TRunLists& TJobTestHost::RunLists()
{
    if (QThread::currentThread() != thread())
        touchedOffMainThread = true;
    return lists;
}

void TJobTestHost::ShowBalloon(const QString& text, const QString& title, int timeout, TBalloonKind kind)
{
    if (QThread::currentThread() != thread())
        touchedOffMainThread = true;
    balloons << QStringLiteral("%1|%2|%3|%4").arg(title, text).arg(timeout).arg(int(kind));
}

void TJobTestHost::PlaySoundFile(const QString& path)
{
    if (QThread::currentThread() != thread())
        touchedOffMainThread = true;
    sounds << path;
}

void TJobTestHost::PostJobMessage(int message)
{
    QMutexLocker lock(&messagesMutex_);
    messages_ << message;
}

QList<int> TJobTestHost::Messages()
{
    QMutexLocker lock(&messagesMutex_);
    return messages_;
}

int TJobTestHost::AddExchange(const QString& name, const QString& eventList)
{
    ExchangeSettings s = NewExchangeSettings();
    s.Name = name;
    if (!eventList.isEmpty()) {
        s.RecEvent = eventList;
        s.SendEvent = eventList;
    }
    return InsertExchange(database, s);
}

namespace {
std::atomic<int> stampsWritten{0};
}

TScriptedJob::TScriptedJob(TJobHost& host, TJobDirection direction, int exchangeId,
                           int scheduleEntryId, bool closeAfter, TWork work)
    : TJobThread(host, direction, exchangeId, scheduleEntryId, closeAfter), work_(std::move(work))
{
}

int TScriptedJob::StampsWritten()
{
    return stampsWritten;
}

void TScriptedJob::ResetStamps()
{
    stampsWritten = 0;
}

bool TScriptedJob::Work(const ExchangeSettings& exchange)
{
    return work_ ? work_(*this, exchange) : true;
}

void TScriptedJob::WriteRunStamps(const ExchangeSettings&)
{
    ++stampsWritten;
    WriteExchangeStamp(Database(), ExchangeId(), QStringLiteral("LastDoRead"), TMoment(1.0));
}

bool RunToEnd(const QList<TJobThread*>& jobs)
{
    QList<QPointer<TJobThread>> alive;
    for (TJobThread* job : jobs)
        alive << job;
    for (TJobThread* job : jobs)
        job->start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        for (const QPointer<TJobThread>& job : alive)
            if (job)
                return;
        loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(60000, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
}

QString WriteScript(const QString& path, const QByteArray& body)
{
    testsupport::WriteFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
