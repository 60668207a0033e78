/*
 * Opens the path once and then works on the descriptor: the type check, the flag change and the
 * QFile all use the same open file, so replacing what the path names meanwhile does not matter.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool OpenRegularFile(QFile& file, const QString& path, QString& error, QIODevice::OpenMode extraMode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("не удалось открыть файл \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = QStringLiteral("\"%1\" не является обычным файлом, он не читается").arg(path);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return false;
    }
    // A regular file reads the same with or without the flag; cleared so
    // that nothing below ever sees EAGAIN.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(path);
    // AutoCloseHandle passes the descriptor to file, which closes it when it is closed or
    // destroyed.
    if (!file.open(fd, QIODevice::ReadOnly | extraMode, QFileDevice::AutoCloseHandle)) {
        error = QStringLiteral("не удалось открыть файл \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
