#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

struct zip_stat;

// Unpacks small entries deflated under the traditional encryption on a few
// worker threads, each with its own handle on the archive, ahead of the
// thread that writes them out: decrypting and inflating one file then
// overlaps the writing of the one before. Entries are taken in the order
// given; one passed over is dropped once a later one is taken. Workers keep
// at most `window` bytes done and not yet taken. The destructor stops them.
class TInflateQueue {
public:
    // What ReadEncryptedDeflate gives (0, a libzip error code, or -1 for data
    // beyond the entry's stated size), and the data up to the failure.
    struct TResult {
        int status = 0;
        QByteArray data;
    };

    // entries: the libzip states of the entries, in the order they will be
    // asked for. Without a worker thread (the system refused one) Has() is
    // false for every entry.
    TInflateQueue(const QString& archivePath, const QByteArray& password, const std::vector<struct zip_stat>& entries,
                  int threads, qint64 window);
    ~TInflateQueue();
    TInflateQueue(const TInflateQueue&) = delete;
    TInflateQueue& operator=(const TInflateQueue&) = delete;

    // True while the entry's result is still to be taken: not taken, nor
    // passed over.
    bool Has(qint64 index);
    // Waits for the entry at index and hands over its result.
    TResult Take(qint64 index);

private:
    enum class TState { Waiting, Running, Done, Taken };
    struct TSlot {
        TState state = TState::Waiting;
        bool passedOver = false; // taken as soon as a worker is done with it
        TResult result;
    };

    void Work();

    QString path_;
    QByteArray password_;
    std::vector<struct zip_stat> entries_;
    std::vector<TSlot> slots_;
    std::unordered_map<qint64, size_t> byIndex_;
    qint64 window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;      // the next slot for a worker
    size_t passed_ = 0;    // slots before this one are taken
    qint64 pending_ = 0;   // bytes done and not taken
    bool cancel_ = false;
    std::vector<std::thread> threads_;
};
