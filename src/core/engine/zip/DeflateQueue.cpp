#include "core/engine/zip/DeflateQueue.h"

#include <QThread>

#include <algorithm>
#include <system_error>

TDeflateQueue::TDeflateQueue(const QStringList& paths, const QString& scratchFolder, int threads, int window)
    : scratchFolder_(scratchFolder), threadCount_(qMax(threads, 1)), window_(qMax(window, 1))
{
    for (const QString& path : paths) {
        auto slot = std::make_unique<TSlot>();
        slot->path = path;
        slots_.push_back(std::move(slot));
    }
    const int count = std::min<qsizetype>(threadCount_, paths.size());
    // Without a worker the files are deflated as they are asked for.
    try {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    }
}

TDeflateQueue::~TDeflateQueue()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a worker between its check and its wait cannot miss the
        // wake-up.
        cancel_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

QString TDeflateQueue::FirstFailure()
{
    std::lock_guard lock(mutex_);
    for (const auto& slot : slots_)
        if (slot->asked && slot->state == TState::Done && slot->file.ErrorCode() != 0)
            return slot->path;
    return QString();
}

int TDeflateQueue::DefaultThreads()
{
    return std::clamp(QThread::idealThreadCount() - 1, 1, 4);
}

// Called with the lock held and returns with it held. With 4 threads and 2 files not yet done,
// each file gets 2 helpers; the divisor is at least 1, since this slot is not done.
void TDeflateQueue::Run(TSlot& slot, std::unique_lock<std::mutex>& lock)
{
    slot.state = TState::Running;
    ++unreleased_;
    // The last files take the threads the others no longer need.
    const int helpers = qMax(1, threadCount_ / int(slots_.size() - done_));
    lock.unlock();
    slot.file.Deflate(slot.path, scratchFolder_, cancel_, helpers);
    lock.lock();
    slot.state = TState::Done;
    ++done_;
    // A file released while it was being made is dropped at once.
    if (slot.released)
        slot.file.Drop();
    changed_.notify_all();
}

void TDeflateQueue::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        while (next_ < slots_.size() && slots_[next_]->state != TState::Waiting)
            ++next_;
        if (cancel_ || next_ == slots_.size())
            return;
        // Result does not check the window, so the count may exceed it.
        if (unreleased_ >= window_) {
            changed_.wait(lock);
            continue;
        }
        Run(*slots_[next_], lock);
    }
}

TDeflatedFile& TDeflateQueue::Result(int i)
{
    TSlot& slot = *slots_[size_t(i)];
    std::unique_lock lock(mutex_);
    slot.asked = true;
    if (slot.state == TState::Waiting)
        Run(slot, lock);
    changed_.wait(lock, [&slot] { return slot.state == TState::Done; });
    return slot.file;
}

void TDeflateQueue::Release(int i)
{
    TSlot& slot = *slots_[size_t(i)];
    {
        std::lock_guard lock(mutex_);
        // A waiting slot was never counted in unreleased_, and a second release must not count
        // twice.
        if (slot.released || slot.state == TState::Waiting)
            return;
        slot.released = true;
        --unreleased_;
        if (slot.state == TState::Done)
            slot.file.Drop();
    }
    changed_.notify_all();
}
