#pragma once

#include "core/engine/zip/ZipArchive.h"

#include <QString>
#include <QStringList>

class TJobContext;

// Steps shared by the operations that put the program's own entries into an
// exchange archive and take them out again.

// Entry name prefixes, in the form Windows peers write and read.
inline QString LogsEntryPrefix() { return QStringLiteral("quorvandellogs\\"); }
inline QString InjectedEntryPrefix() { return QStringLiteral("Inj\\"); }
inline QString ReceivedListEntryName() { return QStringLiteral("InjFileList.txt"); }

// Opens the archive with the password (turned into bytes with the program's
// CodePage, as Windows peers do). Throws TContentsError when it cannot.
void OpenExchangeArchive(TZipArchive& zip, const TJobContext& job, const QString& path,
                         TZipArchive::TMode mode, const QString& password);
// Writes the changes; on failure the archive on disk stays as it was and
// TContentsError says why.
void SaveExchangeArchive(TZipArchive& zip);

// The lines of an exclusion list, trimmed, empty ones left out.
QStringList ExclusionMasks(const QString& exclusions);
bool MatchesAnyMask(const QString& name, const QStringList& masks);

// The name as a folder search of Windows matches it: a name without a dot
// also matches as if it ended in one, so "*.*" finds "docs" and "README".
bool MatchesFolderSearchMask(const QString& name, const QString& mask);


// Bounds what one archive may put on disk. Deflate inflates at most about
// 1032 times, and the entries of an honest archive do not share their data,
// so all of them together cannot inflate beyond that ratio of the archive's
// own size; entries that claim more point at the same data over and over (a
// zip bomb).
class TExtractionBudget {
public:
    explicit TExtractionBudget(const QString& archivePath);

    enum class TVerdict {
        Extract,   // its size is taken off what is left
        SkipEntry, // the entry alone claims more than the archive can hold
        Stop,      // the entries so far have used up what the archive can hold
    };
    // The reason of a refusal is in Refusal().
    TVerdict Take(const TZipEntry& entry);
    QString Refusal() const { return refusal_; }

private:
    qint64 whole_ = 0;
    qint64 left_ = 0;
    QString refusal_;
};

// The checks an entry passes before it is extracted: the password opens it
// and the archive can hold what it claims. A failed check is an error line
// naming the entry as shown.
enum class TEntryCheck {
    Extract,
    Skip, // this entry stays out
    Stop, // no entry more is extracted from this archive
};
TEntryCheck CheckEntry(TJobContext& job, TZipArchive& zip, TExtractionBudget& budget, const TZipEntry& entry,
                       const QString& shownName);

// The password bytes of the archive, as OpenExchangeArchive makes them.
QByteArray ExchangePasswordBytes(const TJobContext& job, const QString& password);
