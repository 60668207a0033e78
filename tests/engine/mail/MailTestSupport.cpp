/*
 * Builds the letters the mail tests feed to their servers and starts the scripted POP3 server.
 * MultipartLetter puts its MIME body together and passes it to Letter, which adds the headers,
 * while MailDate supplies the matching date text.
 */
#include "MailTestSupport.h"

#include <QDir>
#include <QLocale>

namespace mailtest {

using namespace testsupport;

bool TFaultyPop3Server::Start(const QString& folder, const QStringList& extraArgs)
{
    folder_ = folder;
    log_ = folder + ".log";
    QDir().mkpath(folder);
    QString error;
    // The port is chosen inside the callback, so port_ matches the arguments of the latest call.
    return StartOnFreePorts(process_, "/usr/bin/python3", [&](QList<quint16>& ports) {
        port_ = FreePort();
        ports << port_;
        return QStringList{ServerScript("pop3_faulty.py"), "--port", QString::number(port_), "--folder", folder,
                           "--log", log_}
            + extraArgs;
    }, error);
}

QStringList TFaultyPop3Server::Commands() const
{
    return QString::fromUtf8(ReadFile(log_)).split(u'\n', Qt::SkipEmptyParts);
}

QByteArray Letter(const QStringList& headers, const QByteArray& body)
{
    QByteArray out;
    for (const QString& header : headers)
        out += header.toUtf8() + "\r\n";
    out += "\r\n" + body;
    return out;
}

QByteArray MultipartLetter(const QString& subject, const QString& date, const QList<TAttachment>& attachments)
{
    QStringList headers{"From: peer@example.org", "To: base@example.org", "Subject: " + subject, "MIME-Version: 1.0",
                        "Content-Type: multipart/mixed; boundary=\"=_b0\""};
    if (!date.isEmpty())
        headers << "Date: " + date;
    QByteArray body = "--=_b0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nexchange\r\n";
    for (const TAttachment& a : attachments) {
        body += "--=_b0\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: " + a.Encoding
            + "\r\nContent-Disposition: attachment; " + a.NameParams + "\r\n\r\n";
        // A raw body goes in as it stands, which lets a test send damaged base64.
        if (!a.RawBody.isEmpty()) {
            body += a.RawBody + "\r\n";
            continue;
        }
        const QByteArray encoded = a.Data.toBase64();
        // MIME allows 76 characters a line: 200 characters become 76, 76 and 48.
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            body += encoded.mid(i, 76) + "\r\n";
    }
    body += "--=_b0--\r\n";
    return Letter(headers, body);
}

QString MailDate(const QDateTime& moment)
{
    // An offset of -12600 seconds is -210 minutes and gives "-0330". The sign is written apart, so
    // hours and minutes are taken from the absolute value.
    const int offset = moment.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? u'-' : u'+')
                             .arg(qAbs(offset) / 60, 2, 10, QChar(u'0'))
                             .arg(qAbs(offset) % 60, 2, 10, QChar(u'0'));
    // The C locale keeps day and month names English on a machine set to another language.
    return QLocale::c().toString(moment, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone;
}

} // namespace mailtest
