#include "engine/mail/Pop3Client.h"

#include "engine/mail/MailError.h"

#include <QIODevice>

namespace {

// A header block bigger than this is not a letter header.
constexpr qsizetype kMaxHeaderBytes = 4 * 1024 * 1024;

bool IsOk(const QByteArray& answer)
{
    return answer.startsWith("+OK");
}

// A login or password with a line break would smuggle in another command.
QByteArray ProtocolText(const QString& text, const QString& what)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0'))
        throw TMailError(QStringLiteral("Недопустимые символы в поле \"%1\"").arg(what));
    return bytes;
}

} // namespace

TPop3Client::TPop3Client(const TMailServer& server, QString login, QString password)
    : connection_(server), login_(std::move(login)), password_(std::move(password))
{
}

TPop3Client::~TPop3Client()
{
    connection_.Close();
}

void TPop3Client::Connect()
{
    const QByteArray user = ProtocolText(login_, QStringLiteral("Логин"));
    const QByteArray pass = ProtocolText(password_, QStringLiteral("Пароль"));
    connection_.Open();
    ExpectOk(connection_.ReadLine(), "");
    if (login_.isEmpty())
        return;
    Command("USER " + user, "USER");
    Command("PASS " + pass, "PASS");
}

int TPop3Client::MessageCount()
{
    const QByteArray answer = Command("STAT");
    const QList<QByteArray> fields = answer.simplified().split(' ');
    bool ok = false;
    const int count = fields.size() > 1 ? fields[1].toInt(&ok) : 0;
    if (!ok || count < 0)
        throw TMailError(QStringLiteral("Непонятный ответ сервера %1 на STAT: %2")
                             .arg(connection_.Peer(), QString::fromLatin1(answer)));
    return count;
}

QByteArray TPop3Client::Headers(int index)
{
    const QByteArray command = "TOP " + QByteArray::number(index) + " 0";
    Command(command);
    QByteArray headers;
    ReadMultiLine([&](const QByteArray& line) {
        if (headers.size() + line.size() > kMaxHeaderBytes)
            throw TMailError(QStringLiteral("Заголовок письма %1 на сервере %2 слишком велик")
                                 .arg(index).arg(connection_.Peer()));
        headers += line;
        headers += "\r\n";
    });
    return headers;
}

bool TPop3Client::Retrieve(int index, QIODevice& target)
{
    connection_.WriteLine("RETR " + QByteArray::number(index));
    if (!IsOk(connection_.ReadLine()))
        return false;
    const auto write = [&](const QByteArray& bytes) {
        if (target.write(bytes) != bytes.size())
            throw TMailError(QStringLiteral("Не удалось записать письмо во временный файл: %1")
                                 .arg(target.errorString()));
    };
    bool lineStart = true;
    for (;;) {
        bool complete = false;
        QByteArray piece = connection_.ReadLinePiece(complete);
        if (lineStart && piece.startsWith('.')) {
            if (complete && piece.size() == 1)
                return true;
            piece.remove(0, 1);
        }
        write(piece);
        if (complete)
            write(QByteArrayLiteral("\r\n"));
        lineStart = complete;
    }
}

bool TPop3Client::Delete(int index)
{
    connection_.WriteLine("DELE " + QByteArray::number(index));
    return IsOk(connection_.ReadLine());
}

void TPop3Client::Disconnect()
{
    try {
        if (connection_.IsOpen()) {
            connection_.WriteLine("QUIT");
            connection_.ReadLine();
        }
    } catch (const TMailError&) {
        // The server is gone already; closing is all that is left.
    }
    connection_.Close();
}

QByteArray TPop3Client::Command(const QByteArray& command, const QByteArray& shownAs)
{
    connection_.WriteLine(command);
    const QByteArray answer = connection_.ReadLine();
    ExpectOk(answer, shownAs.isEmpty() ? command : shownAs);
    return answer;
}

void TPop3Client::ExpectOk(const QByteArray& answer, const QByteArray& shownAs)
{
    if (IsOk(answer))
        return;
    const QString reply = QString::fromUtf8(answer);
    if (shownAs.isEmpty())
        throw TMailError(QStringLiteral("Сервер %1 отказал в подключении: %2").arg(connection_.Peer(), reply));
    throw TMailError(QStringLiteral("Сервер %1 ответил на %2: %3")
                         .arg(connection_.Peer(), QString::fromLatin1(shownAs), reply));
}

// The lines of a multi-line answer up to the terminating ".", with the
// leading dot of stuffed lines removed.
template <typename Sink>
void TPop3Client::ReadMultiLine(Sink&& sink)
{
    for (;;) {
        QByteArray line = connection_.ReadLine();
        if (line.startsWith('.')) {
            if (line.size() == 1)
                return;
            line.remove(0, 1);
        }
        sink(line);
    }
}
