#include "core/archive/ArchiveFileName.h"

#include "core/storage/ArchiveTask.h"
#include "core/storage/OptionList.h"
#include "platform/Clock.h"
#include "platform/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString TwoDigits(int value)
{
    // Two is a minimum width: 5 becomes "05", while 123 milliseconds stay "123" and a year keeps
    // its four digits.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString ArchiveFileStamp(const QDateTime& moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    return TwoDigits(date.year()) + u'-' + TwoDigits(date.month()) + u'-' + TwoDigits(date.day()) + u'_'
           + TwoDigits(time.hour()) + u'-' + TwoDigits(time.minute()) + u'-' + TwoDigits(time.second()) + u'_'
           + TwoDigits(time.msec()) + QStringLiteral(".zip");
}

QString ArchiveFolder(const ArchiveTask& task)
{
    return task.StoreType == u"l" ? StripTrailingBackslash(task.ArcPath) : PrivateTemporaryFolder();
}

QString PrivateTemporaryFolder()
{
    const QString folder =
        StripTrailingBackslash(QDir::tempPath()) + QStringLiteral("/quorvandel-dumps-") + QString::number(geteuid());
    // The result of mkdir is ignored because the folder usually exists from an earlier run; the
    // lstat below decides whether it can be used.
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    // lstat: a link planted under our name in a shared folder is not followed.
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()) {
        if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            ::chmod(path.constData(), 0700);
        return folder;
    }
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer of its own.
    QByteArray fresh = path + "-XXXXXX";
    if (::mkdtemp(fresh.data()))
        return QFile::decodeName(fresh);
    // Nothing can be made there: the unload fails and says so.
    return folder;
}

QString MakeArchiveFileName(const ArchiveTask& task)
{
    const QString folder = ArchiveFolder(task);
    QDir().mkpath(folder);
    return folder + u'/' + ArchiveFileStamp(Clock().Now());
}

QString ArchiveFolderRefusal(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("Ошибка! Папка для архивов \"%1\" не существует и не может быть создана.").arg(folder);
    // Tried for real: access() says yes to root on a read-only file system.
    const QByteArray probe = QFile::encodeName(folder + u'/' + TemporaryFileName(::getpid(), QStringLiteral("probe")));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("Ошибка! В папку для архивов \"%1\" нельзя записать: %2.")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    ::unlink(probe.constData());
    return {};
}

QString PartialDumpPath(const QString& dumpPath)
{
    const QFileInfo dump(dumpPath);
    QString stamp = dump.completeBaseName();
    stamp.remove(QRegularExpression(QStringLiteral("[^0-9a-z]")));
    return dump.path() + u'/' + TemporaryFileName(::getpid(), stamp.isEmpty() ? QStringLiteral("0") : stamp)
        + QStringLiteral(".zip");
}

void RemoveStalePartialDumps(const QList<ArchiveTask>& tasks)
{
    QSet<QString> folders;
    for (const ArchiveTask& task : tasks)
        folders.insert(ArchiveFolder(task));
    for (const QString& folder : std::as_const(folders))
        RemoveStaleTemporaryFiles(folder, false);
}
