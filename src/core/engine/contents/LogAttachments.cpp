/*
 * Carries the history text files into the exchange archive and takes the other side's out of it.
 * AttachLogs adds its files one by one and saves the archive once at the end. ExtractLogs passes
 * each entry through a name check and CheckEntry, stages the accepted ones under temporary names
 * and renames them together after the loop. A file or entry that fails costs an error line, not
 * the others.
 */
#include "core/engine/contents/LogAttachments.h"

#include "core/engine/contents/ContentsArchive.h"
#include "core/engine/contents/StagedFiles.h"
#include "core/engine/context/JobContext.h"
#include "core/engine/history/OutsideText.h"
#include "core/engine/zip/MaskMatch.h"
#include "core/engine/zip/ZipEntryName.h"
#include "platform/DurableFile.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString LogsFolder()
{
    return ProgramPath(QStringLiteral("Logs"));
}

QFileInfoList HistoryFiles()
{
    QFileInfoList found;
    const QDir logs(LogsFolder());
    for (const QFileInfo& info : logs.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase))
        if (MatchesMask(info.fileName(), QStringLiteral("*.txt")))
            found << info;
    return found;
}

} // namespace

void AttachLogs(TJobContext& job, const QString& archive, const QString& password)
{
    const QFileInfoList files = HistoryFiles();
    // Returns before the archive is opened, since opening and saving it would rewrite it for
    // nothing.
    if (files.isEmpty())
        return;
    TZipArchive zip;
    OpenExchangeArchive(zip, job, archive, TZipArchive::TMode::Change, password);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        job.WriteLog(QStringLiteral("Добавляем к архиву логи \"%1\"...").arg(name));
        // A file that cannot be added is passed over; the archive is still saved with the others.
        if (!zip.AddFromFile(LogsEntryPrefix() + name, file.filePath(), file.lastModified()))
            job.WriteLog(QStringLiteral("Ошибка! ") + zip.LastError(), true);
    }
    SaveExchangeArchive(zip);
}

void ExtractLogs(TJobContext& job, const QString& archive, const QString& password)
{
    if (!QFileInfo(archive).isFile())
        return;
    // Named after the archive with its extension ("/x/a.zip" gives "Logs/a.zip"), so logs from
    // archives with different names do not mix.
    const QString targetFolder = LogsFolder() + u'/' + QFileInfo(archive).fileName();
    if (const int removed = RemoveStaleTemporaryFiles(targetFolder, false))
        job.WriteDetail(QStringLiteral("Удалены временные файлы прерванного извлечения в \"%1\": %2").arg(targetFolder).arg(removed));
    TZipArchive zip;
    OpenExchangeArchive(zip, job, archive, TZipArchive::TMode::Read, password);
    // One budget spans the whole loop, so CheckEntry can judge the entries together and not each
    // by itself.
    TExtractionBudget budget(archive);
    TStagedFiles staged;
    for (const TZipEntry& entry : zip.FindByMask(LogsEntryPrefix() + QStringLiteral("*.txt"))) {
        const QString target = SafeExtractPath(targetFolder, entry.fileName);
        if (target.isEmpty()) {
            job.WriteLog(QStringLiteral("Ошибка! Недопустимое имя лога в zip-архиве \"%1\", лог не извлечен").arg(OneLine(entry.name)),
                         true);
            continue;
        }
        const TEntryCheck check = CheckEntry(job, zip, budget, entry, target);
        // Stop ends only the loop: logs staged before it are still put in place below.
        if (check == TEntryCheck::Stop)
            break;
        if (check == TEntryCheck::Skip)
            continue;
        job.WriteLog(QStringLiteral("Извлекается лог в \"%1\"...").arg(target));
        QString error;
        if (!staged.Stage(zip, entry, target, error))
            job.WriteLog(QStringLiteral("Ошибка! ") + error, true);
    }
    for (const TStagedFiles::TPlaced& placed : staged.PutInPlace())
        if (!placed.error.isEmpty())
            job.WriteLog(QStringLiteral("Ошибка! ") + placed.error, true);
}
