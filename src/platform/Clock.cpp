/*
 * Hands out time through one atomic pointer that starts at the system clock, so swapping the clock
 * on one thread while another fetches it is no data race.
 */
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>

QDateTime TSystemClock::Now() const
{
    return QDateTime::currentDateTime();
}

quint64 TSystemClock::TickCount() const
{
    // Counts from the first call, which returns about 0, so only differences between two ticks
    // mean anything.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return quint64(started.elapsed());
}

void TSystemClock::Sleep(int ms)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

namespace {
TSystemClock systemClock;
std::atomic<TClock*> currentClock{&systemClock};
} // namespace

TClock& Clock()
{
    return *currentClock.load();
}

void SetClock(TClock* clock)
{
    currentClock.store(clock ? clock : &systemClock);
}
