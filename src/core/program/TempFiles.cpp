/*
 * Wipes and recreates a work folder, or prunes it by file age, ignoring deletions that fail.
 */
#include "core/program/TempFiles.h"

#include "platform/Clock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

void EmptyTempFiles(const QString& folder)
{
    const QFileInfo info(folder);
    // Tested first because isDir() follows links and would also be true for a link to a folder.
    if (info.isSymLink())
        QFile::remove(folder);
    else if (info.isDir())
        QDir(folder).removeRecursively();
    if (QDir().mkpath(folder))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void DeleteOldWorkFiles(const QString& folder, double hours, const QDateTime& busySince)
{
    if (!QFileInfo(folder).isDir())
        return;
    // At 12:00 with hours 1 the limit is 11:00; a busySince of 10:30 moves it to 10:30, so a file
    // written at 10:45 stays.
    QDateTime limit = Clock().Now().addMSecs(-qint64(hours * 3600000.0));
    if (busySince.isValid() && busySince < limit)
        limit = busySince;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (file.lastModified() < limit)
            QFile::remove(file.filePath());
    }
}
