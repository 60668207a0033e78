/*
 * Gives tests two ways to run out of room: a small tmpfs mount, and a file size limit on the whole
 * process. Both undo their change in the destructor. A failed mount leaves only an error text, so
 * Mounted() has to be checked before Path() is used as the small file system.
 */
#include "SmallFileSystem.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>

namespace testsupport {

SmallFileSystem::SmallFileSystem(qint64 bytes)
{
    if (!mountPoint_.isValid()) {
        error_ = QStringLiteral("no folder for the mount point");
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(mountPoint_.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
        error_ = QStringLiteral("cannot mount a tmpfs of %1 bytes (needs root): %2")
                     .arg(bytes)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem()
{
    // Lazily, so a file a failed test left open cannot keep the mount.
    if (mounted_)
        ::umount2(QFile::encodeName(mountPoint_.path()).constData(), MNT_DETACH);
}

QString SmallFileSystem::Path(const QString& relative) const
{
    return relative.isEmpty() ? mountPoint_.path() : mountPoint_.path() + u'/' + relative;
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Past the limit the kernel sends SIGXFSZ, which by default ends the process; with the signal
    // ignored, the write returns an error instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit moves, so the destructor can raise it again without privileges.
    limit.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}

} // namespace testsupport
