#include "platform/OpenFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A pidfd, closed when it goes out of scope. Invalid (-1) where the kernel
// has no pidfds; signals then go by process number.
class TPidFd {
public:
    explicit TPidFd(pid_t pid) : pid_(pid), fd_(int(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~TPidFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TPidFd(const TPidFd&) = delete;
    TPidFd& operator=(const TPidFd&) = delete;

    // False when there is no such process (any more).
    bool Usable() const { return fd_ >= 0 || errno_ != ESRCH; }

    bool Signal(int signal) const
    {
        if (fd_ >= 0)
            return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
        return ::kill(pid_, signal) == 0;
    }

    // Waits up to ms for the end of the process; true when it ended.
    bool WaitForEnd(int ms) const
    {
        if (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            int rc;
            do
                rc = ::poll(&p, 1, ms);
            while (rc < 0 && errno == EINTR);
            return rc > 0;
        }
        for (int waited = 0; waited < ms; waited += 50) {
            if (Ended())
                return true;
            ::usleep(50 * 1000);
        }
        return Ended();
    }

private:
    // A zombie has ended although its number is still taken.
    bool Ended() const
    {
        if (::kill(pid_, 0) != 0 && errno == ESRCH)
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close >= 0 && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
    }

    pid_t pid_;
    int fd_;
    int errno_ = errno;
};

// Another instance of this program holds its own files there (the service
// beside a desktop session); ending it would lose its work.
QString CommandName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

bool IsThisProgram(const QString& commandName)
{
    return commandName.toLower().contains(QLatin1String("quorvandel"));
}

// Wine's server holds the files of every Windows program of its prefix, and
// a Windows program's own entry may show none of them: ending either by what
// it holds would end the users of every other infobase in the prefix.
bool IsWineProcess(pid_t pid, const QString& commandName)
{
    const QString executable = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
    return executable.startsWith(QLatin1String("wine")) || commandName.startsWith(QLatin1String("wineserver"))
           || commandName.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

// The files below prefix (a canonical folder with "/" at the end) that the
// process holds open, each once.
QStringList FilesHeldBelow(pid_t pid, const QString& prefix)
{
    static const QString deleted = QStringLiteral(" (deleted)");
    QStringList held;
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds = QDir(fdFolder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        QString target = QFile::symLinkTarget(fdFolder + u'/' + fd);
        if (target.endsWith(deleted))
            target.chop(deleted.size());
        if (target.startsWith(prefix) && !held.contains(target))
            held << target;
    }
    return held;
}

bool EndPinned(const TPidFd& process, int graceMs)
{
    if (!process.Usable() || !process.Signal(SIGTERM))
        return false;
    if (process.WaitForEnd(graceMs))
        return true;
    process.Signal(SIGKILL);
    return process.WaitForEnd(graceMs);
}

constexpr int GraceMs = 2000;

} // namespace

QString FolderPrefix(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || canonical == QLatin1String("/"))
        return {};
    return canonical + u'/';
}

bool EndProcess(pid_t pid, int graceMs)
{
    return EndPinned(TPidFd(pid), graceMs);
}

namespace {

// Calls found(pinned process, holder) for each process holding files below
// folder; the process stays pinned while the call runs.
template <class Found>
void WalkHolders(const QString& folder, Found&& found)
{
    const QString prefix = FolderPrefix(folder);
    if (prefix.isEmpty())
        return;
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists() || !QFileInfo::exists(QStringLiteral("/proc/self/fd")))
        throw TProcessTableError(QStringLiteral("Ошибка! Не удается прочитать список процессов (/proc)."));
    const pid_t self = ::getpid();
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid <= 0 || pid == self)
            continue;
        // Pinned before it is inspected, so that what is ended is what was seen.
        const TPidFd pinned(pid);
        if (!pinned.Usable())
            continue;
        TFileHolder holder;
        holder.Pid = pid;
        holder.Name = CommandName(pid);
        if (IsThisProgram(holder.Name))
            continue;
        holder.Files = FilesHeldBelow(pid, prefix);
        if (holder.Files.isEmpty())
            continue;
        holder.Wine = IsWineProcess(pid, holder.Name);
        found(pinned, holder);
    }
}

} // namespace

QList<TFileHolder> FindFileHolders(const QString& folder)
{
    QList<TFileHolder> holders;
    WalkHolders(folder, [&](const TPidFd&, TFileHolder& holder) { holders << holder; });
    return holders;
}

QList<TFileHolder> CloseOpenHandles(const QString& folder)
{
    QList<TFileHolder> holders;
    WalkHolders(folder, [&](const TPidFd& pinned, TFileHolder& holder) {
        if (holder.Wine)
            return;
        holder.Ended = EndPinned(pinned, GraceMs);
        holders << holder;
    });
    return holders;
}
