/*
 * Carries files from a folder to the peer inside the exchange archive, and takes the peer's files
 * out on the other side. InjectFiles walks the folder, drops what the PeerHas snapshot says the
 * peer holds already, and adds the rest under the injected entry prefix. ExtractInjectedFiles
 * checks the entries one by one, stages the good ones, then puts them in place together and
 * records them in the ReceivedHere snapshot. Names relative to the folder, with Windows
 * separators, are the common key of entries and snapshot rows. Trouble with one file is logged and
 * the loop goes on; a failure of the archive leaves as an exception.
 */
#include "core/engine/contents/InjectedFiles.h"

#include "core/engine/contents/ContentsArchive.h"
#include "core/engine/contents/FileSnapshots.h"
#include "core/engine/contents/StagedFiles.h"
#include "core/engine/context/JobContext.h"
#include "core/engine/history/OutsideText.h"
#include "core/engine/zip/DosDateTime.h"
#include "core/engine/zip/FolderBeneath.h"
#include "core/engine/zip/ZipEntryName.h"
#include "platform/DurableFile.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

struct TFoundFile {
    QString path;
    QString rel; // "docs\a.txt"
    QDateTime modified;
    qint64 size = 0;
};

// The date-time as the zip entry keeps it (and so as the peer reports it back).
QDateTime EntryMoment(const QDateTime& moment)
{
    // Zip's DOS times step by two seconds, so a file saved at an odd second would differ from the
    // peer's report and look changed on each run without this round trip.
    return FromDosDateTime(ToDosDateTime(moment));
}

// Serves a single Collect() call: the visited folders and the found files are not reset, so a
// second call on the same object would skip folders it has seen and return the old list again.
class TFileCollector {
public:
    TFileCollector(const QString& mask, const QStringList& exclusions) : mask_(mask), exclusions_(exclusions) {}

    QList<TFoundFile> Collect(const QString& folder)
    {
        Walk(folder, QString());
        return found_;
    }

private:
    void Walk(const QString& folder, const QString& relFolder)
    {
        // A link back to a folder above must not make the walk endless.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        // An empty canonical path means the folder does not exist or is a broken link. A folder
        // reachable by two ways is collected once, under the relative name it was first reached
        // by.
        if (canonical.isEmpty() || visited_.contains(canonical))
            return;
        visited_.insert(canonical);
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& info : entries) {
            const QString name = info.fileName();
            // The mask applies to folders as well as files, so a folder whose name does not match
            // is not entered, whatever it holds. The exclusions below are held against file names
            // alone and do not keep a folder out.
            if (!MatchesFolderSearchMask(name, mask_))
                continue;
            if (info.isDir())
                Walk(info.filePath(), relFolder + name + u'\\');
            else if (info.isFile() && !MatchesAnyMask(name, exclusions_))
                found_ << TFoundFile{info.filePath(), relFolder + name, EntryMoment(info.lastModified()), info.size()};
        }
    }

    QString mask_;
    QStringList exclusions_;
    QSet<QString> visited_;
    QList<TFoundFile> found_;
};

// Has the peer got the file already, as far as the mode cares? If the peer reported "docs\a.txt"
// with 10 bytes and it now has 12, NotAtPeer still holds it back, ChangedAtPeer sends it, and All
// sends it in either case.
bool PeerHasIt(const TFileSnapshots& peer, TInjectMode mode, const TFoundFile& file)
{
    switch (mode) {
    case TInjectMode::NotAtPeer:
        return peer.Has(file.rel);
    case TInjectMode::ChangedAtPeer:
        return peer.Has(file.rel, file.modified, file.size);
    case TInjectMode::All:
        break;
    }
    return false;
}

// The root also when reached through a link or as "/..".
bool IsRootFolder(const QString& folder)
{
    // The canonical path resolves links but is empty for a folder that does not exist; the cleaned
    // absolute path covers that case from the text alone.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical == u"/" || QDir::cleanPath(QDir(folder).absolutePath()) == u"/";
}

