/*
 * Creates the folders leading to a target one level at a time, each relative to an open descriptor
 * of its parent rather than by full path. A parent swapped for a link during the walk therefore
 * cannot redirect the later steps. The descriptor moves down one level per part, while a separate
 * string tracks the path for messages.
 */
#include "core/engine/zip/FolderBeneath.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder descriptor, closed with the object.
class TFolderFd {
public:
    explicit TFolderFd(int fd) : fd_(fd) {}
    ~TFolderFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFolderFd(const TFolderFd&) = delete;
    TFolderFd& operator=(const TFolderFd&) = delete;
    void Reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString MakeFoldersBeneath(const QString& rootPath, const QString& target, bool targetIsFolder)
{
    const QString root = QDir::cleanPath(rootPath);
    // With root /in and target /in/a/b.txt the parts are "a" and "b.txt"; for a file the last one
    // is dropped. The target must lie below root, as the prefix is cut by length without a
    // comparison.
    QStringList parts = QDir::cleanPath(target).mid(root.size() + 1).split(u'/', Qt::SkipEmptyParts);
    if (!targetIsFolder && !parts.isEmpty())
        parts.removeLast();
    // The folder itself is the administrator's choice, links and all.
    QDir().mkpath(root);
    TFolderFd folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return QStringLiteral("не удалось открыть каталог \"%1\": %2").arg(root, SystemError());
    QString reached = root;
    for (const QString& part : parts) {
        const QByteArray name = QFile::encodeName(part);
        reached += u'/' + part;
        // EEXIST says only that the name is taken, perhaps by a file or a link; the openat below
        // decides whether it is a real folder.
        if (::mkdirat(folder.Get(), name.constData(), 0777) != 0 && errno != EEXIST)
            return QStringLiteral("не удалось создать каталог \"%1\": %2").arg(reached, SystemError());
        const int next = ::openat(folder.Get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            struct stat info {};
            // The refusal has already happened; this look at the entry itself only picks the
            // clearer message.
            if (::fstatat(folder.Get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                return QStringLiteral("\"%1\" является символической ссылкой, по ней файлы не извлекаются").arg(reached);
            return QStringLiteral("\"%1\" не является каталогом: %2").arg(reached, SystemError());
        }
        folder.Reset(next);
    }
    return {};
}
