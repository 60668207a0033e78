#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace {

QMutex folderMutex;
QString cachedFolder;

} // namespace

QString FindProgramFolder()
{
    const QString home = qEnvironmentVariable("QUORVANDEL_HOME");
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    // applicationDirPath needs the application object; without one the choice falls to the home
    // folder, and that answer is cached.
    const QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    // Root can write below /usr, so being writable does not alone make an install portable.
    if (!exeDir.isEmpty() && QFileInfo(exeDir).isWritable() && !exeDir.startsWith(QLatin1String("/usr")))
        return exeDir;
    return QDir::homePath() + QStringLiteral("/.local/share/Quorvandel");
}

QString ProgramFolder()
{
    QMutexLocker lock(&folderMutex);
    if (cachedFolder.isEmpty()) {
        cachedFolder = FindProgramFolder();
        if (!QFileInfo::exists(cachedFolder) && QDir().mkpath(cachedFolder))
            QFile::setPermissions(cachedFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return cachedFolder;
}

QString ProgramPath(const QString& relative)
{
    return ProgramFolder() + QLatin1Char('/') + relative;
}

void ResetProgramFolder()
{
    QMutexLocker lock(&folderMutex);
    cachedFolder.clear();
}
