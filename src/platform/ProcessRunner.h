#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>
#include <utility>

// How a started program's window is shown; kept for the callers' sake, as
// Linux programs have no show command.
enum TShowCommand { ShowHidden = 0, ShowNormal = 5 };

// Starts program with the parameter text (split into arguments as a shell
// would, QProcess::splitCommand) in folder (empty: the current one), polls
// every 100 ms and gives its exit code; -1 when it cannot be started (also
// when the parameters end inside quotes); 1 when it was killed because more
// than timeoutMinutes passed on the clock (timeoutMinutes <= 0: no limit);
// 259 when the program quits meanwhile or its ending stops the programs it
// started (StartedProgramsMustStop(); no program starts then, -1). A program
// ended by a signal gives 128 + the signal. Stopping terminates, then kills,
// the program and every
// process it started. The program runs at the normal priority, never at the
// lowest one of the job thread that started it. Called on the main thread,
// it keeps the event loop going (but not user input) while it waits.
int RunAndWait(const QString& program, const QString& parameters, const QString& folder,
               int timeoutMinutes, TShowCommand show);

// What a started program reads and writes, and its environment.
struct TChildIo {
    // What the program reads on its standard input (a secret that must not
    // show in the process list); else it reads nothing.
    std::optional<QByteArray> StandardInput;
    // Files its standard output and error go to (created or truncated, mode
    // 0600); empty: nowhere.
    QString OutputFile;
    QString ErrorFile;
    // The whole environment ("NAME=value"); none: this process's own.
    std::optional<QStringList> Environment;
};

// The same with the arguments given one by one, for callers that build them
// from values (names) which must reach the program unchanged. No descriptor
// of this program but those named in io reaches the program.
int RunArgumentsAndWait(const QString& program, const QStringList& arguments, const QString& folder,
                        int timeoutMinutes, TShowCommand show, const TChildIo& io = {});

// Starts program at the normal priority and leaves it running in a process
// group of its own, reading standardInput (a descriptor of the caller's, or
// -1 for nothing); the caller reaps it. Gives its process id, 0 when it
// cannot be started.
pid_t StartBackgroundChild(const QString& program, const QStringList& arguments, int standardInput,
                           const TChildIo& io);

// Starts program with the parameter text, at the normal priority, and leaves
// it running on its own (no zombie is left behind). False when it cannot be
// started.
bool StartProgram(const QString& program, const QString& parameters);

// Splits an event command line into the program and its parameter text.
std::pair<QString, QString> SplitCommand(const QString& command);
