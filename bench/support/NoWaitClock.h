#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QElapsedTimer>

// The transports' fixed waits are not what a benchmark measures.
class TNoWaitClock final : public TClock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    quint64 TickCount() const override { return static_cast<quint64>(timer_.elapsed()); }
    void Sleep(int) override {}

private:
    QElapsedTimer timer_ = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};
