#include "core/engine/mail/SmtpClient.h"

#include "core/engine/mail/MailError.h"

#include <QHostInfo>
#include <QIODevice>
#include <QRegularExpression>

namespace {

// An address with a line break or angle brackets would change the command.
QByteArray MailboxText(const QString& address)
{
    const QByteArray bytes = address.trimmed().toUtf8();
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 address would be
    // negative there and fall below 0x20. Line breaks at either end are gone after trimming; one
    // inside the address throws.
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>')
            throw TMailError(QStringLiteral("Недопустимый почтовый адрес \"%1\"").arg(address));
    }
    return bytes;
}

// The name this computer greets with; "localhost" when it has no usable one.
QByteArray GreetingName()
{
    // Letters, digits, dots and hyphens, with a letter or digit at both ends: "my-pc" passes,
    // "my_pc" becomes "localhost".
    static const QRegularExpression domain(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    const QString name = QHostInfo::localHostName();
    return domain.match(name).hasMatch() ? name.toLatin1() : QByteArrayLiteral("localhost");
}

} // namespace

TSmtpExtensions ParseSmtpExtensions(const QList<QByteArray>& lines)
{
    TSmtpExtensions extensions;
    extensions.Extended = true;
    for (const QByteArray& line : lines) {
        // "AUTH=LOGIN PLAIN" is the form of servers older than RFC 4954.
        QList<QByteArray> words = line.trimmed().toUpper().replace('=', ' ').simplified().split(' ');
        // "auth=login plain" has become AUTH, LOGIN, PLAIN by now. Even an empty line splits into
        // one empty word, so there is something to take.
        const QByteArray keyword = words.takeFirst();
        if (keyword == "STARTTLS") {
            extensions.StartTls = true;
        } else if (keyword == "SIZE") {
            extensions.Size = true;
        } else if (keyword == "AUTH") {
            // A server may list its mechanisms in both the "AUTH " and the "AUTH=" form; a
            // mechanism named twice is kept once.
            for (const QByteArray& mechanism : std::as_const(words))
                if (!extensions.Auth.contains(QString::fromLatin1(mechanism)))
                    extensions.Auth << QString::fromLatin1(mechanism);
        }
    }
    return extensions;
}

TSmtpClient::TSmtpClient(const TMailServer& server, bool authenticate, QString login, QString password)
    : connection_(server), authenticate_(authenticate), login_(std::move(login)), password_(std::move(password))
{
}

TSmtpClient::~TSmtpClient()
{
    // Closes without QUIT; Disconnect is the way to say goodbye first.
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
    // Comes before the upgrade because UpgradeToTls looks for STARTTLS in the extensions this
    // fills.
    Greet();
    if (connection_.Tls() == TMailTls::Upgrade)
        UpgradeToTls();
    if (authenticate_)
        Login();
}

void TSmtpClient::Greet()
{
    const QByteArray name = GreetingName();
    connection_.WriteLine("EHLO " + name);
    QList<QByteArray> lines;
    if (ReadReply(nullptr, &lines) == 250) {
        // The first line of the answer is the server's greeting, not an extension.
        extensions_ = ParseSmtpExtensions(lines.mid(1));
        return;
    }
    Expect("HELO " + name, "HELO", {250});
    // After HELO nothing is known to be offered, so whatever an earlier greeting left is cleared:
    // Send declares no size and Login falls back to the prompts.
    extensions_ = {};
}

// The extensions offered before TLS may be forged on the way; the ones after
// it count.
void TSmtpClient::UpgradeToTls()
{
    if (!extensions_.StartTls)
        throw TMailError(QStringLiteral("Сервер %1 не предлагает STARTTLS: без шифрования письмо не отправляется")
                             .arg(connection_.Peer()));
    Expect("STARTTLS", "STARTTLS", {220});
    connection_.StartTls();
    // This replaces extensions_ as a whole, so Login chooses from the list that came over TLS.
    Greet();
}

void TSmtpClient::Login()
{
    const QStringList& offered = extensions_.Auth;
    // PLAIN is preferred when both are offered: it takes one exchange, the prompts take three.
    if (offered.contains(QLatin1String("PLAIN")))
        LoginPlain();
    else if (offered.contains(QLatin1String("LOGIN")) || offered.isEmpty())
        LoginWithPrompts(); // a server that names no mechanism gets the one always used before
    else
        throw TMailError(QStringLiteral("Сервер %1 не предлагает вход AUTH PLAIN или AUTH LOGIN (предлагает: %2)")
                             .arg(connection_.Peer(), offered.join(u' ')));
}

