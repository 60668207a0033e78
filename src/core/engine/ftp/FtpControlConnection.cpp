/*
 * Carries FTP commands and replies as lines over one blocking socket. Open must succeed before
 * commands can go out, and StartTls, where wanted, follows on the same socket. Replies are
 * assembled from lines cut out of a byte buffer that outlives a single call, so bytes past one
 * reply wait for the next. Failures that leave the position in the dialogue unknown set a broken
 * flag, which Open alone clears.
 */
#include "core/engine/ftp/FtpControlConnection.h"

#include "core/engine/ftp/FtpError.h"
#include "core/engine/ftp/FtpTls.h"
#include "core/engine/transport/TransferPace.h"

namespace {

// A reply line starts with three digits followed by a blank (last line) or a
// dash (first line of a multi-line reply).
int ReplyCodeOf(const QByteArray& line)
{
    if (line.size() < 3)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9')
            return 0;
    // "226 Done", "226-Done" and a bare "226" all give 226, while "2261" gives 0, the value
    // callers take as unreadable.
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return 0;
    return line.left(3).toInt();
}

QString ReplyLineText(const QByteArray& line)
{
    QString text = QString::fromUtf8(line);
    // Control characters, tabs included, become blanks, so server text stays on one line when it
    // is put into an error message.
    for (QChar& c : text)
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    return text;
}

} // namespace

TFtpControlConnection::TFtpControlConnection(int connectTimeoutMs, int readTimeoutMs)
    : connectTimeoutMs_(connectTimeoutMs), readTimeoutMs_(readTimeoutMs)
{
    // Qt must not buffer more than a reply line may hold: a server that sends
    // a megabyte without a line end is refused, not stored.
    socket_.setReadBufferSize(kMaxLineLength * 2);
}

TFtpControlConnection::~TFtpControlConnection()
{
    Close();
}

void TFtpControlConnection::Open(const QString& host, int port)
{
    if (port <= 0 || port > 65535)
        throw TFtpError(QStringLiteral("Неверный номер порта FTP-сервера: %1").arg(port));
    // Close drops leftover bytes and the TLS context of an earlier session but keeps the broken
    // flag, which is therefore reset separately.
    Close();
    broken_ = false;
    socket_.connectToHost(host, quint16(port));
    if (!socket_.waitForConnected(connectTimeoutMs_)) {
        const QString why = socket_.error() == QAbstractSocket::SocketTimeoutError
            ? QStringLiteral("нет ответа за %1 мс").arg(connectTimeoutMs_)
            : socket_.errorString();
        socket_.abort();
        throw TFtpError(QStringLiteral("Не удалось соединиться с %1:%2: %3").arg(host, QString::number(port), why));
    }
    TFtpReply greeting = ReadReply();
    // Code 120 announces a delay, so the real greeting is the reply after it, read with a fresh
    // time-out.
    if (greeting.code == 120)
        greeting = ReadReply();
    if (greeting.code != 220) {
        Close();
        ThrowRefused(greeting);
    }
}

void TFtpControlConnection::StartTls(const QSslConfiguration& config, const QString& peerName)
{
    const TFtpReply reply = Command(QStringLiteral("AUTH TLS"));
    if (reply.code != 234)
        throw TFtpError(QStringLiteral("FTP-сервер не принял защищённое соединение (AUTH TLS): %1").arg(reply.Text()),
                        reply.code);
    // Whatever the server sent after its 234 would be plain text smuggled
    // in ahead of the handshake.
    if (!buffer_.isEmpty())
        Fail(QStringLiteral("FTP-сервер прислал лишние данные перед установкой защищённого соединения"));
    try {
        // A handshake that fails midway leaves the stream neither plain nor encrypted, so no
        // further command may use it.
        FtpStartClientTls(socket_, config, peerName, readTimeoutMs_, QStringLiteral("канал управления FTP"));
    } catch (const TFtpError&) {
        MarkBroken();
        throw;
    }
    try {
        // The data channel goes without TLS when this context is null, so a failure here has to
        // end the session instead of leaving it usable.
        dataTls_ = std::make_unique<TFtpDataTlsContext>(config.caCertificates(), peerName);
    } catch (const TFtpError&) {
        MarkBroken();
        throw;
    }
}

bool TFtpControlConnection::IsUsable() const
{
    return !broken_ && socket_.state() == QAbstractSocket::ConnectedState;
}

void TFtpControlConnection::MarkBroken()
{
    broken_ = true;
}

void TFtpControlConnection::Close()
{
    // Unsent bytes are discarded. Data channels keep a bare pointer to the TLS context, so none
    // may still need it once it is reset here.
    socket_.abort();
    buffer_.clear();
    dataTls_.reset();
}

void TFtpControlConnection::Fail(const QString& message)
{
    MarkBroken();
    throw TFtpError(message);
}

