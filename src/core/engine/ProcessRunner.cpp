#include "engine/ProcessRunner.h"

#include "platform/Clock.h"
#include "platform/Quitting.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int PollMs = 100;
// How long a stopped program gets to end on SIGTERM before it is killed.
constexpr int TerminateGraceMs = 3000;
// The Windows "still active" exit code, given when the program quits while
// a child still runs.
constexpr int StillActive = 259;

// Walks the text as QProcess::splitCommand does ("""" is a literal quote) and
// says whether it ends inside a quoted part; such a text would silently turn
// into different arguments, so it is not run at all.
bool HasUnbalancedQuotes(const QString& text)
{
    int quoteCount = 0;
    bool inQuote = false;
    for (const QChar c : text) {
        if (c == u'"') {
            if (++quoteCount == 3)
                quoteCount = 0;
            continue;
        }
        if (quoteCount == 1)
            inQuote = !inQuote;
        quoteCount = 0;
    }
    if (quoteCount == 1)
        inQuote = !inQuote;
    return inQuote;
}

void PrepareProcess(QProcess& process, const QString& program, const QStringList& arguments,
                    const QString& folder)
{
    process.setProgram(program);
    process.setArguments(arguments);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    // The child's output is not read by anyone; a pipe would fill up and stall it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] {
        // A group of its own, so that stopping it also stops what it started
        // (a wrapper script and the program it runs).
        ::setpgid(0, 0);
        // Job threads run under the idle policy, which a child would inherit;
        // the programs they start run under the normal one.
        const sched_param normal{};
        ::sched_setscheduler(0, SCHED_OTHER, &normal);
    });
}

void SignalGroup(qint64 pid, int signal)
{
    if (pid > 0)
        ::kill(-pid_t(pid), signal);
}

// Terminates the child and everything in its group, then kills what is left.
void StopProcessTree(QProcess& process)
{
    const qint64 pid = process.processId();
    SignalGroup(pid, SIGTERM);
    if (!process.waitForFinished(TerminateGraceMs))
        SignalGroup(pid, SIGKILL);
    // Members of the group that ignored SIGTERM may outlive the leader.
    SignalGroup(pid, SIGKILL);
    process.waitForFinished(-1);
}

int ExitCodeOf(const QProcess& process)
{
    // A program ended by a signal has failed; never let that read as 0.
    if (process.exitStatus() == QProcess::CrashExit)
        return 128 + process.exitCode();
    return process.exitCode();
}

// The window of a caller on the main thread keeps painting and its timers
// keep running; user input waits, so that nothing re-enters the caller.
void KeepUserInterfaceAlive()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

int RunAndWait(const QString& program, const QString& parameters, const QString& folder,
               int timeoutMinutes, TShowCommand show)
{
    if (HasUnbalancedQuotes(parameters))
        return -1;
    return RunArgumentsAndWait(program, QProcess::splitCommand(parameters), folder, timeoutMinutes,
                               show);
}

int RunArgumentsAndWait(const QString& program, const QStringList& arguments, const QString& folder,
                        int timeoutMinutes, TShowCommand)
{
    if (program.isEmpty())
        return -1;
    QProcess process;
    PrepareProcess(process, program, arguments, folder);
    const quint64 started = Clock().TickCount();
    const quint64 limitMs = timeoutMinutes > 0 ? quint64(timeoutMinutes) * 60000 : 0;
    process.start();
    if (!process.waitForStarted())
        return -1;
    for (;;) {
        process.waitForFinished(PollMs);
        KeepUserInterfaceAlive();
        if (process.state() == QProcess::NotRunning)
            return ExitCodeOf(process);
        if (limitMs > 0 && Clock().TickCount() - started > limitMs) {
            StopProcessTree(process);
            return 1;
        }
        if (ApplicationQuitting()) {
            StopProcessTree(process);
            return StillActive;
        }
    }
}

namespace {

// A detached start takes no child modifier, so the calling thread itself
// leaves the idle policy while it starts the program.
class TNormalPolicyWhileStarting {
public:
    TNormalPolicyWhileStarting() : policy_(::sched_getscheduler(0))
    {
        if (policy_ == SCHED_IDLE) {
            const sched_param normal{};
            ::sched_setscheduler(0, SCHED_OTHER, &normal);
        }
    }
    ~TNormalPolicyWhileStarting()
    {
        if (policy_ == SCHED_IDLE) {
            const sched_param idle{};
            ::sched_setscheduler(0, SCHED_IDLE, &idle);
        }
    }
    TNormalPolicyWhileStarting(const TNormalPolicyWhileStarting&) = delete;
    TNormalPolicyWhileStarting& operator=(const TNormalPolicyWhileStarting&) = delete;

private:
    int policy_;
};

} // namespace

bool StartProgram(const QString& program, const QString& parameters)
{
    if (program.isEmpty() || HasUnbalancedQuotes(parameters))
        return false;
    QProcess process;
    PrepareProcess(process, program, QProcess::splitCommand(parameters), QString());
    const TNormalPolicyWhileStarting normalPolicy;
    return process.startDetached();
}

std::pair<QString, QString> SplitCommand(const QString& command)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QString unquoted = command;
    unquoted.replace(u'"', u'\n');
    QString program = command;
    for (const QString& line : unquoted.split(lineBreak)) {
        if (!line.trimmed().isEmpty()) {
            program = line;
            break;
        }
    }
    QString parameters = command;
    const qsizetype at = parameters.indexOf(program);
    if (at >= 0)
        parameters.remove(at, program.size());
    const qsizetype quotes = parameters.indexOf(QStringLiteral("\"\""));
    if (quotes >= 0)
        parameters.remove(quotes, 2);
    return {program, parameters};
}