void TSmtpClient::LoginPlain()
{
    const QByteArray login = login_.toUtf8();
    const QByteArray password = password_.toUtf8();
    // NUL separates the fields of AUTH PLAIN, so one inside the login or password would shift the
    // field borders.
    if (login.contains('\0') || password.contains('\0'))
        throw TMailError(QStringLiteral("Недопустимые символы в логине или пароле"));
    // The fields are an empty authorization identity, the login and the password, each pair parted
    // by NUL: login "a" with password "b" goes out as "AGEAYg==".
    connection_.WriteLine("AUTH PLAIN " + (QByteArray(1, '\0') + login + '\0' + password).toBase64());
    QByteArray text;
    if (ReadReply(&text) != 235)
        throw TMailError(QStringLiteral("Сервер %1 не принял логин и пароль (AUTH PLAIN): %2")
                             .arg(connection_.Peer(), QString::fromUtf8(text)));
}

void TSmtpClient::LoginWithPrompts()
{
    connection_.WriteLine("AUTH LOGIN");
    QByteArray text;
    int code = ReadReply(&text);
    // Each answer is sent only on a 334 prompt. If AUTH LOGIN itself is refused, neither login nor
    // password leaves, and the refusal reaches the check for 235 below.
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

TSmtpDelivery TSmtpClient::Send(const QString& sender, const QStringList& recipients, QIODevice& letter,
                                qint64 size)
{
    if (recipients.isEmpty())
        throw TMailError(QStringLiteral("Не указан адрес получателя письма"));
    const QByteArray from = MailboxText(sender);
    QList<QByteArray> to;
    for (const QString& recipient : recipients)
        to << MailboxText(recipient);
    QByteArray mailFrom = "MAIL FROM:<" + from + ">";
    if (extensions_.Size && size >= 0)
        mailFrom += " SIZE=" + QByteArray::number(size);
    Expect(mailFrom, "MAIL FROM", {250});
    TSmtpDelivery delivery;
    bool inData = false;
    try {
        for (int i = 0; i < to.size(); ++i) {
            connection_.WriteLine("RCPT TO:<" + to[i] + ">");
            QByteArray text;
            const int code = ReadReply(&text);
            if (code != 250 && code != 251)
                delivery.Refused.append({recipients[i].trimmed(), QString::fromUtf8(text)});
        }
        if (delivery.Refused.size() == to.size()) {
            // Without RSET the next letter's MAIL FROM would be refused as well.
            Reset();
            return delivery;
        }
        Expect("DATA", "DATA", {354});
        inData = true;
        connection_.BeginTransfer();
        SendData(letter);
        // The server may take its time to judge the letter.
        connection_.EndTransfer();
        QByteArray text;
        if (ReadReply(&text) != 250)
            throw TMailError(QStringLiteral("Сервер %1 не принял письмо: %2")
                                 .arg(connection_.Peer(), QString::fromUtf8(text)));
    } catch (const TMailError&) {
        connection_.EndTransfer();
        if (!inData)
            Reset();
        throw;
    }
    delivery.Sent = true;
    return delivery;
}

void TSmtpClient::TrySender(const QString& sender)
{
    Expect("MAIL FROM:<" + MailboxText(sender) + ">", "MAIL FROM", {250});
    Reset();
}

void TSmtpClient::Reset()
{
    try {
        if (connection_.IsOpen()) {
            connection_.WriteLine("RSET");
            // The code does not matter, but the reply has to be read, or it would be taken for the
            // answer to the next command.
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
            if (connection_.Progress())
                connection_.Progress()(letter.pos(), letter.size());
        }
    }
    if (!lineStart)
        out += "\r\n";
    out += ".\r\n";
    connection_.Write(out);
    connection_.Flush();
    if (connection_.Progress())
        connection_.Progress()(letter.size(), letter.size());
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

int TSmtpClient::ReadReply(QByteArray* text, QList<QByteArray>* lines)
{
    for (;;) {
        const QByteArray line = connection_.ReadLine();
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        // The length check refuses a line such as "25", which toInt alone would accept.
        if (!ok || line.size() < 3)
            throw TMailError(QStringLiteral("Непонятный ответ сервера %1: %2")
                                 .arg(connection_.Peer(), QString::fromUtf8(line)));
        // "250-SIZE 100" gives "SIZE 100"; a bare "250" gives an empty text.
        if (lines)
            lines->append(line.mid(4));
        // A hyphen after the code announces more lines. The length is tested first because a bare
        // "250" has no fourth character.
        if (line.size() == 3 || line.at(3) != '-') {
            if (text)
                *text = line;
            return code;
        }
    }
}

// Errors show shownAs in place of the command, which keeps the arguments out: "MAIL FROM", not the
// address with it.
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
