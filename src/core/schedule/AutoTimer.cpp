/*
 * Decides when the dispatcher looks for due jobs. A repeating timer and a single-shot one lead to
 * the same pass, which halts both and afterwards lets the current AutoOff value decide whether the
 * repeating one resumes. A flag held during the pass keeps setting changes and ended jobs from
 * arming a timer in the middle of it.
 */
#include "core/schedule/AutoTimer.h"

#include "core/engine/jobs/RunLists.h"
#include "core/storage/ProgramSettings.h"

#include <exception>

TAutoTimer::TAutoTimer(TSettingsDatabase& db, const TProgramSettings& settings, TJobLauncher& launcher,
                       TRunLists& runLists, TErrorReporter reportError, std::function<void()> archiveListChanged,
                       QObject* parent)
    : QObject(parent),
      settings_(settings),
      runLists_(runLists),
      dispatcher_(db, launcher, std::move(archiveListChanged), &runLists, &settings),
      reportError_(std::move(reportError))
{
    AutoTimer.setInterval(kIntervalMs);
    connect(&AutoTimer, &QTimer::timeout, this, &TAutoTimer::RunPass);
    JobEndTimer.setInterval(kJobEndPassDelayMs);
    JobEndTimer.setSingleShot(true);
    connect(&JobEndTimer, &QTimer::timeout, this, &TAutoTimer::RunPass);
    connect(&settings_, &TProgramSettings::AutoOffChanged, this, &TAutoTimer::FollowAutoOff);
    runLists_.jobEnded = [this] { JobEnded(); };
    FollowAutoOff(settings_.AutoOff());
}

TAutoTimer::~TAutoTimer()
{
    // The callback captures this object, so it must not stay in the run lists after it is gone.
    runLists_.jobEnded = nullptr;
}

void TAutoTimer::RunPass()
{
    AutoTimer.stop();
    JobEndTimer.stop();
    passRunning_ = true;
    try {
        dispatcher_.RunPass();
    } catch (const std::exception& error) {
        reportError_(QStringLiteral("Ошибка при проверке расписания: %1").arg(QString::fromUtf8(error.what())));
    }
    passRunning_ = false;
    // Comes after the flag is cleared; with it still set, the call would stop the timers instead
    // of starting one.
    FollowAutoOff(settings_.AutoOff());
}

void TAutoTimer::FollowAutoOff(bool on)
{
    // An error box shown by a pass runs an event loop of its own; the timer
    // must not fire into the pass from there.
    if (on || passRunning_) {
        AutoTimer.stop();
        JobEndTimer.stop();
    } else if (!AutoTimer.isActive()) {
        AutoTimer.start();
    }
}

void TAutoTimer::JobEnded()
{
    // Without BlockMultiTask every due job started at the last pass already.
    if (settings_.AutoOff() || passRunning_ || !dispatcher_.OneJobAtATime())
        return;
    // A pending pass is not put off: jobs ending at 0 and 300 ms share the pass at 500 ms.
    if (!JobEndTimer.isActive())
        JobEndTimer.start();
}
