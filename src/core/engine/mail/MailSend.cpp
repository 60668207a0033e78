/*
 * Sends outgoing archives by SMTP, one letter for each code that passes the served test, all over
 * a single connection. The settings become a server description, the client connects, and then
 * each code gets its attachment, recipients and subject; the letter is written whole to a
 * temporary file and sent from there. A letter that fails ends the job when there is one code,
 * while with several the loop moves on to the next. A code without an address in the list stops
 * the loop, and the disconnect still follows.
 */
#include "core/engine/mail/MailTransport.h"

#include "core/engine/context/JobContext.h"
#include "core/engine/history/FileSize.h"
#include "core/engine/infobase/CodeFiles.h"
#include "core/engine/mail/MailError.h"
#include "core/engine/mail/MailServerConnect.h"
#include "core/engine/mail/MailSubject.h"
#include "core/engine/mail/MailWorkFile.h"
#include "core/engine/mail/OutgoingLetter.h"
#include "core/engine/mail/SmtpClient.h"
#include "core/engine/transport/TransferMeter.h"
#include "core/engine/transport/TransferPace.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "platform/Clock.h"

#include <QRegularExpression>

namespace {

const QString kMail = QStringLiteral("Mail");

TMailServer SendServer(TJobContext& job, const ExchangeSettings& exchange, const TMailOptions& options)
{
    TMailServer server;
    server.Host = exchange.SendSMTP.trimmed();
    server.Port = MailPortFromText(exchange.SendPort);
    // The STARTTLS flag counts only while the TLS flag is on; with TLS off the connection stays
    // plain.
    server.Tls = MailTlsMode(exchange.SendTLS, IsOn(exchange.SendStartTLS));
    server.TlsMethod = exchange.SendTLSMethod;
    server.CAFile = job.Settings().CAFile();
    server.TimeoutMs = options.TimeoutMs;
    server.Floor = JobTransferFloor(job);
    server.Progress = JobTransferProgress(job);
    return server;
}

// SendEmail with every "," read as a line break, one trimmed address a line.
QStringList AddressLines(const QString& sendEmail)
{
    // CR LF stands first in the pattern so that it counts as one break, not two with an empty line
    // between.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QString text = sendEmail;
    text.replace(u',', u'\n');
    QStringList lines = text.split(breaks);
    // Only one empty line at the end is dropped: "a,b" followed by a line break gives two
    // addresses. Empty lines in the middle stay, because an address is matched to its code by
    // position.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

// One code's recipient text may name several addresses, separated by ";"
// as Windows mail programs write them.
QStringList RecipientAddresses(const QString& recipient)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    // Empty parts are skipped, so "a; b;" gives just a and b.
    return recipient.split(separators, Qt::SkipEmptyParts);
}

TSmtpDelivery SendLetter(TSmtpClient& client, const TOutgoingLetter& letter)
{
    // The file lives until this function returns or throws, so it has to outlast Send.
    // WriteOutgoingLetter opens it by name and truncates it in place, which lets the handle
    // already open here read the finished letter; seek(0) makes the sending start at its first
    // byte.
    const std::unique_ptr<QTemporaryFile> file = NewMailWorkFile();
    WriteOutgoingLetter(letter, file->fileName());
    file->seek(0);
    return client.Send(letter.Sender, letter.Recipients, *file, file->size());
}

} // namespace

QString LetterSender(const ExchangeSettings& exchange)
{
    // A sender of nothing but spaces counts as empty and gives way to the login.
    return exchange.SendSenderEmail.trimmed().isEmpty() ? exchange.SendLogin.trimmed()
                                                        : exchange.SendSenderEmail.trimmed();
}

