#include "archive/ArchiveFileName.h"

#include "platform/Clock.h"
#include "storage/ArchiveTask.h"
#include "storage/OptionList.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString TwoDigits(int value)
{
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
    return StripTrailingBackslash(task.StoreType == u"l" ? task.ArcPath : QDir::tempPath());
}

QString MakeArchiveFileName(const ArchiveTask& task)
{
    const QString folder = ArchiveFolder(task);
    QDir().mkpath(folder);
    return folder + u'/' + ArchiveFileStamp(Clock().Now());
}

QString PartialDumpPath(const QString& dumpPath)
{
    const QFileInfo dump(dumpPath);
    return dump.path() + u'/' + dump.completeBaseName() + QStringLiteral(".part.zip");
}
