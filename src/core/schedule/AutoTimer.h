#pragma once

#include "app/ErrorReport.h"

#include <QObject>
#include <QTimer>
#include <functional>

class TSettingsDatabase;
class TProgramSettings;
class TJobLauncher;

// The scheduler's timer: every 10 seconds one dispatcher pass, while the
// program setting AutoOff is off. Switching AutoOff on stops it at once and
// switching it off starts it again. Lives on the main thread.
class TAutoTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 10000;

    TAutoTimer(TSettingsDatabase& db, const TProgramSettings& settings, TJobLauncher& launcher,
               TErrorReporter reportError, std::function<void()> archiveListChanged, QObject* parent = nullptr);

    bool IsRunning() const { return AutoTimer.isActive(); }
    int Interval() const { return AutoTimer.interval(); }

    // One pass as the timer runs it: the timer is stopped meanwhile, an error
    // ends the pass and is reported, and the timer goes on afterwards unless
    // AutoOff is on.
    void RunPass();

private:
    void FollowAutoOff(bool on);

    TSettingsDatabase& db_;
    const TProgramSettings& settings_;
    TJobLauncher& launcher_;
    TErrorReporter reportError_;
    std::function<void()> archiveListChanged_;
    bool passRunning_ = false;
    QTimer AutoTimer;
};
