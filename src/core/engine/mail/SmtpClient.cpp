#include "engine/mail/SmtpClient.h"

#include "engine/mail/MailError.h"

#include <QHostInfo>
#include <QIODevice>
#include <QRegularExpression>

namespace {

// An address with a line break or angle brackets would change the command.
QByteArray MailboxText(const QString& address)
{
    const QByteArray bytes = address.trimmed().toUtf8();
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>')
            throw TMailError(QStringLiteral("Недопустимый почтовый адрес \"%1\"").arg(address));
    }
    return bytes;
}

// The name this computer greets with; "localhost" when it has no usable one.
QByteArray GreetingName()
{
    static const QRegularExpression domain(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    const QString name = QHostInfo::localHostName();
    return domain.match(name).hasMatch() ? name.toLatin1() : QByteArrayLiteral("localhost");
}

} // namespace

TSmtpClient::TSmtpClient(const TMailServer& server, bool authenticate, QString login, QString password)
    : connection_(server), authenticate_(authenticate), login_(std::move(login)), password_(std::move(password))
{
}

TSmtpClient::~TSmtpClient()
{
    connection_.Close();
}

void TSmtpClient::Connect()
{
    connection_.Open();
    QByteArray text;
    const int greeting = ReadReply(&text);
    if (greeting != 220)
        throw TMailError(QStringLiteral("Сервер %1 отказал в подключении: %2")
                             .arg(connection_.Peer(), QString::fromUtf8(text)));
    const QByteArray name = GreetingName();
    connection_.WriteLine("EHLO " + name);
    if (ReadReply() != 250)
        Expect("HELO " + name, "HELO", {250});
    if (authenticate_)
        Login();
}

void TSmtpClient::Login()
{
    connection_.WriteLine("AUTH LOGIN");
    QByteArray text;
    int code = ReadReply(&text);
    if (code == 334) {
        connection_.WriteLine(login_.toUtf8().toBase64());
        code = ReadReply(&text);
    }
    if (code == 334) {
        connection_.WriteLine(password_.toUtf8().toBase64());
        code = ReadReply(&text);
    }
    if (code != 235)
        throw TMailError(QStringLiteral("Сервер %1 не принял логин и пароль (AUTH LOGIN): %2")
                             .arg(connection_.Peer(), QString::fromUtf8(text)));
}

void TSmtpClient::Send(const QString& sender, const QString& recipient, QIODevice& letter)
{
    const QByteArray from = MailboxText(sender);
    const QByteArray to = MailboxText(recipient);
    Expect("MAIL FROM:<" + from + ">", "MAIL FROM", {250});
    bool inData = false;
    try {
        Expect("RCPT TO:<" + to + ">", "RCPT TO", {250, 251});
        Expect("DATA", "DATA", {354});
        inData = true;
        SendData(letter);
        QByteArray text;
        if (ReadReply(&text) != 250)
            throw TMailError(QStringLiteral("Сервер %1 не принял письмо: %2")
                                 .arg(connection_.Peer(), QString::fromUtf8(text)));
    } catch (const TMailError&) {
        // A refused recipient leaves the transaction open; without RSET the
        // next letter's MAIL FROM would be refused as well.
        if (!inData)
            Reset();
        throw;
    }
}

void TSmtpClient::Reset()
{
    try {
        if (connection_.IsOpen()) {
            connection_.WriteLine("RSET");
            ReadReply();
        }
    } catch (const TMailError&) {
        // The letter's own failure is what gets reported.
    }
}

// The letter line by line with CR LF line ends, every line that starts with a
// dot given one more, then the lone dot that ends the data.
void TSmtpClient::SendData(QIODevice& letter)
{
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray out;
    bool lineStart = true;
    while (!letter.atEnd()) {
        QByteArray piece = letter.readLine(kChunk);
        if (piece.isEmpty()) {
            if (letter.atEnd())
                break;
            throw TMailError(QStringLiteral("Не удалось прочитать письмо: %1").arg(letter.errorString()));
        }
        const bool complete = piece.endsWith('\n');
        if (complete) {
            piece.chop(1);
            if (piece.endsWith('\r'))
                piece.chop(1);
        }
        if (lineStart && piece.startsWith('.'))
            out += '.';
        out += piece;
        if (complete)
            out += "\r\n";
        lineStart = complete;
        if (out.size() >= kChunk) {
            connection_.Write(out);
            out.clear();
        }
    }
    if (!lineStart)
        out += "\r\n";
    out += ".\r\n";
    connection_.Write(out);
    connection_.Flush();
}

void TSmtpClient::Disconnect()
{
    try {
        if (connection_.IsOpen()) {
            connection_.WriteLine("QUIT");
            ReadReply();
        }
    } catch (const TMailError&) {
        // The server is gone already; closing is all that is left.
    }
    connection_.Close();
}

int TSmtpClient::ReadReply(QByteArray* text)
{
    for (;;) {
        const QByteArray line = connection_.ReadLine();
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        if (!ok || line.size() < 3)
            throw TMailError(QStringLiteral("Непонятный ответ сервера %1: %2")
                                 .arg(connection_.Peer(), QString::fromUtf8(line)));
        if (line.size() == 3 || line.at(3) != '-') {
            if (text)
                *text = line;
            return code;
        }
    }
}

void TSmtpClient::Expect(const QByteArray& command, const QByteArray& shownAs, std::initializer_list<int> codes)
{
    connection_.WriteLine(command);
    QByteArray text;
    const int code = ReadReply(&text);
    for (const int wanted : codes) {
        if (code == wanted)
            return;
    }
    throw TMailError(QStringLiteral("Сервер %1 ответил на %2: %3")
                         .arg(connection_.Peer(), QString::fromLatin1(shownAs), QString::fromUtf8(text)));
}
