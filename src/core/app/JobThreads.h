#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <functional>

class QThread;

// The job and runner threads the program has started, each counted from its
// start until its object is gone. A job thread's object goes only after the
// thread has ended for good (its database connection released with it), so
// an empty count means that nothing of the core is in use on another thread
// and the program may end. Callable from any thread.
class TJobThreads : public QObject {
    Q_OBJECT
public:
    explicit TJobThreads(QObject* parent = nullptr);
    ~TJobThreads() override;

    // Creates the thread with make and starts it, unless the program is
    // ending: then nothing is created and false is given. While ending,
    // threads are still started for work the ending waits for anyway: a
    // command promised to a sender (promised), and the jobs of runners that
    // are themselves counted here.
    bool Start(const std::function<QThread*()>& make, bool promised = false);

    // No new work from now on, except as Start says.
    void CloseForNewWork();
    // Not even that: the ending has stopped waiting.
    void CloseForAllWork();
    bool Closed() const;

    // A command told its sender "accepted" is on its way to the main thread;
    // the ending waits for it as for a running job. CommandHandled() when it
    // has started its job (or failed to).
    // False, without counting, when the program is ending already.
    bool PromiseCommand();
    void CommandHandled();

    // Threads counted, and promised commands not handled yet.
    int Busy() const;
    // The start of the earliest thread still counted; invalid when none.
    QDateTime EarliestStart() const;

Q_SIGNALS:
    // Busy() has fallen to 0 (emitted on the thread that made it so).
    void AllEnded();

private:
    void Forget(QObject* thread);

    mutable QMutex mutex_;
    QHash<QObject*, QDateTime> started_;
    int promised_ = 0;
    bool closed_ = false;
    bool closedForAll_ = false;
};
