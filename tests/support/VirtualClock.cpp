/*
 * Keeps a date and a tick count that move when a test advances or sets them, or when code sleeps
 * on the clock. One mutex guards them and the divisor, so threads can share the clock.
 */
#include "VirtualClock.h"

#include <QThread>

TVirtualClock::TVirtualClock(const QDateTime& start) : now_(start) {}

TVirtualClock::~TVirtualClock() = default;

QDateTime TVirtualClock::Now() const
{
    QMutexLocker lock(&mutex_);
    return now_;
}

quint64 TVirtualClock::TickCount() const
{
    QMutexLocker lock(&mutex_);
    return ticks_;
}

void TVirtualClock::Sleep(int ms)
{
    // Advance takes the mutex itself, so it must be called without holding it.
    Advance(ms);
    int divisor;
    {
        QMutexLocker lock(&mutex_);
        divisor = realTimeDivisor_;
    }
    // With divisor 10, Sleep(200) moves the clock 200 ms but pauses 20000 microseconds, which is
    // 20 ms.
    if (divisor > 0 && ms > 0)
        QThread::usleep(ulong(ms) * 1000 / ulong(divisor));
    else
        // Let other threads run, as a real sleep would.
        QThread::yieldCurrentThread();
}

void TVirtualClock::SetRealTimeShare(int divisor)
{
    QMutexLocker lock(&mutex_);
    realTimeDivisor_ = divisor;
}

void TVirtualClock::Advance(qint64 ms)
{
    QMutexLocker lock(&mutex_);
    if (ms <= 0)
        return;
    now_ = now_.addMSecs(ms);
    ticks_ += quint64(ms);
}

void TVirtualClock::SetNow(const QDateTime& now)
{
    QMutexLocker lock(&mutex_);
    // Ticks do not run back: an earlier date changes now_ alone.
    if (now > now_)
        ticks_ += quint64(now_.msecsTo(now));
    now_ = now;
}
