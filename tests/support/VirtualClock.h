#pragma once

#include "platform/Clock.h"

#include <QMutex>
#include <QWaitCondition>

// A clock whose time moves only when told to, or when a thread sleeps on it:
// Sleep(ms) advances the time by ms at once. Thread-safe.
class TVirtualClock final : public TClock {
public:
    explicit TVirtualClock(const QDateTime& start = QDateTime(QDate(2026, 5, 4), QTime(9, 0)));
    ~TVirtualClock() override;

    QDateTime Now() const override;
    quint64 TickCount() const override;
    void Sleep(int ms) override;

    void Advance(qint64 ms);
    void SetNow(const QDateTime& now);

    // Makes every Sleep(ms) also take ms / divisor of real time (0: none).
    // Threads that poll one another through sleeps on this clock would
    // otherwise race through minutes of virtual time in a few real
    // milliseconds while the thread they wait for is not even scheduled.
    void SetRealTimeShare(int divisor);

private:
    mutable QMutex mutex_;
    QDateTime now_;
    quint64 ticks_ = 1000000;
    int realTimeDivisor_ = 0;
};

// Installs a virtual clock for the life of the object.
class TScopedVirtualClock {
public:
    explicit TScopedVirtualClock(const QDateTime& start = QDateTime(QDate(2026, 5, 4), QTime(9, 0)))
        : clock_(start) { SetClock(&clock_); }
    ~TScopedVirtualClock() { SetClock(nullptr); }
    TVirtualClock& operator*() { return clock_; }
    TVirtualClock* operator->() { return &clock_; }

private:
    TVirtualClock clock_;
};