void TFtpControlConnection::FailOnStop()
{
    // An empty reason means carry on. Otherwise the exception leaves through the wait that called
    // this, ending a blocked send or read.
    const QString stop = NetworkStopReason();
    if (!stop.isEmpty()) {
        socket_.abort();
        Fail(stop);
    }
}

void TFtpControlConnection::Send(const QString& command)
{
    // This check and the next throw before anything is written, so they leave the broken flag as
    // it is.
    if (!IsUsable())
        throw TFtpError(QStringLiteral("Соединение с FTP-сервером потеряно"));
    // A line break inside an argument would smuggle a second command to the server.
    if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')) || command.contains(QChar(0)))
        throw TFtpError(QStringLiteral("Недопустимый символ перевода строки в команде FTP"));
    const QByteArray line = command.toUtf8() + "\r\n";
    if (socket_.write(line) != line.size())
        Fail(QStringLiteral("Не удалось отправить команду FTP-серверу: %1").arg(socket_.errorString()));
    // One deadline covers the whole command, however many waits it takes to flush it.
    const QDeadlineTimer deadline(readTimeoutMs_);
    while (socket_.bytesToWrite() > 0)
        if (!WaitInSlices(socket_, deadline, [this](int ms) { return socket_.waitForBytesWritten(ms); },
                          [this] { FailOnStop(); }))
            Fail(QStringLiteral("Не удалось отправить команду FTP-серверу: %1").arg(socket_.errorString()));
}

TFtpReply TFtpControlConnection::Command(const QString& command)
{
    // Exactly one reply is read: after a preliminary 1xx, the final reply is still due and must be
    // fetched with ReadReply before the next command.
    Send(command);
    return ReadReply();
}

TFtpReply TFtpControlConnection::ReadReply()
{
    // Only the flag is tested, not the socket state, so a reply already received can still be read
    // after the server has closed.
    if (broken_)
        throw TFtpError(QStringLiteral("Соединение с FTP-сервером потеряно"));
    return ReadReplyFor(readTimeoutMs_);
}

TFtpReply TFtpControlConnection::ReadReplyWithin(int timeoutMs)
{
    if (!IsUsable())
        return {};
    try {
        return ReadReplyFor(timeoutMs);
    } catch (const TFtpError&) {
        MarkBroken();
        return {};
    }
}

TFtpReply TFtpControlConnection::ReadReplyFor(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    TFtpReply reply;
    const QByteArray first = ReadLine(deadline, timeoutMs);
    reply.code = ReplyCodeOf(first);
    if (reply.code == 0)
        Fail(QStringLiteral("Непонятный ответ FTP-сервера: %1").arg(ReplyLineText(first.left(200))));
    reply.lines << ReplyLineText(first);
    if (first.size() > 3 && first[3] == '-') {
        // A reply opened by "211-" ends at a line starting with "211 " or being just "211"; lines
        // with other beginnings, even "211-", are continuation text.
        const QByteArray last = first.left(3) + ' ';
        qsizetype size = first.size();
        for (;;) {
            // Tested before each further read, so a reply whose 2000th line is its last still
            // passes.
            if (reply.lines.size() >= kMaxReplyLines || size > kMaxReplyBytes)
                Fail(QStringLiteral("Слишком длинный ответ FTP-сервера: %1 строк, %2 байт").arg(reply.lines.size()).arg(size));
            const QByteArray line = ReadLine(deadline, timeoutMs);
            size += line.size();
            reply.lines << ReplyLineText(line);
            if (line.startsWith(last) || line == first.left(3))
                break;
        }
    }
    return reply;
}

QByteArray TFtpControlConnection::ReadLine(const QDeadlineTimer& deadline, int timeoutMs)
{
    for (;;) {
        const qsizetype end = buffer_.indexOf('\n');
        if (end >= 0) {
            QByteArray line = buffer_.left(end);
            // Bytes after the line end stay buffered for the next call.
            buffer_.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            return line;
        }
        if (buffer_.size() > kMaxLineLength)
            Fail(QStringLiteral("Слишком длинная строка в ответе FTP-сервера (более %1 байт)").arg(kMaxLineLength));
        if (socket_.bytesAvailable() == 0) {
            if (deadline.hasExpired())
                Fail(QStringLiteral("FTP-сервер не ответил за %1 мс").arg(timeoutMs));
            // A wait can report failure although bytes have arrived, so only an empty socket
            // counts as a failure.
            if (!WaitInSlices(socket_, deadline, [this](int ms) { return socket_.waitForReadyRead(ms); },
                              [this] { FailOnStop(); })
                && socket_.bytesAvailable() == 0) {
                if (socket_.error() == QAbstractSocket::SocketTimeoutError)
                    Fail(QStringLiteral("FTP-сервер не ответил за %1 мс").arg(timeoutMs));
                Fail(QStringLiteral("FTP-сервер закрыл соединение"));
            }
        }
        // The size check above leaves at most 8192 bytes here, so at least one is requested, and
        // the buffer never exceeds 8193.
        buffer_ += socket_.read(kMaxLineLength + 1 - buffer_.size());
    }
}
