#include "platform/JournalStream.h"

#include <QtGlobal>

#include <sys/stat.h>

bool IsJournalStream(int fd)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat info {};
    if (stream.isEmpty() || ::fstat(fd, &info) != 0)
        return false;
    return stream == QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
}

QByteArray JournalPrefix(int fd, TJournalPriority priority)
{
    if (!IsJournalStream(fd))
        return {};
    return '<' + QByteArray::number(int(priority)) + '>';
}
