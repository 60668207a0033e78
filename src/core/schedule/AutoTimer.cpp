#include "schedule/AutoTimer.h"

#include "schedule/Dispatcher.h"
#include "storage/ProgramSettings.h"

#include <exception>

TAutoTimer::TAutoTimer(TSettingsDatabase& db, const TProgramSettings& settings, TJobLauncher& launcher,
                       TErrorReporter reportError, std::function<void()> archiveListChanged, QObject* parent)
    : QObject(parent),
      db_(db),
      settings_(settings),
      launcher_(launcher),
      reportError_(std::move(reportError)),
      archiveListChanged_(std::move(archiveListChanged))
{
    AutoTimer.setInterval(kIntervalMs);
    connect(&AutoTimer, &QTimer::timeout, this, &TAutoTimer::RunPass);
    connect(&settings_, &TProgramSettings::AutoOffChanged, this, &TAutoTimer::FollowAutoOff);
    FollowAutoOff(settings_.AutoOff());
}

void TAutoTimer::RunPass()
{
    AutoTimer.stop();
    passRunning_ = true;
    try {
        RunDispatcherPass(db_, launcher_, archiveListChanged_);
    } catch (const std::exception& error) {
        reportError_(QStringLiteral("Ошибка при проверке расписания: %1").arg(QString::fromUtf8(error.what())));
    }
    passRunning_ = false;
    FollowAutoOff(settings_.AutoOff());
}

void TAutoTimer::FollowAutoOff(bool on)
{
    // An error box shown by a pass runs an event loop of its own; the timer
    // must not fire into the pass from there.
    if (on || passRunning_)
        AutoTimer.stop();
    else if (!AutoTimer.isActive())
        AutoTimer.start();
}
