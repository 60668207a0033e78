/*
 * Tracks live threads and promised commands under one mutex, so that an ending program knows what
 * it still waits for. Start adds a thread, and the destruction of its object takes it out through
 * Forget; PromiseCommand and CommandHandled raise and lower the other count. Forget or
 * CommandHandled emits AllEnded when it leaves both empty.
 */
#include "app/JobThreads.h"

#include "platform/Clock.h"

#include <QThread>
#include <algorithm>

TJobThreads::TJobThreads(QObject* parent) : QObject(parent) {}

TJobThreads::~TJobThreads()
{
    // Threads still counted at the end of a run outlive this object; their
    // end must not reach it.
    QMutexLocker lock(&mutex_);
    for (auto it = started_.cbegin(); it != started_.cend(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
}

bool TJobThreads::Start(const std::function<QThread*()>& make, bool promised)
{
    // Held across make() so that no close can slip in between the checks and the insert; make must
    // not call back into this object, as the mutex is not recursive.
    QMutexLocker lock(&mutex_);
    if (closedForAll_)
        return false;
    if (closed_ && !promised && !started_.contains(QThread::currentThread()))
        return false;
    QThread* thread = make();
    started_.insert(thread, Clock().Now());
    // The object goes after the thread has ended for good: ~QThread waits for that.
    connect(thread, &QObject::destroyed, this, [this](QObject* gone) { Forget(gone); }, Qt::DirectConnection);
    thread->start();
    return true;
}

void TJobThreads::CloseForNewWork()
{
    QMutexLocker lock(&mutex_);
    closed_ = true;
}

void TJobThreads::CloseForAllWork()
{
    QMutexLocker lock(&mutex_);
    closed_ = closedForAll_ = true;
}

bool TJobThreads::Closed() const
{
    QMutexLocker lock(&mutex_);
    return closed_;
}

bool TJobThreads::PromiseCommand()
{
    QMutexLocker lock(&mutex_);
    if (closed_)
        return false;
    ++promised_;
    return true;
}

void TJobThreads::CommandHandled()
{
    QMutexLocker lock(&mutex_);
    // A surplus call stays at 0: a count of -1 would make Busy() give 0 with one thread still
    // running.
    promised_ = std::max(0, promised_ - 1);
    const bool allEnded = promised_ == 0 && started_.isEmpty();
    // Released before the signal, since a directly connected slot may call Busy(), which takes the
    // same mutex.
    lock.unlock();
    if (allEnded)
        Q_EMIT AllEnded();
}

int TJobThreads::Busy() const
{
    QMutexLocker lock(&mutex_);
    return int(started_.size()) + promised_;
}

QDateTime TJobThreads::EarliestStart() const
{
    QMutexLocker lock(&mutex_);
    QDateTime earliest;
    for (const QDateTime& at : started_)
        if (!earliest.isValid() || at < earliest)
            earliest = at;
    return earliest;
}

void TJobThreads::Forget(QObject* thread)
{
    QMutexLocker lock(&mutex_);
    started_.remove(thread);
    const bool allEnded = promised_ == 0 && started_.isEmpty();
    lock.unlock();
    if (allEnded)
        Q_EMIT AllEnded();
}
