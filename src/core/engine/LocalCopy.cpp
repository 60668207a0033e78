#include "engine/LocalCopy.h"

#include "engine/CodeFiles.h"
#include "engine/FileSize.h"
#include "engine/JobContext.h"
#include "storage/ExchangeSettings.h"
#include "storage/OptionList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString LocalCategory = QStringLiteral("Local");
// 1 << 20 is 1048576 bytes, so a copy holds at most one such chunk in memory however large the
// archive is.
constexpr qint64 CopyChunk = 1 << 20;

// Canonical paths resolve symbolic links, so two spellings of one file match. A missing file has
// an empty canonical path, and the test for that keeps two missing files from counting as the
// same.
bool SameFile(const QString& a, const QString& b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

void DeleteSource(TJobContext& job, const QString& source, const QString& target)
{
    job.WriteDetail(QStringLiteral("Удаляем файл..."), LocalCategory);
    // A source that is the target itself is the archive just fetched.
    if (SameFile(source, target))
        return;
    QFile file(source);
    // The archive is already copied at this point, so a source that cannot be removed is logged as
    // an ordinary line and does not fail the job.
    if (!file.remove())
        job.WriteLog(QStringLiteral("Не удалось удалить файл \"%1\": %2").arg(source, file.errorString()), false,
                     LocalCategory);
}

// The reason goes to the detailed history only: the two error lines are those
// administrators and their scripts know.
void ReportCopyFailure(TJobContext& job, const QString& reason, const QString& summary)
{
    job.WriteLog(QStringLiteral("Ошибка при копировании файла!"), true);
    job.WriteDetail(reason, LocalCategory);
    job.WriteLog(summary, true, LocalCategory);
}

} // namespace

QString CopyFileReplacing(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("не удалось открыть файл \"%1\": %2").arg(source, in.errorString());
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("не удалось создать каталог \"%1\"").arg(folder);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("не удалось создать файл \"%1\": %2").arg(target, out.errorString());
    QByteArray chunk;
    while (!in.atEnd()) {
        chunk = in.read(CopyChunk);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return QStringLiteral("не удалось прочитать файл \"%1\": %2").arg(source, in.errorString());
        if (out.write(chunk) != chunk.size())
            return QStringLiteral("не удалось записать файл \"%1\": %2").arg(target, out.errorString());
    }
    if (!out.commit())
        return QStringLiteral("не удалось записать файл \"%1\": %2").arg(target, out.errorString());
    return {};
}

TLocalReceiveResult LocalReceive(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                                 const TFetchedCodeHandler& fetched)
{
    TLocalReceiveResult result;
    const bool several = codes.size() > 1;
    for (const QString& code : codes) {
        const QString source = several ? exchange.RecLocalFilename + code + QStringLiteral("1.zip")
                                       : exchange.RecLocalFilename;
        const QString target = several ? IncomingCodeFile(exchange.OneSPath, code)
                                       : StripTrailingBackslash(exchange.RecDir) + u'/'
                                             + QFileInfo(exchange.RecLocalFilename).fileName();
        result.ExchangeFile = target;
        if (!QFileInfo(source).isFile()) {
            job.WriteLog(QStringLiteral("Ошибка! Файл \"%1\" не найден.").arg(source), true, LocalCategory);
            if (several)
                continue;
        }
        job.WriteLog(QStringLiteral("Копируем файл \"%1\"...").arg(source), false, LocalCategory);
        if (const QString failure = CopyFileReplacing(source, target); !failure.isEmpty()) {
            ReportCopyFailure(job, failure, QStringLiteral("Ошибка! Проблемы при копировании файла..."));
            if (several)
                continue;
            result.EndsJob = true;
            return result;
        }
        if (several && fetched)
            fetched(code);
        job.WriteLog(QStringLiteral("Скопировали файл \"%1\" [%2] в \"%3\"").arg(source, FileSizeText(target), target),
                     false, LocalCategory);
        if (exchange.RecDelFile)
            DeleteSource(job, source, target);
    }
    return result;
}

bool LocalSend(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
               const TServedCodeTest& served)
{
    const bool several = codes.size() > 1;
    for (const QString& code : codes) {
        if (several && served && !served(code))
            continue;
        const QString source = several ? OutgoingCodeFile(exchange.OneSPath, code) : exchange.SendFile;
        const QString target = several ? exchange.SendLocalFilename + code + QStringLiteral("0.zip")
                                       : exchange.SendLocalFilename;
        job.WriteLog(QStringLiteral("Копируем файл из \"%1\" [%2] в \"%3\"...").arg(source, FormatFileSize(source), target),
                     false, LocalCategory);
        if (const QString failure = CopyFileReplacing(source, target); !failure.isEmpty()) {
            ReportCopyFailure(job, failure, QStringLiteral("Ошибка! Невозможно скопировать файл."));
            if (several)
                continue;
            return true;
        }
        job.WriteLog(QStringLiteral("Файл скопирован."), false, LocalCategory);
    }
    return false;
}
