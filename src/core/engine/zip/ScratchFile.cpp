/*
 * Wraps a temporary file descriptor for data that is written, rewound and read back. Create
 * unlinks the name while the descriptor stays open, and Close, also run by the destructor and by a
 * repeated Create, releases whatever is left.
 */
#include "core/engine/zip/ScratchFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

TScratchFile::~TScratchFile()
{
    Close();
}

void TScratchFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!keptName_.isEmpty())
        ::unlink(keptName_.constData());
    keptName_.clear();
}

bool TScratchFile::Create(const QString& folder)
{
    Close();
    // mkostemp replaces the X characters in this buffer, so afterwards it holds the real name that
    // unlink needs.
    QByteArray name = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".quorvandel-deflate-XXXXXX")));
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0)
        return false;
    if (::unlink(name.constData()) != 0)
        keptName_ = name;
    return true;
}

bool TScratchFile::Write(const char* data, qint64 size)
{
    while (size > 0) {
        // A write may take only part of the data or be interrupted by a signal; the loop goes on
        // with the rest.
        const ssize_t n = ::write(fd_, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool TScratchFile::Rewind()
{
    return ::lseek(fd_, 0, SEEK_SET) == 0;
}

qint64 TScratchFile::Read(char* data, qint64 size)
{
    for (;;) {
        const ssize_t n = ::read(fd_, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}
