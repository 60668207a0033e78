/*
 * Opens and saves exchange archives, matches names against masks and decides whether an entry may
 * be extracted. Failures of a whole archive become TContentsError, while trouble with one entry
 * becomes an error line in the job's log and a verdict for the caller's loop. A TExtractionBudget
 * is made once for an archive and passed to CheckEntry for its entries in turn, because it keeps a
 * running total of what they claim to unpack to.
 */
#include "core/engine/contents/ContentsArchive.h"

#include "core/engine/contents/ContentsError.h"
#include "core/engine/context/JobContext.h"
#include "core/engine/history/OutsideText.h"
#include "core/engine/zip/MaskMatch.h"
#include "core/storage/ProgramSettings.h"

#include <QFileInfo>

QByteArray ExchangePasswordBytes(const TJobContext& job, const QString& password)
{
    return ZipPasswordBytes(password, job.Settings().CodePage());
}

void OpenExchangeArchive(TZipArchive& zip, const TJobContext& job, const QString& path,
                         TZipArchive::TMode mode, const QString& password)
{
    if (!zip.Open(path, mode, ExchangePasswordBytes(job, password)))
        throw TContentsError(zip.LastError());
    // The password goes in twice, as CodePage bytes for Open() and as UTF-8 for AES, so a change
    // to one encoding does not reach the other.
    zip.SetAesPassword(password.toUtf8());
}

void SaveExchangeArchive(TZipArchive& zip)
{
    if (!zip.Close())
        throw TContentsError(zip.LastError() + QStringLiteral("; архив оставлен без изменений"));
}

QStringList ExclusionMasks(const QString& exclusions)
{
    QStringList masks;
    for (const QString& line : exclusions.split(u'\n')) {
        // Trimming also takes off the "\r" of a list with CR LF line ends, which would otherwise
        // become part of the mask.
        const QString mask = line.trimmed();
        if (!mask.isEmpty())
            masks << mask;
    }
    return masks;
}

bool MatchesAnyMask(const QString& name, const QStringList& masks)
{
    for (const QString& mask : masks)
        if (MatchesMask(name, mask))
            return true;
    return false;
}

bool MatchesFolderSearchMask(const QString& name, const QString& mask)
{
    return MatchesMask(name, mask) || (!name.contains(u'.') && MatchesMask(name + u'.', mask));
}

namespace {
constexpr qint64 MaxInflateRatio = 1100;
// The floor of 1048576 bytes applies to archives of up to 953 bytes, where size times 1100 is
// still smaller; a missing file has size 0 and gets the floor too.
constexpr qint64 MinBudget = 1 << 20;
} // namespace

TExtractionBudget::TExtractionBudget(const QString& archivePath)
    : whole_(qMax(MinBudget, QFileInfo(archivePath).size() * MaxInflateRatio)), left_(whole_)
{
}

TExtractionBudget::TVerdict TExtractionBudget::Take(const TZipEntry& entry)
{
    // Measured against the whole budget, so the verdict does not depend on earlier entries.
    // Nothing is taken off left_, and smaller entries after this one can still pass.
    if (entry.size > whole_) {
        refusal_ = QStringLiteral("Ошибка! Запись zip-архива \"%1\" распаковывается больше, чем возможно для архива "
                                  "такого размера: архив повреждён или составлен злонамеренно, файл не извлечен")
                       .arg(OneLine(entry.name));
        return TVerdict::SkipEntry;
    }
    // An archive of 2000 bytes has a budget of 2200000: an entry of 1500000 leaves 700000, and a
    // following one of 1000000 fits the whole but not the rest, so it stops the extraction.
    if (entry.size > left_) {
        refusal_ = QStringLiteral("Ошибка! Записи zip-архива вместе распаковываются больше, чем возможно для архива "
                                  "такого размера: архив повреждён или составлен злонамеренно, распаковка остановлена "
                                  "на \"%1\"")
                       .arg(OneLine(entry.name));
        left_ = 0;
        return TVerdict::Stop;
    }
    left_ -= entry.size;
    return TVerdict::Extract;
}

TEntryCheck CheckEntry(TJobContext& job, TZipArchive& zip, TExtractionBudget& budget, const TZipEntry& entry,
                       const QString& shownName)
{
    // The password comes before the budget, so an entry that cannot be opened uses up none of it.
    switch (zip.CheckPassword(entry)) {
    case TZipArchive::TPasswordCheck::Opens:
        break;
    case TZipArchive::TPasswordCheck::WrongPassword:
        job.WriteLog(QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву, файл \"%1\" не извлечен").arg(OneLine(shownName)),
                     true);
        return TEntryCheck::Skip;
    case TZipArchive::TPasswordCheck::Damaged:
        job.WriteLog(QStringLiteral("Ошибка! Запись zip-архива \"%1\" повреждена, файл не извлечен: %2")
                         .arg(OneLine(entry.name), zip.LastError()),
                     true);
        return TEntryCheck::Skip;
    case TZipArchive::TPasswordCheck::WrongPasswordOrDamaged:
        job.WriteLog(QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву или запись повреждена, файл \"%1\" не извлечен: %2")
                         .arg(OneLine(shownName), zip.LastError()),
                     true);
        return TEntryCheck::Skip;
    }
    switch (budget.Take(entry)) {
    case TExtractionBudget::TVerdict::Extract:
        return TEntryCheck::Extract;
    case TExtractionBudget::TVerdict::SkipEntry:
        job.WriteLog(budget.Refusal(), true);
        return TEntryCheck::Skip;
    case TExtractionBudget::TVerdict::Stop:
        break;
    }
    // Only the Stop verdict gets here; the caller has to end its loop on it.
    job.WriteLog(budget.Refusal(), true);
    return TEntryCheck::Stop;
}
