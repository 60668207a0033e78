#pragma once

#include "core/storage/ExchangeSettings.h"
#include "core/storage/Moment.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The real program run by a test: a home of the test's own (what
// QUORVANDEL_HOME names) with its Quorvandel.ini and bases.db, a private
// runtime folder for its lock and command channel, and a session of its own.
namespace testsupport {

// Polls done every 20 ms of real time; false when timeoutMs passed first.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Writes home/Quorvandel.ini with a [Main] section of these "Key=Value" lines.
void WriteProgramIni(const QString& home, const QStringList& mainLines);
// An exchange of the infobase folder with the central base "CB" that sends
// through a local folder: the Configurator's infobase/out.zip is handed on
// as share/out.zip; the Configurator gets five seconds.
ExchangeSettings LocalSendExchange(const QString& name, const QString& infobase, const QString& share);
// Adds an exchange to home/bases.db (made when missing) and gives its id.
int AddExchangeToHome(const QString& home, const ExchangeSettings& exchange);
// A run stamp of an exchange in home/bases.db.
TMoment ExchangeStampInHome(const QString& home, int id, const QString& column);

// Makes the runtime folder (XDG_RUNTIME_DIR), readable by its owner only, as
// the program expects; fails the test when it cannot.
void MakeRuntimeFolder(const QString& folder);
// The environment of a headless start: home, runtime folder and session, no display.
QStringList HeadlessEnvironment(const QString& home, const QString& runtimeFolder, const QString& session);
// The command channel of a session's first start.
QString CommandChannelPath(const QString& runtimeFolder, const QString& session);
// True when something takes a connection on the channel now.
bool ChannelAnswers(const QString& channel);
// A second start that hands args to the running first one; fails the test
// unless it ends with exit code 0 within 20 seconds.
void HandOverCommand(const QStringList& args, const QStringList& environment, const QString& workDir);

// A run of the program to its end: its exit code (-1 when it did not end in
// time) and everything it wrote on standard output and error.
struct TProgramRun {
    int exitCode = -1;
    QString output;
};
TProgramRun RunProgram(const QStringList& args, const QStringList& environment, const QString& workDir,
                       int timeoutMs = 30000);

// A shell script standing in for a program (the Configurator, say): body
// after "#!/bin/sh", executable by its owner; gives its path.
QString WriteScript(const QString& path, const QString& body);

class ChildProcess;

// The program running beside a test, watched through what it writes.
class TRunningProgram {
public:
    TRunningProgram();
    ~TRunningProgram();
    bool Start(const QStringList& args, const QStringList& environment, const QString& workDir);
    QString Error() const;
    // Everything it wrote so far.
    QString Output();
    bool Says(const QString& text, int timeoutMs = 20000);
    bool Runs();
    // Only while it has a process id: kill(0) would signal the test's own group.
    void Signal(int signalNumber);
    // 0 once it has ended; for a signal sent from another thread.
    qint64 Pid();
    // The exit code of a normal end; -1 for none in time or a crash.
    int Ends(int timeoutMs = 30000);

private:
    std::unique_ptr<ChildProcess> process_;
};

} // namespace testsupport
