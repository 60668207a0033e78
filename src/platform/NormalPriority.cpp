#include "platform/NormalPriority.h"

#include <QCoreApplication>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct TCall {
    const std::function<void()>& call;
    bool done = false;
};

struct TQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<TCall*> pending;
};

// Never destroyed: the serving thread waits on it until the process ends,
// and a condition variable destroyed under a waiter blocks the exit.
TQueue& Queue()
{
    static TQueue* const queue = new TQueue;
    return *queue;
}

std::atomic<bool> serving{false};

[[noreturn]] void Serve()
{
    TQueue& q = Queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.changed.wait(lock, [&] { return !q.pending.empty(); });
        TCall* next = q.pending.front();
        q.pending.pop_front();
        lock.unlock();
        next->call();
        lock.lock();
        next->done = true;
        q.changed.notify_all();
    }
}

// The application object is made on the main thread, before any job lowers
// a priority; the thread started here copies the main thread's. It waits for
// calls for the life of the process.
void StartServing()
{
    if (serving.exchange(true))
        return;
    Queue();
    std::thread(Serve).detach();
}
Q_COREAPP_STARTUP_FUNCTION(StartServing)

} // namespace

void RunAtNormalPriority(const std::function<void()>& call)
{
    if (!serving) {
        call();
        return;
    }
    TCall request{call};
    TQueue& q = Queue();
    std::unique_lock lock(q.mutex);
    q.pending.push_back(&request);
    q.changed.notify_all();
    q.changed.wait(lock, [&] { return request.done; });
}