// An empty result means the folder is accepted. Only an unset folder and the root are refused
// here; whether the folder exists is left to the callers.
QString FolderRefusal(const QString& folder, const QString& what, const QString& consequence)
{
    if (folder.isEmpty())
        return QStringLiteral("Ошибка! Не задана папка %1, %2").arg(what, consequence);
    if (IsRootFolder(folder))
        return QStringLiteral("Ошибка! Не задана папка %1 (корень \"%2\" не допускается), %3")
            .arg(what, folder, consequence);
    return {};
}

// Also refuses a FIFO put in a file's place since it was listed, which
// would hang the save in open().
bool StillReadable(const QString& path)
{
    // Only a probe: the file is closed again on return, and the archive opens it by its path on
    // its own.
    QFile file;
    QString error;
    return OpenRegularFile(file, path, error);
}

} // namespace

QString SendFolderRefusal(const QString& folder)
{
    return FolderRefusal(folder, QStringLiteral("с файлами для отправки"), QStringLiteral("файлы не добавлены"));
}

QString ReceiveFolderRefusal(const QString& folder)
{
    return FolderRefusal(folder, QStringLiteral("для полученных файлов"), QStringLiteral("файлы не извлечены"));
}

void InjectFiles(TJobContext& job, TSettingsDatabase& db, int exchangeId, const QString& archive,
                 const QString& folder, const QString& mask, int mode, const QString& exclusions,
                 const QString& password)
{
    if (const QString refusal = SendFolderRefusal(folder); !refusal.isEmpty()) {
        job.WriteLog(refusal, true);
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        job.WriteLog(QStringLiteral("Ошибка! Не найдена папка \"%1\" с файлами для отправки").arg(folder), true);
        return;
    }
    const QList<TFoundFile> files = TFileCollector(mask, ExclusionMasks(exclusions)).Collect(folder);
    // Returning before the archive is opened leaves it untouched when there is nothing to send.
    if (files.isEmpty())
        return;
    // Any number other than 1 and 2 falls back to sending everything.
    const TInjectMode injectMode = mode == 1 ? TInjectMode::NotAtPeer
                                 : mode == 2 ? TInjectMode::ChangedAtPeer
                                             : TInjectMode::All;
    // The snapshot is only read here; adding a file to the archive does not mark it as held by the
    // peer.
    const TFileSnapshots peer(db, TSnapshotTable::PeerHas, exchangeId);
    TZipArchive zip;
    OpenExchangeArchive(zip, job, archive, TZipArchive::TMode::Change, password);
    for (const TFoundFile& file : files) {
        if (PeerHasIt(peer, injectMode, file))
            continue;
        job.WriteLog(QStringLiteral("Добавляем к архиву файл \"%1\"...").arg(file.rel));
        // Tested just before adding, since the file may have gone or changed its kind since the
        // walk; one such file is logged and the others still go.
        if (!StillReadable(file.path)) {
            job.WriteLog(QStringLiteral("Ошибка! Файл \"%1\" не найден или не читается, он не добавлен").arg(file.path), true);
            continue;
        }
        if (!zip.AddFromFile(InjectedEntryPrefix() + file.rel, file.path, file.modified))
            job.WriteLog(QStringLiteral("Ошибка! ") + zip.LastError(), true);
    }
    SaveExchangeArchive(zip);
}

