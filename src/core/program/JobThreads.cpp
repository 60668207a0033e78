/*
 * Counts job threads from Start until their objects are destroyed, and follows which command each
 * belongs to. One mutex guards the counts, the command records and the closing flags; signals and
 * command ends are called after it is released, so that they may call back into this object. A
 * command is opened, given to Start for its threads, then closed; its end is called by
 * CloseCommand or by Forget, whichever sees its last condition met. A promise covers the time
 * before a command has started a thread.
 */
#include "core/program/JobThreads.h"

#include "platform/Clock.h"

#include <QThread>
#include <algorithm>

TJobThreads::TJobThreads(QObject* parent) : QObject(parent) {}

TJobThreads::~TJobThreads()
{
    // Threads still counted at the end of a run outlive this object; their
    // end must not reach it.
    QMutexLocker lock(&mutex_);
    for (auto it = started_.cbegin(); it != started_.cend(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
}

bool TJobThreads::Start(const std::function<QThread*()>& make, bool promised, int command)
{
    // The lock is held while make runs, so the thread is counted before another caller can see the
    // state. For the same reason make must not call this object: the mutex is not recursive.
    QMutexLocker lock(&mutex_);
    if (closedForAll_)
        return false;
    const auto caller = started_.constFind(QThread::currentThread());
    const bool fromCountedThread = caller != started_.cend();
    if (closed_ && !promised && !fromCountedThread)
        return false;
    // This is how a runner's jobs inherit its command: the thread that calls is looked up, and its
    // number is taken when none was given.
    if (command == 0 && fromCountedThread)
        command = caller->Command;
    QThread* thread = make();
    started_.insert(thread, {Clock().Now(), command});
    if (const auto it = commands_.find(command); it != commands_.end()) {
        ++it->Live;
        // Remembered for NoteRefused, which treats the first thread differently from later ones.
        if (!it->Started)
            it->First = thread;
        it->Started = true;
    }
    // The object goes after the thread has ended for good: ~QThread waits for that.
    connect(thread, &QObject::destroyed, this, [this](QObject* gone) { Forget(gone); }, Qt::DirectConnection);
    // Started last, when the count and the connection to Forget are in place; a very short job
    // could otherwise end uncounted.
    thread->start();
    return true;
}

void TJobThreads::CloseForNewWork()
{
    QMutexLocker lock(&mutex_);
    closed_ = true;
}

void TJobThreads::CloseForAllWork()
{
    QMutexLocker lock(&mutex_);
    closed_ = closedForAll_ = true;
}

bool TJobThreads::Closed() const
{
    QMutexLocker lock(&mutex_);
    return closed_;
}

bool TJobThreads::PromiseCommand()
{
    QMutexLocker lock(&mutex_);
    // Tested and counted under one lock, so the closing cannot slip in between.
    if (closed_)
        return false;
    ++promised_;
    return true;
}

void TJobThreads::CommandHandled()
{
    QMutexLocker lock(&mutex_);
    promised_ = std::max(0, promised_ - 1);
    const bool allEnded = promised_ == 0 && started_.isEmpty();
    // A directly connected slot may ask Busy(), which takes the same mutex.
    lock.unlock();
    if (allEnded)
        Q_EMIT AllEnded();
}

int TJobThreads::OpenCommand(const QString& text, TCommandEnd end)
{
    QMutexLocker lock(&mutex_);
    // Numbers begin at 1, which leaves 0 to mean "no command"; a lookup of 0 finds nothing.
    const int command = ++lastCommand_;
    commands_.insert(command, TCommand{text, std::move(end)});
    return command;
}

TCommandEnd TJobThreads::TakeEndIfOver(int command, TCommandOutcome* outcome)
{
    const auto it = commands_.find(command);
    // Open keeps the command alive when its first job ends before the handler has started the
    // next. The caller holds the lock.
    if (it == commands_.end() || it->Open || it->Live > 0)
        return {};
    // A command that started nothing (the program ending) did nothing it was asked.
    *outcome = it->Refused || !it->Started ? TCommandOutcome::Refused
               : it->Failed               ? TCommandOutcome::Failed
                                          : TCommandOutcome::Done;
    TCommandEnd end = std::move(it->End);
    // Erased together with taking the end out, so the end is called once at most.
    commands_.erase(it);
    return end;
}

void TJobThreads::CloseCommand(int command)
{
    QMutexLocker lock(&mutex_);
    if (const auto it = commands_.find(command); it != commands_.end())
        it->Open = false;
    TCommandOutcome outcome{};
    const TCommandEnd end = TakeEndIfOver(command, &outcome);
    lock.unlock();
    if (end)
        end(outcome);
}

QString TJobThreads::CommandTextOf(QThread* thread) const
{
    QMutexLocker lock(&mutex_);
    // An unknown thread gives a default TThread with command 0, and that an empty text.
    return commands_.value(started_.value(thread).Command).Text;
}

void TJobThreads::NoteError(QThread* thread)
{
    QMutexLocker lock(&mutex_);
    if (const auto it = commands_.find(started_.value(thread).Command); it != commands_.end())
        it->Failed = true;
}

bool TJobThreads::NoteRefused(QThread* thread)
{
    QMutexLocker lock(&mutex_);
    const auto it = commands_.find(started_.value(thread).Command);
    if (it == commands_.end())
        return false;
    // If the first job runs and the second is turned away, the command is only marked Failed and
    // ends with 1, not 3.
    if (it->First == thread) {
        it->Refused = true;
        return true;
    }
    it->Failed = true;
    return false;
}

int TJobThreads::Busy() const
{
    QMutexLocker lock(&mutex_);
    // Two threads running and one promise not handled yet give 3.
    return int(started_.size()) + promised_;
}

QDateTime TJobThreads::EarliestStart() const
{
    QMutexLocker lock(&mutex_);
    QDateTime earliest;
    for (const TThread& thread : started_)
        if (!earliest.isValid() || thread.Started < earliest)
            earliest = thread.Started;
    return earliest;
}

void TJobThreads::Forget(QObject* thread)
{
    QMutexLocker lock(&mutex_);
    // The object is already being destroyed: its address serves as a key and must not be used as a
    // QThread.
    const int command = started_.take(thread).Command;
    if (const auto it = commands_.find(command); it != commands_.end())
        --it->Live;
    TCommandOutcome outcome{};
    const TCommandEnd end = TakeEndIfOver(command, &outcome);
    const bool allEnded = promised_ == 0 && started_.isEmpty();
    lock.unlock();
    // The command's end goes before AllEnded, so a waiting sender is told its exit code before the
    // ending hears that the work is over.
    if (end)
        end(outcome);
    if (allEnded)
        Q_EMIT AllEnded();
}
