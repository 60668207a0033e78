/*
 * Fetches for each code the latest matching letter from a POP3 mailbox, saves its attachments and,
 * if the exchange asks for it, deletes letters from the server. MailReceive opens one session and
 * passes the codes in order to a TMailReceiver, which searches by headers, downloads the chosen
 * letter to a temporary file, parses it and writes the parts out. The codes share one result, so
 * its ExchangeFile names the attachment saved last. A false return travels up to MailReceive and
 * ends the job; with several codes a failure in one letter or attachment is logged and the work
 * goes on while the connection holds.
 */
#include "core/engine/mail/MailTransport.h"

#include "core/engine/context/JobContext.h"
#include "core/engine/history/OutsideText.h"
#include "core/engine/infobase/CodeFiles.h"
#include "core/engine/mail/AttachmentName.h"
#include "core/engine/mail/IncomingLetter.h"
#include "core/engine/mail/MailError.h"
#include "core/engine/mail/MailServerConnect.h"
#include "core/engine/mail/MailSubject.h"
#include "core/engine/mail/MailWorkFile.h"
#include "core/engine/mail/Pop3Client.h"
#include "core/engine/transport/TransferMeter.h"
#include "core/engine/transport/TransferPace.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/Moment.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"
#include "platform/Clock.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace {

const QString kMail = QStringLiteral("Mail");

