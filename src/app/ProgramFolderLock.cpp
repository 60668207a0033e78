#include "app/ProgramFolderLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A channel path is short; anything longer is not what the holder wrote.
constexpr int kMaxContent = 4096;

} // namespace

TProgramFolderLock::TProgramFolderLock(const QString& folder)
    : path_(folder + QStringLiteral("/Quorvandel.lock"))
{
}

TProgramFolderLock::~TProgramFolderLock()
{
    if (fd_ < 0)
        return;
    // Emptied, not removed: removing would let a starting instance lock a
    // new file beside one that a third start still finds under the old name.
    [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
    ::close(fd_);
}

TProgramFolderLock::TResult TProgramFolderLock::Acquire()
{
    const QByteArray path = QFile::encodeName(path_);
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A folder this user may only read still gets its lock when the file is
    // there; only the channel's name cannot be written then.
    if (fd_ < 0 && (errno == EACCES || errno == EROFS))
        fd_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        const bool closedFolder = errno == EACCES
                                  && ::access(QFile::encodeName(path_.section(u'/', 0, -2)).constData(), X_OK) != 0;
        return closedFolder ? TResult::Denied : TResult::Failed;
    }
    int locked;
    do
        locked = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return TResult::Acquired;
    const bool held = errno == EWOULDBLOCK;
    ::close(fd_);
    fd_ = -1;
    return held ? TResult::HeldByOther : TResult::Failed;
}

bool TProgramFolderLock::FolderReadable() const
{
    return ::access(QFile::encodeName(path_.section(u'/', 0, -2)).constData(), R_OK) == 0;
}

bool TProgramFolderLock::HeldByAnInstance() const
{
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int locked;
    do
        locked = ::flock(fd, LOCK_SH | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    const bool held = locked != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void TProgramFolderLock::SetChannelPath(const QString& path)
{
    if (fd_ < 0)
        return;
    const QByteArray text = QFile::encodeName(path) + '\n';
    // A short write leaves a name that no channel answers to: the second
    // start then says that the program runs, which is still true.
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.constData(), size_t(text.size()), 0) != text.size())
        return;
    ::fsync(fd_);
}

QString TProgramFolderLock::HolderChannelPath() const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.read(kMaxContent);
    const qsizetype end = text.indexOf('\n');
    if (end <= 0)
        return {};
    return QFile::decodeName(text.left(end));
}
