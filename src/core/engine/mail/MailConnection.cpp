/*
 * Gives the mail clients blocking reads and writes over one QSslSocket. Open creates the socket
 * and must come first; StartTls may then encrypt a plain connection before more data is exchanged.
 * Waits for data or for sending run in slices with CheckPace between them, so a stopping program
 * or a too slow transfer ends them early. A failure that aborts the socket leaves the object in
 * place but disconnected, until Close or Abort drops it.
 */
#include "core/engine/mail/MailConnection.h"

#include "core/engine/mail/MailError.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>

namespace {

// No sane server line comes near this; a longer one is hostile or broken.
constexpr qsizetype kMaxLineLength = 64 * 1024;
// Keeps the memory of a big upload or download small.
constexpr qint64 kSocketBacklog = 256 * 1024;

// Throws before the connection or handshake that would use the result, so a bad CA file shows up
// as a settings error and not as a failed handshake.
QSslConfiguration TlsConfiguration(const TMailServer& server)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The certificates of the CA file are added to the system roots and do not replace them, so a
    // server with a public certificate still verifies.
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    if (!server.CAFile.isEmpty()) {
        // fromPath gives an empty list for a missing file as well as for one without a PEM
        // certificate; this test tells the two apart for the message.
        if (!QFile::exists(server.CAFile))
            throw TMailError(QStringLiteral("Файл корневых сертификатов \"%1\" не найден").arg(server.CAFile));
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(server.CAFile, QSsl::Pem);
        if (extra.isEmpty())
            throw TMailError(QStringLiteral("В файле \"%1\" нет корневых сертификатов").arg(server.CAFile));
        roots += extra;
    }
    config.setCaCertificates(roots);
    return config;
}

} // namespace

TMailConnection::TMailConnection(TMailServer server)
    : server_(std::move(server))
{
}

// Aborting does not wait for the peer, so destruction cannot block on a silent server.
TMailConnection::~TMailConnection()
{
    if (socket_)
        socket_->abort();
}

QString TMailConnection::Peer() const
{
    return QStringLiteral("%1:%2").arg(server_.Host, QString::number(server_.Port));
}

void TMailConnection::Open()
{
    if (server_.Port == 0)
        throw TMailError(QStringLiteral("Неверный номер порта почтового сервера %1").arg(server_.Host));
    socket_ = std::make_unique<QSslSocket>();
    // This limit must stay above kMaxLineLength: ReadLinePiece waits until 64 KiB are buffered
    // when no line end is seen, and a smaller buffer would never reach that.
    socket_->setReadBufferSize(kSocketBacklog);
    // The other modes leave here with a plain connection, and encryption then depends on a later
    // call of StartTls.
    if (server_.Tls != TMailTls::FromFirstByte) {
        socket_->connectToHost(server_.Host, server_.Port);
        if (!socket_->waitForConnected(server_.TimeoutMs))
            FailWithSocketError(QStringLiteral("Не удалось подключиться к серверу %1").arg(Peer()));
        return;
    }
    socket_->setSslConfiguration(TlsConfiguration(server_));
    socket_->connectToHostEncrypted(server_.Host, server_.Port);
    WaitForHandshake();
}

void TMailConnection::StartTls()
{
    if (!IsOpen())
        FailWithSocketError(QStringLiteral("Нет соединения с сервером %1").arg(Peer()));
    // Anything the server sent after its go-ahead was sent in the clear and
    // would be read as if it came through the encrypted channel.
    if (socket_->bytesAvailable() > 0) {
        socket_->abort();
        throw TMailError(QStringLiteral("Сервер %1 прислал данные до начала шифрования; соединение прервано")
                             .arg(Peer()));
    }
    socket_->setSslConfiguration(TlsConfiguration(server_));
    // The certificate is checked against this name; in Open, connectToHostEncrypted takes it from
    // its host argument.
    socket_->setPeerVerifyName(server_.Host);
    socket_->startClientEncryption();
    WaitForHandshake();
}

