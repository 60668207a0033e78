/*
 * Stands in for the owner of the jobs' shared state, and lets a test run job threads against it
 * while the main thread's event loop turns. Calls that belong to the main thread note a wrong
 * caller and are then carried out all the same, so a test checks the flag at the end.
 */
#include "RecordingJobHost.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace testsupport {

TRecordingJobHost::TRecordingJobHost(const QString& folder)
    : database(folder + QStringLiteral("/bases.db")), history(settings, folder + QStringLiteral("/Logs"))
{
    database.Open();
    database.Upgrade();
    // With the host as context, a line shown on another thread is queued to the host's thread and
    // recorded only once its event loop runs.
    connect(&history, &THistory::LineShown, this, [this](const QString& line, bool isError) {
        lines.Add({line, isError, QString()});
    });
}

void TRecordingJobHost::NoteThread()
{
    if (QThread::currentThread() != thread())
        touchedOffMainThread = true;
}

TRunLists& TRecordingJobHost::RunLists()
{
    NoteThread();
    return lists;
}

void TRecordingJobHost::ShowBalloon(const QString& text, const QString& title, int timeout, TBalloonKind kind)
{
    NoteThread();
    balloons << TBalloon{text, title, timeout, kind};
}

void TRecordingJobHost::PlaySoundFile(const QString& path)
{
    NoteThread();
    sounds << path;
}

void TRecordingJobHost::PostJobMessage(int message)
{
    // Takes the lock instead of noting the thread, since jobs may post from their own threads.
    QMutexLocker lock(&messagesMutex_);
    messages_ << message;
}

QList<int> TRecordingJobHost::Messages() const
{
    QMutexLocker lock(&messagesMutex_);
    return messages_;
}

int TRecordingJobHost::AddExchange(const QString& name, const QString& baseCode)
{
    ExchangeSettings s = NewExchangeSettings();
    s.Name = name;
    s.BaseCode = baseCode;
    return InsertExchange(database, s);
}

TMoment TRecordingJobHost::Stamp(int exchangeId, const QString& column)
{
    return ReadExchangeStamp(database, exchangeId, column);
}

QString WithoutTimeAndName(const QString& shown)
{
    // Cuts at the first marker, four characters long: "10:00:00[A] - x] - y" gives "x] - y". A
    // line without it comes back unchanged.
    const qsizetype start = shown.indexOf(QStringLiteral("] - "));
    return start < 0 ? shown : shown.mid(start + 4);
}

QStringList WithoutTimeAndName(const QStringList& shown)
{
    QStringList texts;
    for (const QString& line : shown)
        texts << WithoutTimeAndName(line);
    return texts;
}

bool RunToEnd(const QList<QThread*>& threads, int limitMs)
{
    // A thread object may be gone soon after its start, so it is watched through a QPointer, which
    // turns null on deletion. One that does not delete itself keeps the wait going to the limit.
    QList<QPointer<QThread>> alive;
    for (QThread* thread : threads)
        alive << thread;
    for (QThread* thread : threads)
        thread->start();
    return RunEventsUntil(
        [&] { return std::none_of(alive.cbegin(), alive.cend(), [](const QPointer<QThread>& t) { return bool(t); }); },
        limitMs);
}

bool RunEventsUntil(const std::function<bool()>& done, int limitMs, int pollMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The first check comes after one poll interval, so a limit shorter than pollMs can give false
    // without asking done.
    poll.start(pollMs);
    QTimer::singleShot(limitMs, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
}

} // namespace testsupport
