#include "engine/mail/MailTransport.h"

#include "engine/CodeFiles.h"
#include "engine/FileSize.h"
#include "engine/JobContext.h"
#include "engine/mail/MailError.h"
#include "engine/mail/MailServerConnect.h"
#include "engine/mail/MailSubject.h"
#include "engine/mail/MailWorkFile.h"
#include "engine/mail/OutgoingLetter.h"
#include "engine/mail/SmtpClient.h"
#include "platform/Clock.h"
#include "storage/ExchangeSettings.h"
#include "storage/ProgramSettings.h"

#include <QRegularExpression>

namespace {

const QString kMail = QStringLiteral("Mail");

TMailServer SendServer(const TJobContext& job, const ExchangeSettings& exchange, const TMailOptions& options)
{
    TMailServer server;
    server.Host = exchange.SendSMTP.trimmed();
    server.Port = MailPortFromText(exchange.SendPort);
    server.Tls = exchange.SendTLS;
    server.TlsMethod = exchange.SendTLSMethod;
    server.CAFile = job.Settings().CAFile();
    server.TimeoutMs = options.TimeoutMs;
    return server;
}

// SendEmail with every "," read as a line break, one trimmed address a line.
QStringList AddressLines(const QString& sendEmail)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QString text = sendEmail;
    text.replace(u',', u'\n');
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

void SendLetter(TSmtpClient& client, const TOutgoingLetter& letter)
{
    const std::unique_ptr<QTemporaryFile> file = NewMailWorkFile();
    WriteOutgoingLetter(letter, file->fileName());
    file->seek(0);
    client.Send(letter.Sender, letter.Recipient, *file);
}

} // namespace

TMailSendResult MailSend(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                         const TServedCodeTest& served, const TMailOptions& options)
{
    TMailSendResult result;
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
        if (served && !served(code))
            continue;
        Clock().Sleep(2000);
        job.WriteDetail(QStringLiteral("Формируем письмо"), kMail);
        TOutgoingLetter letter;
        letter.AttachmentPath = several ? OutgoingCodeFile(exchange.OneSPath, code) : exchange.SendFile;
        job.WriteLog(QStringLiteral("Прикрепляем к письму файл \"") + letter.AttachmentPath + QStringLiteral("\" [")
                         + FormatFileSize(letter.AttachmentPath) + u']',
                     false, kMail);
        letter.Sender = exchange.SendSenderEmail.trimmed().isEmpty() ? exchange.SendLogin.trimmed()
                                                                     : exchange.SendSenderEmail.trimmed();
        if (addresses.size() < 2) {
            letter.Recipient = exchange.SendEmail.trimmed();
        } else if (k < addresses.size()) {
            letter.Recipient = addresses[k];
        } else {
            job.WriteLog(QStringLiteral("Ошибка! Для кода \"%1\" в списке адресов нет адреса получателя.").arg(code),
                         true, kMail);
            result.EndsJob = true;
            break;
        }
        if (!several) {
            letter.Subject = exchange.SendHeader.trimmed();
        } else if (IsOn(exchange.Send1CFormat)) {
            letter.Subject = OneCFormatSubject(letter.AttachmentPath, exchange.SendZipPsw, job.Settings().CodePage());
            if (letter.Subject.isEmpty()) {
                job.WriteLog(QStringLiteral("Ошибка! Файл \"") + letter.AttachmentPath
                                 + QStringLiteral("\" защищен паролем."),
                             true, kMail);
                continue;
            }
        } else {
            letter.Subject = code + QStringLiteral("0.zip");
        }
        letter.Date = Clock().Now();
        job.WriteLog(QStringLiteral("Отправка письма с темой \"") + letter.Subject + QStringLiteral("\" на \"")
                         + letter.Recipient + u'"',
                     false, kMail);
        try {
            SendLetter(client, letter);
        } catch (const TMailError& error) {
            job.WriteLog(error.Message(), true);
            job.WriteLog(QStringLiteral("Ошибка! Невозможно отправить письмо."), true, kMail);
            if (!several) {
                result.EndsJob = true;
                break;
            }
            continue;
        }
        result.SentCodes.append(code);
        job.WriteLog(QStringLiteral("Письмо отправлено."), false, kMail);
    }
    job.WriteDetail(QStringLiteral("Отключаемся от почтового сервера"), kMail);
    client.Disconnect();
    job.WriteDetail(QStringLiteral("Отключились от почтового сервера"), kMail);
    return result;
}