TSendResult MailSend(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                     const TServedCodeTest& served, const TDeliveredCodeHandler& delivered, const TMailOptions& options)
{
    TSendResult result;
    // Judged by the codes passed in, not by those served: two codes of which one is skipped still
    // use the per-code file, subject and failure rules.
    const bool several = codes.size() > 1;
    job.WriteDetail(QStringLiteral("Подготавливаем подключение к почтовому серверу"), kMail);
    TSmtpClient client(SendServer(job, exchange, options), exchange.SendAuth, exchange.SendLogin, exchange.SendPsw);
    if (!ConnectToMailServer(job, client)) {
        result.EndsJob = true;
        return result;
    }

    const QStringList addresses = AddressLines(exchange.SendEmail);
    for (int k = 0; k < codes.size(); ++k) {
        const QString& code = codes[k];
        // An empty test serves every code. A skipped code still advances k, so the codes after it
        // keep their own lines in the address list.
        if (served && !served(code))
            continue;
        // The pause comes before each letter, the first included; skipped codes do not wait.
        Clock().Sleep(2000);
        job.WriteDetail(QStringLiteral("Формируем письмо"), kMail);
        TOutgoingLetter letter;
        letter.AttachmentPath = several ? OutgoingCodeFile(exchange.OneSPath, code) : exchange.SendFile;
        job.WriteLog(QStringLiteral("Прикрепляем к письму файл \"") + letter.AttachmentPath + QStringLiteral("\" [")
                         + FormatFileSize(letter.AttachmentPath) + u']',
                     false, kMail);
        letter.Sender = LetterSender(exchange);
        QString recipient;
        // With fewer than two lines the same recipient text serves all codes; otherwise code k
        // takes line k.
        if (addresses.size() < 2) {
            recipient = exchange.SendEmail.trimmed();
        } else if (k < addresses.size()) {
            recipient = addresses[k];
        } else {
            job.WriteLog(QStringLiteral("Ошибка! Для кода \"%1\" в списке адресов нет адреса получателя.").arg(code),
                         true, kMail);
            result.EndsJob = true;
            // Leaves the loop rather than the function, so that the session is still closed below.
            break;
        }
        if (!several) {
            letter.Subject = exchange.SendHeader.trimmed();
        } else if (IsOn(exchange.Send1CFormat)) {
            letter.Subject = OneCFormatSubject(letter.AttachmentPath, exchange.SendZipPsw, job.Settings().CodePage());
            // An archive that was read gives at least the fixed opening words, so an empty subject
            // can only mean a failure. Just this code is passed over.
            if (letter.Subject.isEmpty()) {
                job.WriteLog(QStringLiteral("Ошибка! Файл \"") + letter.AttachmentPath
                                 + QStringLiteral("\" защищен паролем."),
                             true, kMail);
                continue;
            }
        } else {
            letter.Subject = code + QStringLiteral("0.zip");
        }
        letter.Recipients = RecipientAddresses(recipient);
        letter.Date = Clock().Now();
        job.WriteLog(QStringLiteral("Отправка письма с темой \"") + letter.Subject + QStringLiteral("\" на \"")
                         + recipient + u'"',
                     false, kMail);
        TSmtpDelivery delivery;
        // Creating the temporary file, building the letter and sending it all report by
        // TMailError; catching it here keeps one bad letter from skipping the remaining codes and
        // the disconnect.
        try {
            delivery = SendLetter(client, letter);
        } catch (const TMailError& error) {
            job.WriteLog(error.Message(), true);
            delivery = {};
        }
        for (const TSmtpRefusal& refusal : std::as_const(delivery.Refused))
            job.WriteLog(QStringLiteral("Сервер не принял адрес получателя \"%1\": %2").arg(refusal.Address, refusal.Reply),
                         true);
        if (delivery.Sent && delivery.Refused.isEmpty()) {
            job.WriteLog(QStringLiteral("Письмо отправлено."), false, kMail);
            if (several && delivered)
                delivered(code);
            continue;
        }
        // A letter that reached only some of its addresses still fails the code:
        // the others have no archive.
        job.WriteLog(delivery.Sent ? QStringLiteral("Ошибка! Письмо отправлено не всем получателям.")
                                   : QStringLiteral("Ошибка! Невозможно отправить письмо."),
                     true, kMail);
        if (!several) {
            result.EndsJob = true;
            break;
        }
    }
    job.WriteDetail(QStringLiteral("Отключаемся от почтового сервера"), kMail);
    client.Disconnect();
    job.WriteDetail(QStringLiteral("Отключились от почтового сервера"), kMail);
    return result;
}
