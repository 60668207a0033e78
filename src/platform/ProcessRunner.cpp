#include "platform/ProcessRunner.h"

#include "platform/Clock.h"
#include "platform/NormalPriority.h"
#include "platform/Quitting.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int PollMs = 100;
// How long a stopped program gets to end on SIGTERM before it is killed.
constexpr int TerminateGraceMs = 3000;
// The Windows "still active" exit code, given when the program quits while
// a child still runs.
constexpr int StillActive = 259;

// Walks the text as QProcess::splitCommand does (""" is a literal quote) and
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

// The spawn attributes and file actions of a child, released however the
// start ends.
class TSpawnSetup {
public:
    // input: the read end of a pipe that becomes the child's standard input,
    // or -1 for none.
    TSpawnSetup(const QByteArray& folder, int input, const TChildIo& io)
        : output_(OpenOutput(io.OutputFile)), error_(OpenOutput(io.ErrorFile))
    {
        posix_spawn_file_actions_init(&actions_);
        if (input >= 0)
            posix_spawn_file_actions_adddup2(&actions_, input, 0);
        else
            posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        // Nobody reads the child's output unless a file is named for it; a
        // pipe would fill up and stall it. A file that cannot be made costs
        // the output, never the run.
        for (const auto& [fd, target] : {std::pair{output_, 1}, {error_, 2}}) {
            if (fd >= 0)
                posix_spawn_file_actions_adddup2(&actions_, fd, target);
            else
                posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0);
        }
        // The settings database, the sockets of other jobs and every lock
        // stay ours: whatever the child starts (Wine's server among them)
        // would keep them for as long as it lives.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (!folder.isEmpty())
            posix_spawn_file_actions_addchdir_np(&actions_, folder.constData());
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        // A group of its own, so that stopping it also stops what it started
        // (a wrapper script and the program it runs).
        posix_spawnattr_setpgroup(&attributes_, 0);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~TSpawnSetup()
    {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
        for (const int fd : {output_, error_})
            if (fd >= 0)
                ::close(fd);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

private:
    static int OpenOutput(const QString& file)
    {
        if (file.isEmpty())
            return -1;
        return ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    }

    const int output_;
    const int error_;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// The environment in the form execve takes it; the strings live as long as
// the object.
class TEnvironment {
public:
    explicit TEnvironment(const std::optional<QStringList>& variables)
    {
        if (!variables)
            return;
        for (const QString& variable : *variables)
            bytes_.push_back(QFile::encodeName(variable));
        for (QByteArray& variable : bytes_)
            pointers_.push_back(variable.data());
        pointers_.push_back(nullptr);
    }
    char** Pointers() { return pointers_.empty() ? environ : pointers_.data(); }

private:
    std::vector<QByteArray> bytes_;
    std::vector<char*> pointers_;
};

// Starts the child (found on the PATH when the name has no "/"); 0 when it
// cannot be started, also when the folder cannot be entered.
pid_t SpawnChild(const QString& program, const QStringList& arguments, const QString& folder, int input,
                 const TChildIo& io)
{
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const TSpawnSetup setup(QFile::encodeName(folder), input, io);
    TEnvironment environment(io.Environment);
    pid_t pid = 0;
    int result = -1;
    RunAtNormalPriority([&] {
        result = ::posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attributes(), argv.data(),
                                environment.Pointers());
    });
    return result == 0 ? pid : 0;
}

// A started child until it has been reaped. The pidfd, where the kernel has
// them, wakes the wait as soon as the child ends.
class TChild {
public:
    explicit TChild(pid_t pid) : pid_(pid), pidfd_(int(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~TChild()
    {
        if (pidfd_ >= 0)
            ::close(pidfd_);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Waits up to ms for the end; true once the child has ended and is reaped.
    bool WaitForEnd(int ms)
    {
        if (Reaped())
            return true;
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            int ready;
            do
                ready = ::poll(&p, 1, ms);
            while (ready < 0 && errno == EINTR);
            return Reaped();
        }
        for (int waited = 0; waited < ms; waited += 10) {
            ::usleep(10 * 1000);
            if (Reaped())
                return true;
        }
        return false;
    }

    // Terminates the child and everything in its group, then kills what is left.
    void StopTree()
    {
        Signal(SIGTERM);
        if (!WaitForEnd(TerminateGraceMs))
            Signal(SIGKILL);
        // Members of the group that ignored SIGTERM may outlive the leader.
        Signal(SIGKILL);
        while (!WaitForEnd(PollMs)) {
        }
    }

    // A program ended by a signal has failed; never let that read as 0.
    int ExitCode() const
    {
        if (WIFEXITED(status_))
            return WEXITSTATUS(status_);
        if (WIFSIGNALED(status_))
            return 128 + WTERMSIG(status_);
        return -1;
    }

private:
    bool Reaped()
    {
        if (reaped_)
            return true;
        pid_t result;
        do
            result = ::waitpid(pid_, &status_, WNOHANG);
        while (result < 0 && errno == EINTR);
        if (result < 0) {
            // Taken by someone else: its code is lost.
            status_ = W_EXITCODE(255, 0);
            reaped_ = true;
        } else {
            reaped_ = result == pid_;
        }
        return reaped_;
    }

    void Signal(int signal) { ::kill(-pid_, signal); }

    const pid_t pid_;
    const int pidfd_;
    int status_ = 0;
    bool reaped_ = false;
};

// A pipe already holding the whole input and closed for writing, so the
// child reads it and then the end of file; the read end is closed with the
// object. Inputs are small (a password, a command line); one that would not
// fit the pipe's buffer is refused rather than left to block the write.
class TInputPipe {
public:
    explicit TInputPipe(const std::optional<QByteArray>& input)
    {
        if (!input || input->size() > MaxInput)
            return;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        const QByteArray& bytes = *input;
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(ends[1], bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
        ::close(ends[1]);
        if (written == bytes.size())
            read_ = ends[0];
        else
            ::close(ends[0]);
    }
    ~TInputPipe()
    {
        if (read_ >= 0)
            ::close(read_);
    }
    TInputPipe(const TInputPipe&) = delete;
    TInputPipe& operator=(const TInputPipe&) = delete;

    int ReadEnd() const { return read_; }

private:
    // Linux's default pipe buffer.
    static constexpr qsizetype MaxInput = 65536;
    int read_ = -1;
};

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
                        int timeoutMinutes, TShowCommand, const TChildIo& io)
{
    if (program.isEmpty() || StartedProgramsMustStop())
        return -1;
    const TInputPipe input(io.StandardInput);
    if (io.StandardInput && input.ReadEnd() < 0)
        return -1;
    const quint64 started = Clock().TickCount();
    const quint64 limitMs = timeoutMinutes > 0 ? quint64(timeoutMinutes) * 60000 : 0;
    const pid_t pid = SpawnChild(program, arguments, folder, input.ReadEnd(), io);
    if (pid <= 0)
        return -1;
    TChild child(pid);
    for (;;) {
        const bool ended = child.WaitForEnd(PollMs);
        KeepUserInterfaceAlive();
        if (ended)
            return child.ExitCode();
        if (limitMs > 0 && Clock().TickCount() - started > limitMs) {
            child.StopTree();
            return 1;
        }
        if (StartedProgramsMustStop()) {
            child.StopTree();
            return StillActive;
        }
    }
}

pid_t StartBackgroundChild(const QString& program, const QStringList& arguments, int standardInput,
                           const TChildIo& io)
{
    if (program.isEmpty() || StartedProgramsMustStop())
        return 0;
    return SpawnChild(program, arguments, QString(), standardInput, io);
}

bool StartProgram(const QString& program, const QString& parameters)
{
    if (program.isEmpty() || HasUnbalancedQuotes(parameters) || StartedProgramsMustStop())
        return false;
    bool started = false;
    RunAtNormalPriority([&] {
        QProcess process;
        process.setProgram(program);
        process.setArguments(QProcess::splitCommand(parameters));
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        started = process.startDetached();
    });
    return started;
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