QString DateText(const QDateTime& date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// Older than days: now minus the letter date, in days, is more than that.
bool OlderThan(const QDateTime& date, int days)
{
    // A letter dated in the future has a negative age and so does not count as older when days is
    // 0 or more.
    return TMoment::FromDateTime(Clock().Now()).Days() - TMoment::FromDateTime(date).Days() > days;
}

constexpr qint64 kMiB = 1024 * 1024;
// How often a download looks at the disk's free space.
constexpr qint64 kFreeSpaceCheckStep = 4 * kMiB;

// Rounds up, so a size just over a limit does not look equal to it: 0 bytes give 0, 1 byte gives
// 1, and 1048577 bytes give 2.
QString MiBText(qint64 bytes)
{
    return QString::number((bytes + kMiB - 1) / kMiB);
}

// A result of -1 means the free space is unknown. The callers test for it and then let the
// download go on without a disk check.
qint64 FreeSpace(const QString& folder)
{
    QStorageInfo storage(folder);
    storage.refresh();
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// How big a letter may be, and how much of the disk stays free.
struct TLetterBounds {
    qint64 MaxBytes;
    qint64 ReserveBytes;
};

TLetterBounds LetterBounds(const TJobContext& job)
{
    // kMiB is a 64-bit value, so the products do not wrap for limits of several gigabytes: 4096
    // gives 4294967296 bytes.
    return {job.Settings().MailMaxLetterMB() * kMiB, job.Settings().MailDiskReserveMB() * kMiB};
}

// Stops a download that outgrows the bound or the disk; the letter then
// stays on the server.
TPop3Client::TWriteGuard DownloadGuard(const TLetterBounds& bounds, const QString& folder)
{
    // checkedAt starts one step below zero, so the first call measures the disk even at a total of
    // 0. The counter belongs to this one guard, so a new guard is needed for each download.
    return [bounds, folder, checkedAt = qint64(-kFreeSpaceCheckStep)](qint64 total) mutable {
        // The size is tested on every call because it costs nothing; the disk is asked only after
        // another 4 MiB have arrived.
        if (total > bounds.MaxBytes)
            throw TMailError(QStringLiteral("Письмо больше допустимых %1 МБайт: загрузка остановлена, письмо "
                                            "оставлено на почтовом сервере")
                                 .arg(MiBText(bounds.MaxBytes)));
        if (total - checkedAt < kFreeSpaceCheckStep)
            return;
        checkedAt = total;
        const qint64 free = FreeSpace(folder);
        // One step is added to the reserve because that much may be written before the next look.
        // With a reserve of 100 MiB the download stops when less than 104 MiB are free.
        if (free >= 0 && free < bounds.ReserveBytes + kFreeSpaceCheckStep)
            throw TMailError(QStringLiteral("На диске \"%1\" остаётся меньше %2 МБайт: загрузка письма "
                                            "остановлена, письмо оставлено на почтовом сервере")
                                 .arg(folder, MiBText(bounds.ReserveBytes)));
    };
}

// One receive: the job, its exchange and the open mailbox.
class TMailReceiver {
public:
    // Keeps references to the job, the exchange, the handler and the client, so these must outlive
    // the receiver. The number of codes fixes several_ for the whole run, which decides where
    // files go and which failures end the job.
    TMailReceiver(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                  const TFetchedCodeHandler& onFetched, TPop3Client& client)
        : job_(job), exchange_(exchange), several_(codes.size() > 1), onFetched_(onFetched), client_(client),
          codePage_(job.Settings().CodePage())
    {
    }

    // False when the code's failure ends the job.
    bool ReceiveCode(const QString& code, TReceiveResult& result);

private:
    // NotFound is a normal outcome and lets the job go on; EndsJob means the search itself failed.
    enum class TSearch { Found, NotFound, EndsJob };
    TSearch FindNewest(const QString& code, int& best);
    bool FetchAndClean(const QString& code, int best, TReceiveResult& result);
    bool LetterFits(int index, const QString& folder);
    bool SaveAttachments(const TIncomingLetter& letter, const QString& code, TReceiveResult& result, int& saved,
                         bool& allSaved);
    QString TargetFor(const TIncomingLetter::TPart& part, const QString& code) const;
    void DeleteLetter(int index);
    void DeleteOlderLetters(const QString& code);
    bool Matches(const QString& subject, const QString& code) const
    {
        return SubjectMatchesCode(subject, code, exchange_.RecHeader, several_);
    }
    void WriteException(const TMailError& error) { job_.WriteLog(error.Message(), true); }

    TJobContext& job_;
    const ExchangeSettings& exchange_;
    const bool several_;
    const TFetchedCodeHandler& onFetched_;
    TPop3Client& client_;
    const QByteArray codePage_;
};

bool TMailReceiver::ReceiveCode(const QString& code, TReceiveResult& result)
{
    int best = 0;
    switch (FindNewest(code, best)) {
    case TSearch::EndsJob:
        return false;
    case TSearch::NotFound:
        // A missing letter is no failure, since the message announces a look for the file on disk.
        job_.WriteLog(QStringLiteral("Нужное письмо не найдено. Проверим, есть ли файл на диске..."), false, kMail);
        return true;
    case TSearch::Found:
        break;
    }
    try {
        // Download, parsing and clean-up share this one handler, so a TMailError they let through
        // is logged and does not leave ReceiveCode.
        return FetchAndClean(code, best, result);
    } catch (const TMailError& error) {
        WriteException(error);
        job_.WriteLog(QStringLiteral("Ошибка! Письмо не доставленно."), true, kMail);
        // A download cut off drops the connection: the other codes must wait.
        return several_ && client_.IsConnected();
    }
}

// From the newest letter down: the latest-dated letter that matches the code,
// the higher number winning a tie; with RecOld the first too old a letter
// ends the search.
TMailReceiver::TSearch TMailReceiver::FindNewest(const QString& code, int& best)
{
    int count = 0;
    try {
        job_.WriteDetail(QStringLiteral("Получаем к-во писем на сервере"), kMail);
        // Without the number of letters no code can be searched for, so a failure here ends the
        // job even with several codes.
        count = client_.MessageCount();
        Clock().Sleep(3000);
        job_.WriteDetail(QStringLiteral("Ищем нужное письмо..."), kMail);
    } catch (const TMailError& error) {
        WriteException(error);
        job_.WriteLog(QStringLiteral("Ошибка! При работе с почтовым сервером."), true, kMail);
        return TSearch::EndsJob;
    }
    // A letter has to be dated later than this default moment to be chosen.
    QDateTime bestDate = TMoment().ToDateTime();
    for (int i = count; i >= 1; --i) {
        // POP3 keeps the numbers of deleted letters until the session ends, so letters removed for
        // an earlier code still lie in the range and must be passed over.
        if (client_.IsDeleted(i))
            continue;
        TLetterHeaders headers;
        try {
            headers = ParseLetterHeaders(client_.Headers(i), codePage_);
        } catch (const TMailError& error) {
            WriteException(error);
            job_.WriteLog(QStringLiteral("Ошибка! При поиске нужного письма."), true, kMail);
            // With several codes one unreadable letter is skipped and the search goes on; with one
            // code it ends the job.
            if (!several_)
                return TSearch::EndsJob;
            continue;
        }
        // Tested before the subject, so a too old letter ends the search even if it belongs to
        // another code. With RecOld 0 the age does not matter.
        if (exchange_.RecOld > 0 && OlderThan(headers.Date, exchange_.RecOld))
            break;
        // The strict comparison lets the higher number win: if letters 7 and 5 match and bear the
        // same date, 7 is seen first and 5 does not replace it.
        if (Matches(headers.Subject, code) && headers.Date > bestDate) {
            best = i;
            bestDate = headers.Date;
        }
    }
    // POP3 numbers letters from 1, so 0 can stand for none found.
    return best > 0 ? TSearch::Found : TSearch::NotFound;
}

// Returns true also when the letter is left on the server for its size or lack of disk space;
// false is kept for failures that end a job with one code. Deletion comes last, after the
// attachments have been written.
bool TMailReceiver::FetchAndClean(const QString& code, int best, TReceiveResult& result)
{
    // Declared before letter, so it is destroyed after it: the parsed letter reads its parts from
    // this file until then.
    const std::unique_ptr<QTemporaryFile> file = NewMailWorkFile();
    const QString folder = QFileInfo(file->fileName()).absolutePath();
    // The announced size is checked before a byte is loaded; the guard passed to Retrieve covers a
    // size that is unknown or wrong.
    if (!LetterFits(best, folder))
        return true;
    if (!client_.Retrieve(best, *file, DownloadGuard(LetterBounds(job_), folder)))
        return true;
    // The letter is opened again by name below, and bytes still in this object's buffer would be
    // missing from what the parser reads.
    if (!file->flush())
        throw TMailError(QStringLiteral("Не удалось записать письмо во временный файл: %1").arg(file->errorString()));
    const TIncomingLetter letter(file->fileName(), codePage_);
    job_.WriteLog(QStringLiteral("Найдено нужное письмо от ") + DateText(letter.Headers().Date), false, kMail);
    job_.WriteLog(QStringLiteral("Загружаем письмо..."), false, kMail);
    const QList<TIncomingLetter::TPart>& parts = letter.Parts();
    const bool hasAttachment =
        std::any_of(parts.begin(), parts.end(), [](const TIncomingLetter::TPart& part) { return part.IsAttachment; });
    // With several codes a letter without attachments is not an error: the loop below saves
    // nothing and the letter stays on the server.
    if (!hasAttachment && !several_) {
        job_.WriteLog(QStringLiteral("Ошибка! Письмо не имеет вложений."), true, kMail);
        return false;
    }
    int saved = 0;
    bool allSaved = true;
    if (!SaveAttachments(letter, code, result, saved, allSaved))
        return false;
    // Without this setting the mailbox is left as it was, whatever was saved.
    if (!exchange_.RecDelFile)
        return true;
    // One failed attachment keeps the letter, so the next run can fetch it again.
    if (!allSaved) {
        job_.WriteLog(QStringLiteral("Письмо оставлено на почтовом сервере: не все вложения сохранены"), false, kMail);
        return true;
    }
    // Reached with nothing saved only when the letter had no attachment, which is possible just
    // with several codes.
    if (saved == 0) {
        job_.WriteLog(QStringLiteral("Письмо оставлено на почтовом сервере: из него не сохранено ни одного вложения"),
                      false, kMail);
        return true;
    }
    // The letter just saved goes first, so the sweep over the others meets it already marked as
    // deleted.
    DeleteLetter(best);
    DeleteOlderLetters(code);
    return true;
}

// The size the server gives against the bound and the disk's free space.
bool TMailReceiver::LetterFits(int index, const QString& folder)
{
    const TLetterBounds bounds = LetterBounds(job_);
    const qint64 size = client_.Size(index);
    // A negative size means it is not known; the download then starts and relies on its guard.
    if (size < 0)
        return true;
    if (size > bounds.MaxBytes) {
        job_.WriteLog(QStringLiteral("Ошибка! Письмо размером %1 МБайт больше допустимых %2 МБайт: оставлено на "
                                     "почтовом сервере.")
                          .arg(MiBText(size), MiBText(bounds.MaxBytes)),
                      true, kMail);
        return false;
    }
    const qint64 free = FreeSpace(folder);
    // Tests what would be left after the download: a letter of 50 MiB with 120 MiB free leaves 70,
    // which a reserve of 100 refuses. The message rounds the size up and the free space down, so
    // it does not promise more room than there is.
    if (free >= 0 && free - size < bounds.ReserveBytes) {
        job_.WriteLog(QStringLiteral("Ошибка! Для письма размером %1 МБайт мало места на диске \"%2\" (свободно %3 "
                                     "МБайт, в запасе должно оставаться %4 МБайт): письмо оставлено на почтовом "
                                     "сервере.")
                          .arg(MiBText(size), folder, QString::number(free / kMiB), MiBText(bounds.ReserveBytes)),
                      true, kMail);
        return false;
    }
    return true;
}

// False when a failure ends the job (one code); saved counts the attachments
// written, allSaved tells whether every attachment reached its target.
bool TMailReceiver::SaveAttachments(const TIncomingLetter& letter, const QString& code, TReceiveResult& result,
                                    int& saved, bool& allSaved)
{
    const QList<TIncomingLetter::TPart>& parts = letter.Parts();
    for (int i = 0; i < parts.size(); ++i) {
        // Parts that are no attachments are skipped but keep their place, because i must be the
        // index in the letter that SaveAttachment expects.
        if (!parts[i].IsAttachment)
            continue;
        try {
            const QString target = TargetFor(parts[i], code);
            job_.WriteLog(QStringLiteral("Записываем файл в ") + target, false, kMail);
            // The old file goes before the new one is written, so that after a failed save a file
            // from an earlier exchange is not taken for the new one.
            QFile::remove(target);
            letter.SaveAttachment(i, target);
            ++saved;
            // Overwritten by each saved attachment, so the last one remains.
            result.ExchangeFile = target;
            // Called after the file is in place, once per saved attachment, and only when several
            // codes are received.
            if (several_ && onFetched_)
                onFetched_(code);
        } catch (const TMailError& error) {
            allSaved = false;
            WriteException(error);
            job_.WriteLog(QStringLiteral("Ошибка! Письмо не доставленно."), true, kMail);
            // With one code the first failure also gives up the attachments that follow; with
            // several the loop goes on to the next.
            if (!several_)
                return false;
        }
    }
    return true;
}

QString TMailReceiver::TargetFor(const TIncomingLetter::TPart& part, const QString& code) const
{
    // The name in the letter plays no part here: the target depends on the code alone, so a second
    // attachment of the same letter takes the place of the first.
    if (several_)
        return IncomingCodeFile(exchange_.OneSPath, code);
    const QString name = SafeAttachmentName(part.FileName);
    // The error is caught in SaveAttachments and counts as an unsaved attachment, so the letter
    // stays on the server. OneLine is applied because the name comes from the letter and goes into
    // the log.
    if (name.isEmpty())
        throw TMailError(QStringLiteral("Недопустимое имя вложения \"%1\": файл не записан").arg(OneLine(part.FileName)));
    // The trailing backslash is removed first, so a folder written with or without it gives the
    // same path.
    return StripTrailingBackslash(exchange_.RecDir) + u'/' + name;
}

// Handles its own failures: by now the attachments are saved, and a letter that cannot be deleted
// must not turn that into a failed receive.
void TMailReceiver::DeleteLetter(int index)
{
    job_.WriteDetail(QStringLiteral("Удаляем письмо с почтового сервера"), kMail);
    try {
        if (client_.Delete(index))
            job_.WriteLog(QStringLiteral("Письмо удалено с почтового сервера"), false, kMail);
        else
            job_.WriteLog(QStringLiteral("Ошибка при удалении письма с почтового сервера"), true, kMail);
        Clock().Sleep(3000);
    } catch (const TMailError& error) {
        WriteException(error);
        job_.WriteLog(QStringLiteral("Ошибка при удалении письма с почтового сервера"), true, kMail);
    }
}

// The older letters of the same kind; the age test is made whatever RecOld
// is, so RecOld 0 stops at the first letter.
void TMailReceiver::DeleteOlderLetters(const QString& code)
{
    job_.WriteLog(QStringLiteral("Удаляем с сервера старые письма..."), false, kMail);
    // Outside the try below, so a failure to count the letters goes up to ReceiveCode and is
    // logged there.
    const int count = client_.MessageCount();
    for (int i = count; i >= 1; --i) {
        if (client_.IsDeleted(i))
            continue;
        try {
            const TLetterHeaders headers = ParseLetterHeaders(client_.Headers(i), codePage_);
            // Matching letters within RecOld days are deleted on the way down, and the first
            // letter past that age ends the sweep. With RecOld 30 a letter 10 days old goes, and
            // one 31 days old stops the loop and stays.
            if (OlderThan(headers.Date, exchange_.RecOld))
                break;
            // The order matters: a deletion is requested only once the subject matches, so letters
            // of other codes are left alone.
            if (Matches(headers.Subject, code) && client_.Delete(i))
                job_.WriteLog(QStringLiteral("Письмо \"") + OneLine(headers.Subject) + QStringLiteral("\" от ")
                                  + DateText(headers.Date) + QStringLiteral("\" удалено с почтового сервера"),
                              false, kMail);
        } catch (const TMailError&) {
            // A letter that cannot be looked at stays; the next one may be fine.
        }
    }
}

// Gathers the connection settings from three sources: the exchange gives the address and the TLS
// choice, the program settings the CA file, the options the time-out. The floor and the progress
// sink come from the job and apply while a letter moves.
TMailServer ReceiveServer(TJobContext& job, const ExchangeSettings& exchange, const TMailOptions& options)
{
    TMailServer server;
    server.Host = exchange.RecPOP.trimmed();
    server.Port = MailPortFromText(exchange.RecPort);
    server.Tls = MailTlsMode(IsOn(exchange.RecTLS), IsOn(exchange.RecSTLS));
    server.TlsMethod = exchange.RecTLSMethod;
    server.CAFile = job.Settings().CAFile();
    server.TimeoutMs = options.TimeoutMs;
    server.Floor = JobTransferFloor(job);
    server.Progress = JobTransferProgress(job);
    return server;
}

} // namespace

TReceiveResult MailReceive(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                           const TFetchedCodeHandler& onFetched, const TMailOptions& options)
{
    TReceiveResult result;
    job.WriteDetail(QStringLiteral("Подготавливаем подключение к почтовому серверу"), kMail);
    TPop3Client client(ReceiveServer(job, exchange, options), exchange.RecLogin, exchange.RecPsw);
    // Without a session there is nothing to search or to close, so this path returns before the
    // receiver is made.
    if (!ConnectToMailServer(job, client)) {
        result.EndsJob = true;
        return result;
    }

    TMailReceiver receiver(job, exchange, codes, onFetched, client);
    for (const QString& code : codes) {
        // The codes that follow are not tried after a false, but the session is still closed
        // below.
        if (!receiver.ReceiveCode(code, result)) {
            result.EndsJob = true;
            break;
        }
    }
    job.WriteDetail(QStringLiteral("Отключаемся от почтового сервера"), kMail);
    // A POP3 server removes marked letters only when the session ends properly, so a failure above
    // breaks out of the loop and does not return past this call.
    client.Disconnect();
    return result;
}
