#include "core/engine/jobs/ConnectionCheck.h"

#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"
#include "core/engine/ftp/FtpTransport.h"
#include "core/engine/mail/MailError.h"
#include "core/engine/mail/MailServer.h"
#include "core/engine/mail/MailTransport.h"
#include "core/engine/mail/Pop3Client.h"
#include "core/engine/mail/SmtpClient.h"
#include "core/storage/ExchangeSettings.h"

namespace {

// A check is a person waiting at the dialog: shorter waits than a job's.
constexpr int kCheckTimeoutMs = 15000;
// Listing lines shown after a successful FTP check.
constexpr int kShownListingLines = 10;

// The folder part of the remote path ("/raspred/MEG1.zip" -> "/raspred/");
// the server's current folder when there is none.
QString ListedFolder(const QString& remotePath)
{
    const QString path = remotePath.trimmed();
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
}

void Tell(const TCheckStep& step, const QString& text)
{
    if (step)
        step(text);
}

TCheckOutcome CheckFtp(TFtpSettings settings, const QString& remotePath, bool receive, const TCheckStep& step)
{
    settings.connectTimeoutMs = kCheckTimeoutMs;
    settings.readTimeoutMs = kCheckTimeoutMs;
    const QString folder = ListedFolder(remotePath);
    const QString server = QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    TFtpClient client(settings);
    try {
        Tell(step, QStringLiteral("Подключение к FTP-серверу %1 и вход…").arg(server));
        client.Connect();
    } catch (const TFtpError& error) {
        return {false, QStringLiteral("Ошибка! Не удалось подключиться к FTP-серверу %1.\n%2").arg(server, error.Message())};
    }
    const QString loggedIn = QStringLiteral("Подключение к FTP-серверу %1 и вход выполнены").arg(server);
    try {
        Tell(step, QStringLiteral("Поиск каталога \"%1\"…").arg(folder));
        if (folder != u"." && !client.HasFolder(folder)) {
            client.Disconnect();
            return {false, QStringLiteral("Ошибка! %1, но каталога \"%2\" на сервере нет.").arg(loggedIn, folder)};
        }
        QString found;
        if (receive) {
            const QString file = remotePath.trimmed();
            Tell(step, QStringLiteral("Поиск файла \"%1\"…").arg(file));
            const TFtpRemoteFile remote = client.FindFile(file);
            if (!remote.exists) {
                client.Disconnect();
                return {false, QStringLiteral("Ошибка! %1, но файла \"%2\" на сервере нет.").arg(loggedIn, file)};
            }
            found = QStringLiteral("\nФайл \"%1\" на сервере есть").arg(file) +
                    (remote.size ? QStringLiteral(" (%1 байт).").arg(*remote.size) : QStringLiteral("."));
        }
        Tell(step, QStringLiteral("Чтение каталога \"%1\"…").arg(folder));
        const QStringList listing = client.List(folder);
        client.Disconnect();
        QString text = loggedIn + u'.' + found +
                       QStringLiteral("\nКаталог \"%1\": строк в ответе %2.").arg(folder).arg(listing.size());
        for (const QString& line : listing.mid(0, kShownListingLines))
            text += u'\n' + line;
        return {true, text};
    } catch (const TFtpError& error) {
        client.Disconnect();
        return {false, QStringLiteral("Ошибка! %1, но сервер отказал.\n%2").arg(loggedIn, error.Message())};
    }
}

TMailServer Server(const QString& host, const QString& port, TMailTls tls, int tlsMethod, const QString& caFile)
{
    TMailServer server;
    server.Host = host.trimmed();
    server.Port = MailPortFromText(port);
    server.Tls = tls;
    server.TlsMethod = tlsMethod;
    server.CAFile = caFile;
    server.TimeoutMs = kCheckTimeoutMs;
    return server;
}

QString Peer(const TMailServer& server)
{
    return QStringLiteral("%1:%2").arg(server.Host).arg(server.Port);
}

} // namespace

TCheckOutcome CheckReceiveFtp(const ExchangeSettings& exchange, const TCheckStep& step)
{
    return CheckFtp(ReceiveFtpSettings(exchange), exchange.RecFTPFile, true, step);
}

TCheckOutcome CheckSendFtp(const ExchangeSettings& exchange, const TCheckStep& step)
{
    return CheckFtp(SendFtpSettings(exchange), exchange.SendFTPFile, false, step);
}

TCheckOutcome CheckReceiveMail(const ExchangeSettings& exchange, const QString& caFile, const TCheckStep& step)
{
    const TMailServer server =
        Server(exchange.RecPOP, exchange.RecPort, MailTlsMode(IsOn(exchange.RecTLS), IsOn(exchange.RecSTLS)),
               exchange.RecTLSMethod, caFile);
    try {
        TPop3Client client(server, exchange.RecLogin, exchange.RecPsw);
        Tell(step, QStringLiteral("Подключение к POP3-серверу %1 и вход…").arg(Peer(server)));
        client.Connect();
        Tell(step, QStringLiteral("Подсчёт писем…"));
        const int letters = client.MessageCount();
        client.Disconnect();
        return {true, QStringLiteral("Подключение к POP3-серверу %1 и вход выполнены.\nПисем в ящике: %2.")
                          .arg(Peer(server))
                          .arg(letters)};
    } catch (const TMailError& error) {
        return {false, QStringLiteral("Ошибка! Не удалось подключиться к POP3-серверу %1.\n%2")
                           .arg(Peer(server), error.Message())};
    }
}

TCheckOutcome CheckSendMail(const ExchangeSettings& exchange, const QString& caFile, const TCheckStep& step)
{
    const TMailServer server =
        Server(exchange.SendSMTP, exchange.SendPort, MailTlsMode(exchange.SendTLS, IsOn(exchange.SendStartTLS)),
               exchange.SendTLSMethod, caFile);
    TSmtpClient client(server, exchange.SendAuth, exchange.SendLogin, exchange.SendPsw);
    try {
        Tell(step, QStringLiteral("Подключение к SMTP-серверу %1…").arg(Peer(server)));
        client.Connect();
    } catch (const TMailError& error) {
        return {false, QStringLiteral("Ошибка! Не удалось подключиться к SMTP-серверу %1.\n%2")
                           .arg(Peer(server), error.Message())};
    }
    const QString sender = LetterSender(exchange);
    try {
        Tell(step, QStringLiteral("Проверка отправителя \"%1\"…").arg(sender));
        client.TrySender(sender);
        client.Disconnect();
        return {true, (exchange.SendAuth
                           ? QStringLiteral("Подключение к SMTP-серверу %1 и вход выполнены.").arg(Peer(server))
                           : QStringLiteral("Подключение к SMTP-серверу %1 выполнено (без авторизации).").arg(Peer(server))) +
                          QStringLiteral("\nСервер принимает письма от \"%1\".").arg(sender)};
    } catch (const TMailError& error) {
        client.Disconnect();
        return {false, QStringLiteral("Ошибка! SMTP-сервер %1 не принимает письма от \"%2\"%3.\n%4")
                           .arg(Peer(server), sender,
                                exchange.SendAuth ? QString() : QStringLiteral(" без авторизации"), error.Message())};
    }
}
