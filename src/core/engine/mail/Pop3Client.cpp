#include "core/engine/mail/Pop3Client.h"

#include "core/engine/mail/MailError.h"

#include <QIODevice>

#include <cstring>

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
    if (connection_.Tls() == TMailTls::Upgrade) {
        // Without the upgrade not even the login name goes out.
        connection_.WriteLine("STLS");
        const QByteArray answer = connection_.ReadLine();
        if (!IsOk(answer))
            throw TMailError(QStringLiteral("Сервер %1 не перешёл на защищённое соединение по команде STLS: %2")
                                 .arg(connection_.Peer(), QString::fromUtf8(answer)));
        connection_.StartTls();
    }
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
    return count + int(deleted_.size());
}

qint64 TPop3Client::Size(int index)
{
    connection_.WriteLine("LIST " + QByteArray::number(index));
    const QByteArray answer = connection_.ReadLine();
    if (!IsOk(answer))
        return -1;
    const QList<QByteArray> fields = answer.simplified().split(' ');
    bool ok = false;
    const qint64 size = fields.size() > 2 ? fields[2].toLongLong(&ok) : -1;
    return ok && size >= 0 ? size : -1;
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

// Works on whole blocks of the answer rather than on lines: a big letter is
// millions of lines. A dot at the start of a line is dropped, except that
// a line of one dot ends the letter.
bool TPop3Client::Retrieve(int index, QIODevice& target, const TWriteGuard& guard)
{
    connection_.WriteLine("RETR " + QByteArray::number(index));
    if (!IsOk(connection_.ReadLine()))
        return false;
    try {
        connection_.BeginTransfer();
        ReadLetter(target, guard);
        connection_.EndTransfer();
    } catch (const TMailError&) {
        // The rest of the letter is still on its way: the session cannot go
        // on, and it ends without QUIT, so the server deletes nothing.
        connection_.Abort();
        throw;
    }
    return true;
}

void TPop3Client::ReadLetter(QIODevice& target, const TWriteGuard& guard)
{
    qint64 written = 0;
    const auto write = [&](const char* data, qsizetype size) {
        if (size <= 0)
            return;
        if (guard)
            guard(written + size);
        if (target.write(data, size) != size)
            throw TMailError(QStringLiteral("Не удалось записать письмо во временный файл: %1")
                                 .arg(target.errorString()));
        written += size;
        if (connection_.Progress())
            connection_.Progress()(written, -1);
    };
    QByteArray carry;
    bool lineStart = true;
    for (;;) {
        const QByteArray data = carry.isEmpty() ? connection_.ReadSome() : carry + connection_.ReadSome();
        carry.clear();
        const char* const bytes = data.constData();
        const qsizetype size = data.size();
        qsizetype pos = 0;
        qsizetype runStart = 0;
        while (pos < size) {
            if (lineStart && bytes[pos] == '.') {
                // Decide only once the characters after the dot are here.
                if (pos + 1 >= size || (bytes[pos + 1] == '\r' && pos + 2 >= size)) {
                    write(bytes + runStart, pos - runStart);
                    carry = data.mid(pos);
                    runStart = size;
                    break;
                }
                write(bytes + runStart, pos - runStart);
                if (bytes[pos + 1] == '\n' || (bytes[pos + 1] == '\r' && bytes[pos + 2] == '\n')) {
                    if (connection_.Progress())
                        connection_.Progress()(written, written);
                    return;
                }
                ++pos;
                runStart = pos;
            }
            const void* newline = memchr(bytes + pos, '\n', static_cast<size_t>(size - pos));
            lineStart = newline != nullptr;
            pos = newline ? static_cast<const char*>(newline) - bytes + 1 : size;
        }
        write(bytes + runStart, size - runStart);
    }
}

bool TPop3Client::Delete(int index)
{
    connection_.WriteLine("DELE " + QByteArray::number(index));
    if (!IsOk(connection_.ReadLine()))
        return false;
    deleted_.insert(index);
    return true;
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
