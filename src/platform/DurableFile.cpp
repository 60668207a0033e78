/*
 * Writes a file under a temporary name in the target's folder and renames it over the target once
 * its size has been checked, so the target name shows either the old content or the whole new one.
 * The calls go Open, Write and Seek, then Complete and PutInPlace, or Commit for both; Discard,
 * which the destructor also runs, removes a temporary file that was not renamed. A failed write or
 * seek sticks: later ones return false and Complete throws the file away. A separate sweep removes
 * temporary files left behind, judging by the machine and process in the name, the age and a file
 * lock.
 */
#include "platform/DurableFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Four characters that tell this machine from others writing into a shared folder.
QString MachineTag()
{
    static const QString tag = [] {
        QByteArray id = QSysInfo::machineUniqueId();
        if (id.isEmpty())
            id = QSysInfo::machineHostName().toUtf8();
        const QByteArray digest = QCryptographicHash::hash(id, QCryptographicHash::Sha1);
        // Three digest bytes give a number up to 16777215; the remainder by 36^4 = 1679616 fits
        // four base-36 digits. A remainder of 35 is padded to "000z", because the sweep's pattern
        // expects exactly four characters here.
        const quint32 value = (quint32(uchar(digest[0])) << 16) | (quint32(uchar(digest[1])) << 8) | uchar(digest[2]);
        return QString::number(value % (36 * 36 * 36 * 36), 36).rightJustified(4, u'0');
    }();
    return tag;
}

// Makes the rename itself survive a power cut. The file is already on the
// disk, so a failure here changes nothing that can be reported.
void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool ProcessAlive(qint64 pid)
{
    // To kill, zero and negative numbers mean process groups, and a number too big for pid_t would
    // be cut down to some other process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, but
    // belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

TDurableFile::TDurableFile(const QString& target) : target_(target) {}

TDurableFile::~TDurableFile()
{
    Discard();
}

bool TDurableFile::Open(TFolders folders)
{
    error_.clear();
    const QFileInfo info(target_);
    if (HasControlCharacter(info.fileName())) {
        error_ = QStringLiteral("Имя файла \"%1\" содержит управляющие символы, файл не создан").arg(target_);
        return false;
    }
    const QString folder = info.absolutePath();
    if (folders == TFolders::Create && !QDir().mkpath(folder)) {
        error_ = QStringLiteral("Не удалось создать каталог \"%1\"").arg(folder);
        return false;
    }
    // O_EXCL never opens a file that exists, so a taken name gives EEXIST and another random one
    // is tried, 16 times at most. Any other error ends the attempt at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = folder + u'/'
                                  + TemporaryFileName(::getpid(), QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 36));
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error_ = QStringLiteral("Не удалось создать файл рядом с \"%1\": %2").arg(target_, SystemError(errno));
            return false;
        }
        // Tells RemoveStaleTemporaryFiles of another process that the file is written now.
        ::flock(fd, LOCK_EX | LOCK_NB);
        // A replaced file keeps its permissions (a settings file its owner made private stays so).
        struct stat existing {};
        if (::stat(QFile::encodeName(target_).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::fchmod(fd, existing.st_mode & 07777);
        // Set before file_ is opened, so that Fail can remove the new file when that open does not
        // succeed.
        temporary_ = candidate;
        file_.setFileName(candidate);
        // DontCloseHandle leaves the descriptor to this class: closing file_ does not close it, so
        // each path here calls ::close itself, and Complete can see the error that call returns.
        if (!file_.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
            ::close(fd);
            return Fail(QStringLiteral("Не удалось создать файл рядом с \"%1\"").arg(target_), EBADF);
        }
        return true;
    }
    error_ = QStringLiteral("Не удалось создать файл рядом с \"%1\": %2").arg(target_, SystemError(EEXIST));
    return false;
}

