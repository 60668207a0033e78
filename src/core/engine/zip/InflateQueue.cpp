/*
 * Inflates a list of entries ahead of their consumer, with one slot per entry. Workers claim slots
 * in order through next_, unpack without the lock and store the result; Take waits for a slot,
 * moves its result out and discards the earlier ones. One mutex guards the slots and counters, and
 * one condition variable announces every change to workers and consumer alike.
 */
#include "core/engine/zip/InflateQueue.h"

#include "core/engine/zip/EncryptedDeflateReader.h"

#include <QFile>

#include <zip.h>

#include <system_error>

namespace {
// Raw bytes a worker reads at once: a small entry whole.
constexpr qint64 WorkerChunk = 256 << 10;
} // namespace

TInflateQueue::TInflateQueue(const QString& archivePath, const QByteArray& password,
                             const std::vector<zip_stat_t>& entries, int threads, qint64 window)
    : path_(archivePath), password_(password), entries_(entries), window_(window)
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        slots_.emplace_back();
        byIndex_[qint64(entries_[i].index)] = i;
    }
    // Threads start only after slots_ and byIndex_ are filled, and neither changes size
    // afterwards. That keeps slot references valid and lets byIndex_ be read without the lock. If
    // a thread cannot be started, those already running carry on alone.
    try {
        for (int i = 0; i < threads && i < int(slots_.size()); ++i)
            threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    }
}

TInflateQueue::~TInflateQueue()
{
    {
        // Set under the lock, so that a worker between testing the condition and going to sleep
        // cannot miss it. A worker in the middle of an entry finishes that entry first, and join
        // waits for it.
        std::lock_guard lock(mutex_);
        cancel_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

bool TInflateQueue::Has(qint64 index)
{
    const auto at = byIndex_.find(index);
    if (threads_.empty() || at == byIndex_.end())
        return false;
    std::lock_guard lock(mutex_);
    const TSlot& slot = slots_[at->second];
    return slot.state != TState::Taken && !slot.passedOver;
}

void TInflateQueue::Work()
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path_).constData(), ZIP_RDONLY, &error);
    std::unique_lock lock(mutex_);
    for (;;) {
        // The window is tested before an entry starts; its bytes are counted only once it is done.
        changed_.wait(lock, [this] { return cancel_ || next_ == slots_.size() || pending_ < window_; });
        if (cancel_ || next_ == slots_.size())
            break;
        TSlot& slot = slots_[next_++];
        // Take may have dropped this slot before any worker reached it.
        if (slot.state != TState::Waiting)
            continue;
        slot.state = TState::Running;
        const zip_stat_t& st = entries_[size_t(&slot - slots_.data())];
        lock.unlock();
        TResult result;
        if (!archive) {
            // Without a handle, each entry this worker claims ends with the error of zip_open.
            result.status = error;
        } else {
            // One byte more than stated is kept, so that the reader of the
            // result sees the entry grow beyond its size and refuses it.
            const qint64 cap = qint64(st.size) + 1;
            result.data.reserve(qsizetype(st.size));
            result.status = ReadEncryptedDeflate(archive, st, password_, WorkerChunk,
                                                 [&result, cap](const char* data, qint64 size) {
                                                     result.data.append(data, qMin(size, cap - result.data.size()));
                                                     return result.data.size() < cap;
                                                 });
        }
        lock.lock();
        // The dropped data never enters pending_, so nothing has to be subtracted for it later.
        if (slot.passedOver) {
            slot.state = TState::Taken;
        } else {
            pending_ += result.data.size();
            slot.result = std::move(result);
            slot.state = TState::Done;
        }
        changed_.notify_all();
    }
    lock.unlock();
    if (archive)
        zip_discard(archive);
}

TInflateQueue::TResult TInflateQueue::Take(qint64 index)
{
    const size_t at = byIndex_.at(index);
    std::unique_lock lock(mutex_);
    // What was passed over is not asked for any more.
    for (; passed_ < at; ++passed_) {
        TSlot& over = slots_[passed_];
        if (over.state == TState::Done)
            pending_ -= over.result.data.size();
        if (over.state == TState::Running) {
            over.passedOver = true;
        } else {
            over.result = {};
            over.state = TState::Taken;
        }
    }
    changed_.notify_all();
    TSlot& slot = slots_[at];
    changed_.wait(lock, [&slot] { return slot.state == TState::Done || slot.state == TState::Taken; });
    TResult result = std::move(slot.result);
    if (slot.state == TState::Done)
        pending_ -= result.data.size();
    slot.state = TState::Taken;
    changed_.notify_all();
    return result;
}
