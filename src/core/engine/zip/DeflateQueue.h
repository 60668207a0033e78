#pragma once

#include "core/engine/zip/DeflatedFile.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Deflates files on a few worker threads ahead of the one that writes them
// into the archive, in the order they are asked for. Workers keep at most
// window files done and not yet released, so memory and scratch space stay
// bounded whatever the number and size of the files. The destructor stops
// the workers and drops whatever they made.
class TDeflateQueue {
public:
    TDeflateQueue(const QStringList& paths, const QString& scratchFolder, int threads, int window);
    ~TDeflateQueue();
    TDeflateQueue(const TDeflateQueue&) = delete;
    TDeflateQueue& operator=(const TDeflateQueue&) = delete;

    // Waits for file i; one no worker has started yet is deflated right here,
    // so asking out of order never waits for nothing.
    TDeflatedFile& Result(int i);
    // The caller is done with the data of file i; its checksum and sizes stay.
    void Release(int i);

    // The first file asked for that could not be read or deflated; empty
    // when none.
    QString FirstFailure();

    // Worker threads for a machine: a few, leaving cores to the rest.
    static int DefaultThreads();

private:
    enum class TState { Waiting, Running, Done };
    struct TSlot {
        QString path;
        TState state = TState::Waiting;
        bool asked = false;
        bool released = false;
        TDeflatedFile file;
    };

    void Work();
    void Run(TSlot& slot, std::unique_lock<std::mutex>& lock);

    QString scratchFolder_;
    int threadCount_;
    int window_;
    std::vector<std::unique_ptr<TSlot>> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;  // first slot that may still be waiting
    int unreleased_ = 0; // started and not yet released
    size_t done_ = 0;
    std::atomic<bool> cancel_ = false;
    std::vector<std::thread> threads_;
};