bool TDurableFile::Write(const char* data, qint64 size)
{
    if (!file_.isOpen() || writeFailed_)
        return false;
    const int fd = file_.handle();
    // The system may take fewer bytes than offered: of 10 bytes with 4 taken, the next round
    // offers 6 from data + 4.
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing without an error is a full disk too.
            writeFailed_ = true;
            error_ = QStringLiteral("Не удалось записать файл \"%1\": %2").arg(target_, SystemError(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += n;
        position_ += n;
        // The furthest end reached, not the sum of bytes: after 100 bytes, Seek(0) and 8 more,
        // position_ is 8 and written_ stays 100, which is the size Complete expects on the disk.
        written_ = std::max(written_, position_);
    }
    return true;
}

bool TDurableFile::Seek(qint64 offset)
{
    if (!file_.isOpen() || writeFailed_)
        return false;
    // Moving the position alone does not grow the file, so written_ is left as it is until the
    // next Write.
    if (offset < 0 || ::lseek(file_.handle(), off_t(offset), SEEK_SET) < 0) {
        writeFailed_ = true;
        error_ = QStringLiteral("Не удалось записать файл \"%1\": %2").arg(target_, SystemError(offset < 0 ? EINVAL : errno));
        return false;
    }
    position_ = offset;
    return true;
}

// Takes the error number as an argument because the calls in Discard may change errno. Returns
// false so that callers can return its result directly.
bool TDurableFile::Fail(const QString& what, int error)
{
    error_ = what + QStringLiteral(": ") + SystemError(error);
    Discard();
    return false;
}

bool TDurableFile::Complete(bool sync, std::optional<qint64> expectedSize)
{
    const QString what = QStringLiteral("Не удалось записать файл \"%1\"").arg(target_);
    if (!file_.isOpen()) {
        if (error_.isEmpty())
            error_ = what;
        return false;
    }
    if (writeFailed_) {
        // error_ already holds the reason from the write or seek that failed.
        Discard();
        return false;
    }
    const int fd = file_.handle();
    const qint64 written = written_;
    // Delayed allocation reports a full disk only here.
    if (sync && ::fsync(fd) != 0)
        return Fail(what, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Fail(what, errno);
    if (qint64(info.st_size) != written) {
        error_ = what + QStringLiteral(": на диске %1 байт из %2").arg(qint64(info.st_size)).arg(written);
        Discard();
        return false;
    }
    if (expectedSize && written != *expectedSize) {
        error_ = what + QStringLiteral(": записано %1 байт вместо %2").arg(written).arg(*expectedSize);
        Discard();
        return false;
    }
    // Set after the last write, which would otherwise move the time again. UTIME_OMIT leaves the
    // access time alone; 1500 ms becomes 1 s and 500000000 ns.
    if (modified_.isValid()) {
        const qint64 ms = modified_.toMSecsSinceEpoch();
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
        ::futimens(fd, times);
    }
    // file_ goes first: should ::close fail, Discard then finds file_ closed and does not close
    // the same descriptor number twice.
    file_.close();
    if (::close(fd) != 0)
        return Fail(what, errno);
    completed_ = true;
    return true;
}

bool TDurableFile::PutInPlace(bool syncFolder)
{
    if (!completed_ || temporary_.isEmpty()) {
        if (error_.isEmpty())
            error_ = QStringLiteral("Не удалось записать файл \"%1\"").arg(target_);
        return false;
    }
    // Both names are in one folder, so the rename replaces the target in a single step.
    if (::rename(QFile::encodeName(temporary_).constData(), QFile::encodeName(target_).constData()) != 0)
        return Fail(QStringLiteral("Не удалось записать файл \"%1\"").arg(target_), errno);
    // Discard now has nothing to unlink, and a second PutInPlace returns false.
    temporary_.clear();
    if (syncFolder)
        SyncFolder(QFileInfo(target_).absolutePath());
    return true;
}

bool TDurableFile::Commit(std::optional<qint64> expectedSize)
{
    return Complete(true, expectedSize) && PutInPlace();
}

void TDurableFile::Discard()
{
    if (file_.isOpen()) {
        const int fd = file_.handle();
        // Closing the descriptor also gives up the lock taken in Open. error_ is kept for the
        // caller.
        file_.close();
        ::close(fd);
    }
    if (!temporary_.isEmpty()) {
        ::unlink(QFile::encodeName(temporary_).constData());
        temporary_.clear();
    }
    completed_ = false;
}

bool FlushFileSystemOf(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Flushes the whole file system that holds path, so one call can cover many files completed
    // without sync.
    const bool flushed = ::syncfs(fd) == 0;
    // Saved because close may overwrite the errno the caller reads after a false result.
    const int error = errno;
    ::close(fd);
    errno = error;
    return flushed;
}

bool HasControlCharacter(const QString& name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

QString TemporaryFileName(qint64 pid, const QString& unique)
{
    // The pid follows the tag of fixed width, so the sweep can split them: tag "000z", pid 1000
    // ("rs") and unique "k3" give ".qv000zrs.k3.part". Change this shape only together with the
    // pattern in RemoveStaleTemporaryFiles.
    return QStringLiteral(".qv") + MachineTag() + QString::number(pid, 36) + u'.' + unique + QStringLiteral(".part");
}

int RemoveStaleTemporaryFiles(const QString& folder, bool subfolders)
{
    // With ".zip" behind: a dump the Configurator writes (PartialDumpPath).
    static const QRegularExpression own(QStringLiteral("^\\.qv([0-9a-z]{4})([0-9a-z]+)\\.[0-9a-z]+\\.part(\\.zip)?$"));
    // What versions before this one named their staging files.
    static const QRegularExpression earlier(QStringLiteral("^\\..+\\.[0-9a-z]{1,7}\\.part$"));
    // Another machine's process cannot be asked whether it lives: its files
    // go only when nobody has touched them for a day.
    constexpr qint64 ForeignAgeSeconds = 24 * 3600;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    int removed = 0;
    QDirIterator it(folder, {QStringLiteral(".*.part"), QStringLiteral(".qv*.part.zip")}, QDir::Files | QDir::Hidden | QDir::System,
                    subfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        const QByteArray encoded = QFile::encodeName(path);
        struct stat info {};
        // lstat looks at the link itself, so a symbolic link is passed over whatever it points to.
        if (::lstat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Tested before the earlier pattern, which a current name with a short unique part would
        // fit as well, skipping the process check.
        if (const QRegularExpressionMatch match = own.match(name); match.hasMatch()) {
            bool ok = false;
            const qint64 pid = match.captured(2).toLongLong(&ok, 36);
            // The digits overflow 64 bits, so they name no process; the file stays.
            if (!ok)
                continue;
            // On this machine the file stays while its process lives, this one included; a pid
            // reused by another program keeps it too, until a later sweep.
            if (match.captured(1) != MachineTag()) {
                if (::time(nullptr) - info.st_mtime < ForeignAgeSeconds)
                    continue;
            } else if (pid == ::getpid() || ProcessAlive(pid)) {
                continue;
            }
        } else if (!earlier.match(name).hasMatch()) {
            continue;
        }
        // flock needs an open descriptor. O_NOFOLLOW and O_NONBLOCK keep the open from following a
        // link or waiting on a pipe that took the name after lstat.
        const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Locked: a process elsewhere (a shared folder) is writing it now.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(encoded.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}
