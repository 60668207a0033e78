#include "engine/contents/StagedFiles.h"

#include "engine/zip/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Flushes each file system that holds one of the folders, once. A failure is
// not fatal: the files are complete, only not yet known to be on the disk.
void FlushFileSystems(const QSet<QString>& folders)
{
    QSet<dev_t> flushed;
    for (const QString& folder : folders) {
        struct stat info {};
        const QByteArray path = QFile::encodeName(folder);
        if (::stat(path.constData(), &info) != 0 || flushed.contains(info.st_dev))
            continue;
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::syncfs(fd);
        ::close(fd);
        flushed.insert(info.st_dev);
    }
}

// A hidden file of a name nobody else uses, created with the permissions any
// new file gets.
bool OpenNewFileBeside(const QString& target, QFile& file)
{
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.setFileName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.'
                         + QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".part"));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (!file.exists())
            return false;
    }
    return false;
}

} // namespace

TStagedFiles::~TStagedFiles()
{
    for (const TStaged& file : staged_)
        QFile::remove(file.temporary);
}

bool TStagedFiles::Stage(TZipArchive& zip, const TZipEntry& entry, const QString& target, QString& error)
{
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("Не удалось создать каталог \"%1\"").arg(folder);
        return false;
    }
    QFile file;
    if (!OpenNewFileBeside(target, file)) {
        error = QStringLiteral("Не удалось создать файл рядом с \"%1\": %2").arg(target, file.errorString());
        return false;
    }
    const auto fail = [&](const QString& text) {
        error = text;
        file.close();
        file.remove();
        return false;
    };
    if (!zip.ExtractToDevice(entry, file))
        return fail(zip.LastError());
    if (!file.flush())
        return fail(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(target, file.errorString()));
    if (entry.modified.isValid())
        file.setFileTime(entry.modified, QFileDevice::FileModificationTime);
    file.close();
    staged_ << TStaged{file.fileName(), target};
    return true;
}

QList<TStagedFiles::TPlaced> TStagedFiles::PutInPlace()
{
    QList<TPlaced> placed;
    QSet<QString> folders;
    for (const TStaged& file : staged_)
        folders.insert(QFileInfo(file.target).absolutePath());
    FlushFileSystems(folders);
    for (qsizetype i = 0; i < staged_.size(); ++i) {
        const TStaged& file = staged_[i];
        TPlaced result{int(i), file.target, QString()};
        if (::rename(QFile::encodeName(file.temporary).constData(), QFile::encodeName(file.target).constData()) != 0) {
            result.error = QStringLiteral("Не удалось записать файл \"%1\": %2")
                               .arg(file.target, QString::fromLocal8Bit(std::strerror(errno)));
            QFile::remove(file.temporary);
        }
        placed << result;
    }
    staged_.clear();
    FlushFileSystems(folders);
    return placed;
}