void ExtractInjectedFiles(TJobContext& job, TSettingsDatabase& db, int exchangeId, const QString& archive,
                          const QString& folder, const QString& exclusions, const QString& password)
{
    // An exchange without an archive is no error here, so nothing is logged.
    if (!QFileInfo(archive).isFile())
        return;
    if (const QString refusal = ReceiveFolderRefusal(folder); !refusal.isEmpty()) {
        job.WriteLog(refusal, true);
        return;
    }
    // Runs before anything is staged, so the clean-up meets only leftovers of earlier runs and not
    // the temporary files of this one.
    if (const int removed = RemoveStaleTemporaryFiles(folder, true))
        job.WriteDetail(QStringLiteral("Удалены временные файлы прерванного извлечения в \"%1\": %2").arg(folder).arg(removed));
    const QStringList masks = ExclusionMasks(exclusions);
    TZipArchive zip;
    OpenExchangeArchive(zip, job, archive, TZipArchive::TMode::Read, password);
    TExtractionBudget budget(archive);
    TFileSnapshots received(db, TSnapshotTable::ReceivedHere, exchangeId);
    const QString prefix = InjectedEntryPrefix();
    TStagedFiles staged;
    QList<TFileShot> stagedShots;
    // Puts the files extracted so far into place and records them, also when
    // the loop ends by an exception, so that the table matches the folder.
    const auto putInPlace = [&] {
        QStringList failures;
        // placed.stage is an index into stagedShots, so the two must stay in step: one shot is
        // appended for each successful Stage() and none for a failed one. A file that could not be
        // put in place is not recorded as received.
        for (const TStagedFiles::TPlaced& placed : staged.PutInPlace()) {
            if (placed.error.isEmpty())
                received.Record(stagedShots[placed.stage]);
            else
                failures << QStringLiteral("Ошибка! ") + placed.error;
        }
        stagedShots.clear();
        // The table is saved before the failures are logged, so trouble while logging cannot cost
        // the records of files already in place.
        received.Save();
        for (const QString& failure : failures)
            job.WriteLog(failure, true);
    };
    // Every file below "Inj\", with or without an extension: the sending
    // side's "*.*" finds both.
    const QList<TZipEntry> entries = zip.FindByMask(prefix + u'*');
    zip.UnpackAhead(entries);
    QSet<QString> madeFolders;
    try {
        for (const TZipEntry& entry : entries) {
            if (entry.IsFolder())
                continue;
            // Cuts the prefix off: "Inj\docs\a.txt" becomes "docs\a.txt". The exclusion masks are
            // then held against this whole relative name, not just its last part as in the folder
            // walk.
            const QString rel = entry.name.mid(prefix.size());
            if (MatchesAnyMask(rel, masks))
                continue;
            // An empty target means the name must not be used below the folder; the entry is
            // logged with the reason and left out.
            const QString target = SafeExtractPath(folder, rel);
            if (target.isEmpty()) {
                job.WriteLog(QStringLiteral("Ошибка! Недопустимое имя файла в zip-архиве \"%1\": %2, файл не извлечен")
                                 .arg(OneLine(entry.name), UnsafeNameReason(folder, rel)),
                             true);
                continue;
            }
            // Comes after the exclusions and the name check, so entries dropped there take nothing
            // from the budget.
            const TEntryCheck check = CheckEntry(job, zip, budget, entry, rel);
            // Leaving the loop does not discard what is staged: those files are still put in place
            // and recorded after it.
            if (check == TEntryCheck::Stop)
                break;
            if (check == TEntryCheck::Skip)
                continue;
            // Each folder is made and checked once a run: the links looked
            // for are ones found in the folder before the extraction, and
            // the entries of one folder follow each other.
            const QString targetFolder = QFileInfo(target).path();
            if (!madeFolders.contains(targetFolder)) {
                if (const QString why = MakeFoldersBeneath(folder, target); !why.isEmpty()) {
                    job.WriteLog(QStringLiteral("Ошибка! Файл \"%1\" zip-архива не извлечен: %2").arg(OneLine(entry.name), why), true);
                    continue;
                }
                // Only a folder that was made is remembered; after a failure the next entry for it
                // tries again and logs its own error.
                madeFolders.insert(targetFolder);
            }
            job.WriteLog(QStringLiteral("Извлекается файл в \"%1\"...").arg(target));
            QString error;
            if (!staged.Stage(zip, entry, target, error)) {
                job.WriteLog(QStringLiteral("Ошибка! ") + error, true);
                continue;
            }
            // Keeps the entry's own time and size rather than those of the file on disk, so the
            // record matches what the sending side put into the archive.
            stagedShots << TFileShot{rel, entry.modified, entry.size};
        }
    } catch (...) {
        // The files staged before the exception are complete, so they are placed and recorded
        // before it goes on to the caller.
        putInPlace();
        throw;
    }
    putInPlace();
}