void TMailConnection::WaitForHandshake()
{
    if (socket_->waitForEncrypted(server_.TimeoutMs))
        return;
    QStringList reasons;
    // Certificate problems say more than the socket's general error, so they are preferred and the
    // socket error serves when there are none.
    for (const QSslError& error : socket_->sslHandshakeErrors())
        reasons << error.errorString();
    // Read before the abort below, so that closing the socket cannot change the text.
    const QString socketError = socket_->errorString();
    if (reasons.isEmpty())
        reasons << socketError;
    socket_->abort();
    // OpenSSL names a server that speaks nothing newer than TLS 1.1 only by
    // its alert; the administrator needs to know why we will not talk to it.
    if (socketError.contains(QLatin1String("unsupported protocol"), Qt::CaseInsensitive)
        || socketError.contains(QLatin1String("alert protocol version"), Qt::CaseInsensitive))
        throw TMailError(QStringLiteral("Сервер %1 поддерживает только устаревшие версии SSL/TLS (ниже TLS 1.2), "
                                        "а программа для безопасности соединяется только по TLS 1.2 и новее. "
                                        "Обновите настройки шифрования почтового сервера (%2)")
                             .arg(Peer(), socketError));
    throw TMailError(QStringLiteral("Не удалось установить защищённое соединение SSL/TLS с сервером %1: %2")
                         .arg(Peer(), reasons.join(QStringLiteral("; "))));
}

bool TMailConnection::IsOpen() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

// During a transfer the pace object gives the reason to stop, otherwise the program's stop reason
// does. Needs an existing socket, which its callers ensure.
void TMailConnection::CheckPace()
{
    const QString failure = pace_ ? pace_->Failure() : NetworkStopReason();
    if (failure.isEmpty())
        return;
    socket_->abort();
    throw TMailError(QStringLiteral("%1 (сервер %2)").arg(failure, Peer()));
}

void TMailConnection::WaitForData()
{
    // The deadline starts anew with each call, so the time-out limits one silence of the server
    // and not the length of a whole letter.
    if (WaitInSlices(*socket_, QDeadlineTimer(server_.TimeoutMs),
                     [this](int ms) { return socket_->waitForReadyRead(ms); }, [this] { CheckPace(); }))
        return;
    // Still connected means the time ran out, otherwise the peer has gone. Dividing by 1000.0
    // keeps fractions: 1500 ms is reported as 1.5 s.
    if (socket_->state() == QAbstractSocket::ConnectedState)
        throw TMailError(QStringLiteral("Сервер %1 не отвечает дольше %2 с")
                             .arg(Peer()).arg(server_.TimeoutMs / 1000.0));
    FailWithSocketError(QStringLiteral("Сервер %1 разорвал соединение").arg(Peer()));
}

QByteArray TMailConnection::ReadLine()
{
    bool complete = false;
    // A piece without a line end means at least 64 KiB arrived without one, which is taken as a
    // failure here; callers that expect long lines use ReadLinePiece directly.
    QByteArray line = ReadLinePiece(complete);
    if (!complete)
        throw TMailError(QStringLiteral("Сервер %1 прислал слишком длинную строку").arg(Peer()));
    return line;
}

