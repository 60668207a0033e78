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

private:
    mutable QMutex mutex_;
    QDateTime now_;
    quint64 ticks_ = 1000000;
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
