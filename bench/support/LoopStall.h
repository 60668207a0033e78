#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// A probe every 5 ms on the event loop it is started in: any longer gap
// between two of its ticks is time the loop was not free.
class TLoopStallProbe {
public:
    TLoopStallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            if (lastTick_)
                longest_ = std::max(longest_, now - lastTick_ - kIntervalMs);
            lastTick_ = now;
        });
    }
    void Start()
    {
        clock_.start();
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    // The longest stall seen so far, in milliseconds.
    qint64 LongestMs() const { return longest_; }

private:
    static constexpr int kIntervalMs = 5;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastTick_ = 0;
    qint64 longest_ = 0;
};
