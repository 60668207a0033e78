#include "core/engine/local/LocalCopy.h"

#include "core/engine/context/JobContext.h"
#include "core/engine/history/FileSize.h"
#include "core/engine/infobase/CodeFiles.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/OptionList.h"
#include "platform/DurableFile.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

const QString LocalCategory = QStringLiteral("Local");
constexpr qint64 CopyChunk = 1 << 20;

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

// The temporary files of a copy into target's folder that a killed run left.
void RemoveLeftovers(TJobContext& job, const QString& target)
{
    if (const int removed = RemoveStaleTemporaryFiles(QFileInfo(target).absolutePath(), false))
        job.WriteDetail(QStringLiteral("Удалены временные файлы прерванного копирования в \"%1\": %2")
                            .arg(QFileInfo(target).absolutePath())
                            .arg(removed),
                        LocalCategory);
}

QString LinkRefusal(const QString& source)
{
    return QStringLiteral("\"%1\" является символической ссылкой, файл по ней не копируется").arg(source);
}

// The path is no link now and names the very file opened, so it was none
// when it was opened either (a link swapped in and out meanwhile names
// another file).
bool IsOpenedWithoutLink(const QFile& opened, const QString& path)
{
    struct stat atPath {};
    struct stat held {};
    return ::lstat(QFile::encodeName(path).constData(), &atPath) == 0 && S_ISREG(atPath.st_mode)
        && ::fstat(opened.handle(), &held) == 0 && held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino;
}

} // namespace

QString CopyFileReplacing(const QString& source, const QString& target, TSourceLinks links)
{
    QFile in;
    QString error;
    if (!OpenRegularFile(in, source, error))
        return error;
    if (links == TSourceLinks::Refuse && !IsOpenedWithoutLink(in, source))
        return LinkRefusal(source);
    const qint64 size = in.size();
    TDurableFile out(target);
    if (!out.Open(TDurableFile::TFolders::Create))
        return out.Error();
    QByteArray chunk;
    while (!in.atEnd()) {
        chunk = in.read(CopyChunk);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return QStringLiteral("не удалось прочитать файл \"%1\": %2").arg(source, in.errorString());
        if (!out.Write(chunk))
            return out.Error();
    }
    // A source that grows or shrinks while it is copied is not the file
    // whose size was taken: the copy is not trusted.
    if (!out.Commit(size))
        return out.Error();
    return {};
}

TReceiveResult LocalReceive(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                            const TFetchedCodeHandler& fetched)
{
    TReceiveResult result;
    const bool several = codes.size() > 1;
    for (const QString& code : codes) {
        const QString source = several ? exchange.RecLocalFilename + code + QStringLiteral("1.zip")
                                       : exchange.RecLocalFilename;
        const QString target = several ? IncomingCodeFile(exchange.OneSPath, code)
                                       : StripTrailingBackslash(exchange.RecDir) + u'/'
                                             + QFileInfo(exchange.RecLocalFilename).fileName();
        result.ExchangeFile = target;
        RemoveLeftovers(job, target);
        const QFileInfo sourceInfo(source);
        if (sourceInfo.isSymLink()) {
            job.WriteLog(QStringLiteral("Ошибка! ") + LinkRefusal(source) + u'.', true, LocalCategory);
            if (several)
                continue;
            result.EndsJob = true;
            return result;
        }
        if (sourceInfo.exists() && !sourceInfo.isFile()) {
            // A FIFO or a device in the archive's place would hang the job in open().
            job.WriteLog(QStringLiteral("Ошибка! \"%1\" не является обычным файлом, он не копируется.").arg(source), true,
                         LocalCategory);
            if (several)
                continue;
            result.EndsJob = true;
            return result;
        }
        if (!sourceInfo.isFile()) {
            // A run cut off after the copy, with RecDelFile, left the only copy
            // here: it is loaded as the FTP receive loads the file on disk.
            if (!several && QFileInfo(target).isFile()) {
                job.WriteLog(QStringLiteral("Файл \"%1\" не найден. Проверим, есть ли файл на диске...").arg(source),
                             false, LocalCategory);
                return result;
            }
            job.WriteLog(QStringLiteral("Ошибка! Файл \"%1\" не найден.").arg(source), true, LocalCategory);
            if (several)
                continue;
        }
        job.WriteLog(QStringLiteral("Копируем файл \"%1\"...").arg(source), false, LocalCategory);
        if (const QString failure = CopyFileReplacing(source, target, TSourceLinks::Refuse); !failure.isEmpty()) {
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

TSendResult LocalSend(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                      const TServedCodeTest& served, const TDeliveredCodeHandler& delivered)
{
    const bool several = codes.size() > 1;
    for (const QString& code : codes) {
        if (several && served && !served(code))
            continue;
        const QString source = several ? OutgoingCodeFile(exchange.OneSPath, code) : exchange.SendFile;
        const QString target = several ? exchange.SendLocalFilename + code + QStringLiteral("0.zip")
                                       : exchange.SendLocalFilename;
        RemoveLeftovers(job, target);
        job.WriteLog(QStringLiteral("Копируем файл из \"%1\" [%2] в \"%3\"...").arg(source, FormatFileSize(source), target),
                     false, LocalCategory);
        if (const QString failure = CopyFileReplacing(source, target); !failure.isEmpty()) {
            ReportCopyFailure(job, failure, QStringLiteral("Ошибка! Невозможно скопировать файл."));
            if (several)
                continue;
            return {.EndsJob = true};
        }
        job.WriteLog(QStringLiteral("Файл скопирован."), false, LocalCategory);
        if (several && delivered)
            delivered(code);
    }
    return {};
}
