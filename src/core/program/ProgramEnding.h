#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class TAppCore;

// The end of a run, step by step. No new job starts; the jobs that run are
// waited for, at most `wait`, so that a Configurator in the middle of a load
// finishes and the jobs' closing steps remove the stop files they made. When
// the wait runs out, or a second stop is asked for, the programs the jobs
// started are stopped (that is said in the history) and the jobs get
// `afterStop` more to write their last lines. Then Finished(): the event loop
// may end, and nothing of the core runs on another thread unless even that
// time ran out (JobsEnded() says which).
class TProgramEnding : public QObject {
    Q_OBJECT
public:
    // The default bounds; the service unit's TimeoutStopSec leaves room for both.
    static constexpr std::chrono::milliseconds kWait = std::chrono::minutes(10);
    static constexpr std::chrono::milliseconds kAfterStop = std::chrono::seconds(30);

    TProgramEnding(TAppCore& core, std::chrono::milliseconds wait = kWait,
                   std::chrono::milliseconds afterStop = kAfterStop, QObject* parent = nullptr);

    // The first stop; later calls are ignored.
    void Begin();
    // A second stop signal, or the wait has run out: begins the ending too
    // when it has not begun yet.
    void StopPrograms();

    bool Begun() const { return begun_; }
    bool IsFinished() const { return finished_; }
    bool JobsEnded() const;

Q_SIGNALS:
    void Finished();

private:
    void Finish();

    TAppCore& core_;
    const std::chrono::milliseconds wait_;
    const std::chrono::milliseconds afterStop_;
    QTimer waitTimer_;
    QTimer afterStopTimer_;
    bool begun_ = false;
    bool stopping_ = false;
    bool finished_ = false;
};
