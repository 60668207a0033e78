#pragma once

#include "platform/CrossThreadCall.h"
#include "platform/Notifier.h"
#include "platform/Quitting.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <type_traits>
#include <utility>

class TProgramSettings;
class TSettingsDatabase;
class TRunLists;
class THistory;

// What a job needs of the owner of the shared state (the application core;
// tests use a small one). The run lists, the history, the balloon and the
// sound belong to the main thread: jobs use them only inside OnMainThread.
class TJobHost {
public:
    virtual ~TJobHost() = default;

    // An object living on the main thread; calls for it run there.
    virtual QObject* MainThreadObject() = 0;

    // Main thread only.
    virtual TRunLists& RunLists() = 0;
    virtual THistory& History() = 0;
    virtual void ShowBalloon(const QString& text, const QString& title, int timeout,
                             TBalloonKind kind) = 0;
    virtual void PlaySoundFile(const QString& path) = 0;

    // Any thread.
    virtual const TProgramSettings& Settings() const = 0;
    virtual TSettingsDatabase& Database() = 0;
    // Posts one of the messages of core/engine/jobs/Messages.h; never waits for it.
    virtual void PostJobMessage(int message) = 0;
};

// Runs call on the thread of target and waits for it; runs it at once when the
// caller is already there. The call must not throw: an exception cannot cross
// the event loop. Once the application quits, nothing would answer: the call
// is skipped and a default result given (a job then does not register).
template <class Call>
auto OnMainThread(QObject* target, Call&& call) -> std::invoke_result_t<Call>
{
    using Result = std::invoke_result_t<Call>;
    if (QThread::currentThread() == target->thread())
        return call();
    if (ApplicationQuitting())
        return Result();
    if constexpr (std::is_void_v<Result>) {
        crossthread::Wait(target, [&call] { call(); });
    } else {
        Result result{};
        crossthread::Wait(target, [&] { result = call(); });
        return result;
    }
}
