#include "platform/CrossThreadCall.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace {

thread_local QThread* waitingThread = nullptr;

// Never destroyed: a thread may still wait on them while the program's exit
// handlers run. Recursive: should Qt free a call at once while posting it,
// the sender, holding the lock, takes it again.
std::recursive_mutex& HandOverLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

std::condition_variable_any& CallEnded()
{
    static auto* ended = new std::condition_variable_any;
    return *ended;
}

// Under HandOverLock.
struct TEnd {
    bool done = false;
};

// Qt's function object for one call. Made and posted under the lock; the
// target's thread takes the lock before it runs the call and again before it
// destroys what the call carried, wherever Qt frees the object: after the
// call, or undelivered when the target is deleted.
class TParcel {
public:
    TParcel(std::function<void()> call, std::shared_ptr<TEnd> end)
        : call_(std::move(call)), end_(std::move(end))
    {
    }
    TParcel(TParcel&& other) noexcept
        : call_(std::move(other.call_)), end_(std::move(other.end_)), live_(std::exchange(other.live_, false))
    {
    }
    TParcel(const TParcel&) = delete;
    TParcel& operator=(const TParcel&) = delete;
    TParcel& operator=(TParcel&&) = delete;

    ~TParcel()
    {
        if (!live_)
            return;
        const std::lock_guard lock(HandOverLock());
        call_ = nullptr;
        if (end_) {
            end_->done = true;
            CallEnded().notify_all();
        }
        end_.reset();
    }

    void operator()()
    {
        { const std::lock_guard lock(HandOverLock()); }
        call_();
    }

private:
    std::function<void()> call_;
    std::shared_ptr<TEnd> end_;   // set when the sender waits
    bool live_ = true;            // false once moved from
};

void Send(QObject* target, std::function<void()> call, std::shared_ptr<TEnd> end)
{
    const std::lock_guard lock(HandOverLock());
    QMetaObject::invokeMethod(target, TParcel(std::move(call), std::move(end)), Qt::QueuedConnection);
}

} // namespace

namespace crossthread {

void Post(QObject* target, std::function<void()> call)
{
    Send(target, std::move(call), nullptr);
}

void Wait(QObject* target, std::function<void()> call)
{
    if (QThread::currentThread() == target->thread()) {
        call();
        return;
    }
    if (target->thread()->isFinished())
        return;
    const auto end = std::make_shared<TEnd>();
    QThread* const caller = QThread::currentThread();
    Send(target,
         [caller, call = std::move(call)] {
             QThread* const outer = std::exchange(waitingThread, caller);
             call();
             waitingThread = outer;
         },
         end);
    std::unique_lock lock(HandOverLock());
    CallEnded().wait(lock, [&end] { return end->done; });
}

QThread* WaitingThread()
{
    return waitingThread;
}

} // namespace crossthread
