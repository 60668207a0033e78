#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <functional>

class QThread;

// How a command's jobs ended, as its exit code says it (ExitCode.h).
enum class TCommandOutcome { Done = 0, Failed = 1, Refused = 3 };
// Called on the main thread once every job a command started has ended.
using TCommandEnd = std::function<void(TCommandOutcome outcome)>;

// The job and runner threads the program has started, each counted from its
// start until its object is gone. A job thread's object goes only after the
// thread has ended for good (its database connection released with it), so
// an empty count means that nothing of the core is in use on another thread
// and the program may end. Callable from any thread.
//
// The threads a command of a start started, and those their runners started
// in turn, are that command's: an error line one of them writes makes the
// command failed, and its first job turned away as busy makes it refused.
class TJobThreads : public QObject {
    Q_OBJECT
public:
    explicit TJobThreads(QObject* parent = nullptr);
    ~TJobThreads() override;

    // Creates the thread with make and starts it, unless the program is
    // ending: then nothing is created and false is given. While ending,
    // threads are still started for work the ending waits for anyway: a
    // command promised to a sender (promised), and the jobs of runners that
    // are themselves counted here. The thread belongs to command (see
    // OpenCommand), else to the command of the counted thread that calls.
    bool Start(const std::function<QThread*()>& make, bool promised = false, int command = 0);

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

    // A command whose jobs are about to be started; its number for Start.
    // `text` names it in lines ("/READ 5"). end, when given, hears the
    // outcome once CloseCommand has been called and its threads are gone.
    int OpenCommand(const QString& text, TCommandEnd end);
    void CloseCommand(int command);
    // The command thread belongs to: its text, empty for none.
    QString CommandTextOf(QThread* thread) const;
    // thread wrote an error line.
    void NoteError(QThread* thread);
    // thread's job was turned away as busy. True when it is the first job of
    // its command: the whole command is refused then.
    bool NoteRefused(QThread* thread);

    // Threads counted, and promised commands not handled yet.
    int Busy() const;
    // The start of the earliest thread still counted; invalid when none.
    QDateTime EarliestStart() const;

Q_SIGNALS:
    // Busy() has fallen to 0 (emitted on the thread that made it so).
    void AllEnded();

private:
    struct TThread {
        QDateTime Started;
        int Command = 0;
    };
    struct TCommand {
        QString Text;
        TCommandEnd End;
        int Live = 0;          // its threads still counted
        bool Open = true;      // its handler may still start threads
        bool Started = false;  // a thread of it has been started
        QThread* First = nullptr;
        bool Failed = false;
        bool Refused = false;
    };

    void Forget(QObject* thread);
    // Under the lock: the command's end, when it has come, taken out to be called.
    TCommandEnd TakeEndIfOver(int command, TCommandOutcome* outcome);

    mutable QMutex mutex_;
    QHash<QObject*, TThread> started_;
    QHash<int, TCommand> commands_;
    int lastCommand_ = 0;
    int promised_ = 0;
    bool closed_ = false;
    bool closedForAll_ = false;
};
