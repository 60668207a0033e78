#include "platform/CrossThreadCall.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct TEnd {
    bool done = false;
};

struct TLetter {
    QPointer<QObject> target;
    std::function<void()> call;
    std::shared_ptr<TEnd> end;   // set when the sender waits
};

// One lock for every thread's queue and every waited end. It exists before
// any thread does, so taking it orders all that was done before it was
// last given up.
std::mutex& MailLock()
{
    static std::mutex lock;
    return lock;
}

// Under MailLock.
std::condition_variable& MailMoved()
{
    static std::condition_variable moved;
    return moved;
}

QHash<QThread*, std::deque<TLetter>>& Queues()
{
    static QHash<QThread*, std::deque<TLetter>> queues;
    return queues;
}

void MarkEnded(const TLetter& letter)
{
    if (letter.end) {
        letter.end->done = true;
        MailMoved().notify_all();
    }
}

// On the target's thread, once for each letter: the sender queues its letter
// as it posts the event, before it lets the lock go.
void TakeNextLetter()
{
    TLetter letter;
    {
        const std::lock_guard lock(MailLock());
        std::deque<TLetter>& queue = Queues()[QThread::currentThread()];
        letter = std::move(queue.front());
        queue.pop_front();
    }
    if (!letter.target.isNull())
        letter.call();
    const std::lock_guard lock(MailLock());
    MarkEnded(letter);
}

// Qt's events go to the thread's event dispatcher, which lives as long as the
// thread: none is dropped, so each one finds its letter. A thread that has
// just been started makes its dispatcher first thing; one that has ended has
// none and runs nothing more.
QObject* Receiver(QThread* thread)
{
    for (;;) {
        if (QObject* dispatcher = QAbstractEventDispatcher::instance(thread))
            return dispatcher;
        if (thread->isFinished())
            return nullptr;
        QThread::yieldCurrentThread();
    }
}

// False when the target's thread has ended.
bool Send(QObject* target, std::function<void()> call, std::shared_ptr<TEnd> end)
{
    QThread* const thread = target->thread();
    QObject* const receiver = Receiver(thread);
    if (!receiver)
        return false;
    // The event carries nothing of ours. It is posted under the queue's lock:
    // events and letters are in one order, and the event's own function
    // object, freed on the target's thread, is ordered by that lock too.
    const std::lock_guard lock(MailLock());
    QMetaObject::invokeMethod(receiver, [] { TakeNextLetter(); }, Qt::QueuedConnection);
    Queues()[thread].push_back({target, std::move(call), std::move(end)});
    MailMoved().notify_all();
    return true;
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
    const auto end = std::make_shared<TEnd>();
    if (!Send(target, std::move(call), end))
        return;
    std::unique_lock lock(MailLock());
    MailMoved().wait(lock, [&end] { return end->done; });
}

} // namespace crossthread
