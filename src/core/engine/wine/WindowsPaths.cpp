/*
 * Translates paths between Linux and the drive letters of a Wine prefix. The drive links are read
 * once, in the constructor, so a drive made later is seen only by a new object. Drive folders are
 * stored in canonical form and ToWindows brings its path to the same form, so symbolic links on
 * either side do not spoil the match.
 */
#include "core/engine/wine/WindowsPaths.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The canonical form of the longest part of path that exists, with the rest
// appended as it is.
QString CanonicalAsFarAsItExists(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            // If /mnt/link leads to /data and has no "new" in it, /mnt/link/new/a.log gives rest
            // "/new/a.log" and the result /data/new/a.log. A canonical "/" is dropped, or the join
            // would begin with two slashes.
            const QString full = (canonical == QLatin1String("/") ? QString() : canonical) + rest;
            return full.isEmpty() ? QStringLiteral("/") : full;
        }
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash < 0)
            return existing;
        rest = existing.mid(slash) + rest;
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

} // namespace

TDriveMap::TDriveMap(const QString& prefix)
{
    const QDir devices(prefix + QStringLiteral("/dosdevices"));
    for (const QFileInfo& entry : devices.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = entry.fileName();
        if (name.size() != 2 || name[1] != u':' || !name[0].isLetter())
            continue;
        QString folder = entry.canonicalFilePath();
        // A link that leads nowhere has an empty canonical path.
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        if (folder == QLatin1String("/"))
            folder.clear();
        drives_.append({name[0].toUpper(), folder});
    }
}

QString TDriveMap::ToWindows(const QString& path) const
{
    if (path.isEmpty())
        return {};
    const QString full = CanonicalAsFarAsItExists(path);
    const TDrive* best = nullptr;
    for (const TDrive& drive : drives_) {
        // The added slash keeps /home/base from holding /home/base2.
        const bool holds = drive.Folder.isEmpty() || full == drive.Folder || full.startsWith(drive.Folder + u'/');
        if (holds && (!best || drive.Folder.size() > best->Folder.size()))
            best = &drive;
    }
    if (!best)
        return {};
    QString rest = full.mid(best->Folder.size());
    rest.replace(u'/', u'\\');
    // The drive's own folder leaves no rest; "C:" alone would mean the current folder on that
    // drive, so it becomes "C:\".
    if (rest.isEmpty())
        rest = QStringLiteral("\\");
    return QString(best->Letter) + u':' + rest;
}

QString TDriveMap::ToLinux(const QString& windowsPath) const
{
    if (windowsPath.size() < 2 || windowsPath[1] != u':')
        return {};
    const QChar letter = windowsPath[0].toUpper();
    for (const TDrive& drive : drives_) {
        if (drive.Letter != letter)
            continue;
        QString rest = windowsPath.mid(2);
        rest.replace(u'\\', u'/');
        return QDir::cleanPath(drive.Folder + u'/' + rest);
    }
    return {};
}
