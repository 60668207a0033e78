/*
 * Tries the connection settings of an exchange against the real server and returns a verdict with
 * text to show. Each public check turns the exchange's fields into server settings, connects, asks
 * for something harmless where the protocol offers it (a listing or a letter count) and
 * disconnects. No files or letters are transferred. The protocol's own error type becomes a failed
 * outcome with its message; other exceptions pass on to the caller.
 */
#include "engine/ConnectionCheck.h"

#include "engine/ftp/FtpClient.h"
#include "engine/ftp/FtpError.h"
#include "engine/ftp/FtpTransport.h"
#include "engine/mail/MailError.h"
#include "engine/mail/MailServer.h"
#include "engine/mail/Pop3Client.h"
#include "engine/mail/SmtpClient.h"
#include "storage/ExchangeSettings.h"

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
    // The slash stays in the result, so "/MEG1.zip" gives "/" and not an empty name.
    return slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
}

// The settings are taken by value, so the shorter waits set here do not reach the caller's copy.
TCheckOutcome CheckFtp(TFtpSettings settings, const QString& remotePath)
{
    settings.connectTimeoutMs = kCheckTimeoutMs;
    settings.readTimeoutMs = kCheckTimeoutMs;
    const QString folder = ListedFolder(remotePath);
    const QString server = QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    try {
        TFtpClient client(settings);
        client.Connect();
        // Listing is part of the test: a folder the server refuses to list fails the check even
        // though the login worked, and the outcome then carries the failure text below.
        const QStringList listing = client.List(folder);
        client.Disconnect();
        QString text = QStringLiteral("Подключение к FTP-серверу %1 и вход выполнены.\nКаталог \"%2\": строк в ответе %3.")
                           .arg(server, folder)
                           .arg(listing.size());
        for (const QString& line : listing.mid(0, kShownListingLines))
            text += u'\n' + line;
        return {true, text};
    } catch (const TFtpError& error) {
        return {false, QStringLiteral("Ошибка! Не удалось подключиться к FTP-серверу %1.\n%2").arg(server, error.Message())};
    }
}

// Shared by the POP3 and SMTP checks, so both trim the host, read the port and limit the waits in
// the same way.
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
    // Uses the port as MailPortFromText understood it, so the message names the one really tried
    // and not the text typed in.
    return QStringLiteral("%1:%2").arg(server.Host).arg(server.Port);
}

} // namespace

TCheckOutcome CheckReceiveFtp(const ExchangeSettings& exchange)
{
    // The job's own conversion of the settings is reused, so the check differs from it just in the
    // time limits; the file's path serves to find the folder to list.
    return CheckFtp(ReceiveFtpSettings(exchange), exchange.RecFTPFile);
}

TCheckOutcome CheckSendFtp(const ExchangeSettings& exchange)
{
    return CheckFtp(SendFtpSettings(exchange), exchange.SendFTPFile);
}

TCheckOutcome CheckReceiveMail(const ExchangeSettings& exchange, const QString& caFile)
{
    // Built outside the try block because the error text below needs the server's name too.
    const TMailServer server =
        Server(exchange.RecPOP, exchange.RecPort, MailTlsMode(IsOn(exchange.RecTLS), IsOn(exchange.RecSTLS)),
               exchange.RecTLSMethod, caFile);
    try {
        TPop3Client client(server, exchange.RecLogin, exchange.RecPsw);
        client.Connect();
        // Asking for the count shows that the mailbox answers after the login; the letters
        // themselves are neither fetched nor deleted.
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

TCheckOutcome CheckSendMail(const ExchangeSettings& exchange, const QString& caFile)
{
    const TMailServer server =
        Server(exchange.SendSMTP, exchange.SendPort, MailTlsMode(exchange.SendTLS, IsOn(exchange.SendStartTLS)),
               exchange.SendTLSMethod, caFile);
    try {
        // The client is told whether to authenticate. Without SendAuth a wrong login or password
        // therefore goes unnoticed here.
        TSmtpClient client(server, exchange.SendAuth, exchange.SendLogin, exchange.SendPsw);
        client.Connect();
        client.Disconnect();
        // The text claims a login just when one was made; otherwise it says that the connection
        // was without authorisation.
        return {true, exchange.SendAuth
                          ? QStringLiteral("Подключение к SMTP-серверу %1 и вход выполнены.").arg(Peer(server))
                          : QStringLiteral("Подключение к SMTP-серверу %1 выполнено (без авторизации).").arg(Peer(server))};
    } catch (const TMailError& error) {
        return {false, QStringLiteral("Ошибка! Не удалось подключиться к SMTP-серверу %1.\n%2")
                           .arg(Peer(server), error.Message())};
    }
}
