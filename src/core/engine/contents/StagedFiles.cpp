/*
 * Extracts archive entries into temporary files and later swaps them all in. Stage keeps a file in
 * staged_ only when it was written whole. PutInPlace flushes the file systems first, renames
 * second and flushes again for the renames. A failure affects the file concerned, or the folders
 * on a file system that did not flush, and the rest go on.
 */
#include "core/engine/contents/StagedFiles.h"

#include "core/engine/zip/ZipArchive.h"
#include "platform/DurableFile.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// The folders of the staged files whose file system the kernel could not
// flush, with its reason; each file system is flushed once.
QHash<QString, QString> FlushFileSystems(const std::vector<std::unique_ptr<TDurableFile>>& files)
{
    QHash<dev_t, QString> flushed; // device -> failure, empty when flushed
    QHash<QString, QString> failures;
    QSet<QString> seen;
    for (const auto& file : files) {
        const QString folder = QFileInfo(file->Target()).absolutePath();
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        struct stat info {};
        // A folder that cannot be examined counts as not flushed, so its files are not put in
        // place.
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
            failures.insert(folder, QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        // Three folders on two devices cost two flushes; a device's failure is then copied to each
        // of its folders.
        if (!flushed.contains(info.st_dev))
            flushed.insert(info.st_dev, FlushFileSystemOf(folder) ? QString()
                                                                  : QString::fromLocal8Bit(std::strerror(errno)));
        if (!flushed.value(info.st_dev).isEmpty())
            failures.insert(folder, flushed.value(info.st_dev));
    }
    return failures;
}

} // namespace

// Defined here because destroying the unique_ptr members needs the full TDurableFile, which the
// header only declares.
TStagedFiles::TStagedFiles() = default;
TStagedFiles::~TStagedFiles() = default;

bool TStagedFiles::Stage(TZipArchive& zip, const TZipEntry& entry, const QString& target, QString& error)
{
    auto file = std::make_unique<TDurableFile>(target);
    if (!file->Open(TDurableFile::TFolders::Create)) {
        error = file->Error();
        return false;
    }
    TDurableFile& out = *file;
    if (!zip.ExtractToSink(entry, [&out](const char* data, qint64 size) { return out.Write(data, size); })) {
        // A failed write also makes the extraction fail, so the file's own reason is preferred to
        // the archive's.
        error = out.Error().isEmpty() ? zip.LastError() : out.Error();
        return false;
    }
    if (entry.modified.isValid())
        file->SetModified(entry.modified);
    if (!file->Complete(false, entry.size)) {
        error = file->Error();
        return false;
    }
    // Only successes get a position: after a success, a failure and a success, the stages are 0
    // and 1.
    staged_.push_back(std::move(file));
    return true;
}

QList<TStagedFiles::TPlaced> TStagedFiles::PutInPlace()
{
    QList<TPlaced> placed;
    // Has to come before the renames, or a crash could leave a target's name on data that never
    // reached the disk.
    const QHash<QString, QString> unflushed = FlushFileSystems(staged_);
    for (size_t i = 0; i < staged_.size(); ++i) {
        TDurableFile& file = *staged_[i];
        TPlaced result{int(i), file.Target(), QString()};
        const QString folder = QFileInfo(file.Target()).absolutePath();
        if (unflushed.contains(folder)) {
            result.error = QStringLiteral("Не удалось записать файл \"%1\": %2").arg(file.Target(), unflushed.value(folder));
            // The old target stays as it was; only the temporary file is given up.
            file.Discard();
        } else if (!file.PutInPlace(false)) {
            result.error = file.Error();
        }
        placed << result;
    }
    // The renames themselves, for all folders at once.
    FlushFileSystems(staged_);
    // Cleared last, because the flush above still reads the targets from staged_.
    staged_.clear();
    return placed;
}
