#pragma once

#include <QDateTime>
#include <QtGlobal>

// The one source of time for the whole program. Tests install a virtual clock
// so that waits, time-outs and the scheduler run without real waiting.
class TClock {
public:
    virtual ~TClock() = default;
    // Local wall-clock time.
    virtual QDateTime Now() const = 0;
    // Monotonic milliseconds, like the system tick count.
    virtual quint64 TickCount() const = 0;
    // Blocks the calling thread for ms milliseconds (of this clock's time).
    virtual void Sleep(int ms) = 0;
};

class TSystemClock final : public TClock {
public:
    QDateTime Now() const override;
    quint64 TickCount() const override;
    void Sleep(int ms) override;
};

// The clock in force; the system clock unless a test has set another.
TClock& Clock();
// Installs a clock (nullptr restores the system clock). The caller keeps ownership.
void SetClock(TClock* clock);
