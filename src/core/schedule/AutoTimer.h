#pragma once

#include "core/schedule/Dispatcher.h"
#include "platform/ErrorReport.h"

#include <QObject>
#include <QTimer>
#include <functional>

class TSettingsDatabase;
class TProgramSettings;
class TJobLauncher;
class TRunLists;

// The scheduler's timer: every 10 seconds one dispatcher pass, while the
// program setting AutoOff is off. Switching AutoOff on stops it at once and
// switching it off starts it again. With BlockMultiTask on, a job that leaves
// the run lists brings a pass half a second later, so that the next due job
// starts without waiting for the timer; the half second lets a chained run or
// another runner start its own next job first. Lives on the main thread.
class TAutoTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 10000;
    static constexpr int kJobEndPassDelayMs = 500;

    TAutoTimer(TSettingsDatabase& db, const TProgramSettings& settings, TJobLauncher& launcher, TRunLists& runLists,
               TErrorReporter reportError, std::function<void()> archiveListChanged, QObject* parent = nullptr);
    ~TAutoTimer() override;

    bool IsRunning() const { return AutoTimer.isActive(); }
    int Interval() const { return AutoTimer.interval(); }

    // One pass as the timer runs it: the timer is stopped meanwhile, an error
    // ends the pass and is reported, and the timer goes on afterwards unless
    // AutoOff is on.
    void RunPass();

private:
    void FollowAutoOff(bool on);
    void JobEnded();

    const TProgramSettings& settings_;
    TRunLists& runLists_;
    TDispatcher dispatcher_;
    TErrorReporter reportError_;
    bool passRunning_ = false;
    QTimer AutoTimer;
    QTimer JobEndTimer;
};