QByteArray TMailConnection::ReadLinePiece(bool& complete)
{
    if (!socket_)
        throw TMailError(QStringLiteral("Нет соединения с сервером %1").arg(Peer()));
    // Ends with a full line in the buffer or with 65536 bytes of an unfinished one, whichever
    // comes first.
    while (!socket_->canReadLine() && socket_->bytesAvailable() < kMaxLineLength)
        WaitForData();
    // The read buffer is bounded, so a whole line from it is bounded too; a
    // sized readLine would allocate that size for every short line.
    QByteArray line = socket_->canReadLine() ? socket_->readLine() : socket_->read(kMaxLineLength);
    // Counted before the line end is cut off, so the pace sees the bytes received and not the
    // length of the text.
    if (pace_)
        pace_->Count(line.size());
    complete = line.endsWith('\n');
    if (!complete && line.endsWith('\r')) {
        // A CR at the end of a piece may be the first half of the line break.
        while (socket_->bytesAvailable() == 0)
            WaitForData();
        char next = 0;
        // Peeking leaves a byte other than LF in the buffer, where it begins the next piece; the
        // CR then stays in this one as data.
        if (socket_->peek(&next, 1) == 1 && next == '\n') {
            socket_->read(&next, 1);
            line += '\n';
            complete = true;
        }
    }
    if (complete) {
        // The LF goes first, then a CR before it: "OK\r\n" and "OK\n" both give "OK", and a bare
        // line break gives an empty line.
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return line;
}

QByteArray TMailConnection::ReadSome()
{
    if (!socket_)
        throw TMailError(QStringLiteral("Нет соединения с сервером %1").arg(Peer()));
    while (socket_->bytesAvailable() == 0)
        WaitForData();
    QByteArray data = socket_->read(kSocketBacklog);
    if (pace_) {
        pace_->Count(data.size());
        // Data that is already buffered does not pass through WaitForData, so without this check a
        // steady flow would not be measured here.
        CheckPace();
    }
    return data;
}

void TMailConnection::WriteLine(const QByteArray& text)
{
    Write(text + "\r\n");
}

void TMailConnection::Write(const QByteArray& data)
{
    if (!IsOpen())
        FailWithSocketError(QStringLiteral("Нет соединения с сервером %1").arg(Peer()));
    const QString failure = QStringLiteral("Не удалось передать данные серверу %1").arg(Peer());
    if (socket_->write(data) != data.size())
        FailWithSocketError(failure);
    // Counted when handed to the socket, which may be some time before the bytes leave.
    if (pace_)
        pace_->Count(data.size());
    // Under TLS the bytes move from the plain buffer to the encrypted one before they are sent, so
    // the backlog is the sum of both.
    while (socket_->bytesToWrite() + socket_->encryptedBytesToWrite() > kSocketBacklog)
        WaitForBytesWritten(failure);
}

// Does nothing without a socket. Each round of the loop has the full time-out, so a large backlog
// may take longer than that in total.
void TMailConnection::Flush()
{
    while (socket_ && socket_->bytesToWrite() + socket_->encryptedBytesToWrite() > 0)
        WaitForBytesWritten(QStringLiteral("Не удалось передать данные серверу %1").arg(Peer()));
}

void TMailConnection::WaitForBytesWritten(const QString& failure)
{
    if (!WaitInSlices(*socket_, QDeadlineTimer(server_.TimeoutMs),
                      [this](int ms) { return socket_->waitForBytesWritten(ms); }, [this] { CheckPace(); }))
        FailWithSocketError(failure);
}

void TMailConnection::Close()
{
    if (!socket_)
        return;
    if (socket_->state() == QAbstractSocket::ConnectedState) {
        socket_->disconnectFromHost();
        // The disconnect may finish at once, and Qt does not allow waiting in the unconnected
        // state. The wait is capped: a time-out of 60000 ms becomes 3000, one of 1000 stays 1000.
        if (socket_->state() != QAbstractSocket::UnconnectedState)
            socket_->waitForDisconnected(qMin(server_.TimeoutMs, 3000));
    }
    // Ends whatever the polite disconnect did not finish in time.
    socket_->abort();
    socket_.reset();
}

// Dropping the socket makes a later read or write fail with the message that there is no
// connection, until Open makes a new one.
void TMailConnection::Abort()
{
    if (socket_)
        socket_->abort();
    socket_.reset();
}

void TMailConnection::FailWithSocketError(const QString& what)
{
    // The reason is taken before the abort, so the message names the original error. Without a
    // socket it is empty and the message stands alone.
    const QString reason = socket_ ? socket_->errorString() : QString();
    if (socket_)
        socket_->abort();
    if (reason.isEmpty())
        throw TMailError(what);
    throw TMailError(what + QStringLiteral(": ") + reason);
}
