#include "engine/ftp/FtpDataChannel.h"

#include "engine/ftp/FtpControlConnection.h"
#include "engine/ftp/FtpError.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

std::optional<quint16> ParsePasvPort(const QString& replyText)
{
    static const QRegularExpression numbers(
        QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
    const QRegularExpressionMatch match = numbers.match(replyText.mid(3));
    if (!match.hasMatch())
        return std::nullopt;
    int parts[6];
    for (int i = 0; i < 6; ++i) {
        parts[i] = match.captured(i + 1).toInt();
        if (parts[i] > 255)
            return std::nullopt;
    }
    const int port = parts[4] * 256 + parts[5];
    if (port == 0)
        return std::nullopt;
    return quint16(port);
}

std::optional<quint16> ParseEpsvPort(const QString& replyText)
{
    const qsizetype open = replyText.indexOf(QLatin1Char('('));
    if (open < 0 || open + 1 >= replyText.size())
        return std::nullopt;
    const QChar d = replyText[open + 1];
    const QString expr = QStringLiteral("^\\(%1%1%1(\\d{1,5})%1\\)")
                             .arg(QRegularExpression::escape(QString(d)));
    const QRegularExpressionMatch match = QRegularExpression(expr).match(replyText.mid(open));
    if (!match.hasMatch())
        return std::nullopt;
    const int port = match.captured(1).toInt();
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

TFtpDataChannel::TFtpDataChannel(const QHostAddress& peer, int readTimeoutMs)
    : peer_(peer), readTimeoutMs_(readTimeoutMs)
{
}

std::unique_ptr<TFtpDataChannel> TFtpDataChannel::OpenPassive(TFtpControlConnection& control, bool useEpsv)
{
    const TFtpReply reply = control.Command(useEpsv ? QStringLiteral("EPSV") : QStringLiteral("PASV"));
    if (useEpsv && reply.code >= 500)
        return nullptr;
    if (reply.code != (useEpsv ? 229 : 227))
        ThrowRefused(reply);
    const std::optional<quint16> port = useEpsv ? ParseEpsvPort(reply.Text()) : ParsePasvPort(reply.Text());
    if (!port)
        throw TFtpError(QStringLiteral("Непонятный ответ FTP-сервера на запрос пассивного режима: %1").arg(reply.Text()));

    std::unique_ptr<TFtpDataChannel> channel(new TFtpDataChannel(control.PeerAddress(), control.ReadTimeoutMs()));
    channel->socket_ = std::make_unique<QTcpSocket>();
    channel->socket_->connectToHost(channel->peer_, *port);
    if (!channel->socket_->waitForConnected(control.ConnectTimeoutMs()))
        throw TFtpError(QStringLiteral("Не удалось открыть канал данных FTP (%1:%2): %3")
                            .arg(channel->peer_.toString()).arg(*port).arg(channel->socket_->errorString()));
    return channel;
}

std::unique_ptr<TFtpDataChannel> TFtpDataChannel::OpenActive(TFtpControlConnection& control)
{
    std::unique_ptr<TFtpDataChannel> channel(new TFtpDataChannel(control.PeerAddress(), control.ReadTimeoutMs()));
    channel->listener_ = std::make_unique<QTcpServer>();
    const QHostAddress local = control.LocalAddress();
    if (!channel->listener_->listen(local, 0))
        throw TFtpError(QStringLiteral("Не удалось открыть порт для канала данных FTP: %1")
                            .arg(channel->listener_->errorString()));
    const quint16 port = channel->listener_->serverPort();

    bool isV4 = false;
    const quint32 v4 = local.toIPv4Address(&isV4);
    QString command;
    if (isV4) {
        command = QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                      .arg(v4 >> 24).arg((v4 >> 16) & 0xff).arg((v4 >> 8) & 0xff).arg(v4 & 0xff)
                      .arg(port >> 8).arg(port & 0xff);
    } else {
        QHostAddress plain = local;
        plain.setScopeId(QString());
        command = QStringLiteral("EPRT |2|%1|%2|").arg(plain.toString()).arg(port);
    }
    const TFtpReply reply = control.Command(command);
    if (!reply.IsCompletion())
        ThrowRefused(reply);
    return channel;
}

void TFtpDataChannel::Establish()
{
    if (!listener_)
        return;
    QDeadlineTimer deadline(readTimeoutMs_);
    while (!socket_) {
        if (!listener_->hasPendingConnections()
            && !listener_->waitForNewConnection(int(qMax<qint64>(0, deadline.remainingTime()))))
            throw TFtpError(QStringLiteral("FTP-сервер не открыл канал данных за %1 мс").arg(readTimeoutMs_));
        std::unique_ptr<QTcpSocket> incoming(listener_->nextPendingConnection());
        if (!incoming)
            continue;
        // Only the server we talk to may deliver or take the data.
        if (incoming->peerAddress().isEqual(peer_, QHostAddress::ConvertV4MappedToIPv4)) {
            incoming->setParent(nullptr);
            socket_ = std::move(incoming);
        } else {
            incoming->abort();
        }
        if (!socket_ && deadline.hasExpired())
            throw TFtpError(QStringLiteral("FTP-сервер не открыл канал данных за %1 мс").arg(readTimeoutMs_));
    }
    listener_->close();
}

void TFtpDataChannel::Wait(short events)
{
    pollfd fd{int(socket_->socketDescriptor()), events, 0};
    for (;;) {
        const int ready = ::poll(&fd, 1, readTimeoutMs_);
        if (ready > 0)
            return;
        if (ready == 0)
            throw TFtpError(QStringLiteral("Нет данных от FTP-сервера за %1 мс").arg(readTimeoutMs_));
        if (errno != EINTR)
            throw TFtpError(QStringLiteral("Ошибка канала данных FTP: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
}

qint64 TFtpDataChannel::Receive(char* buffer, qint64 size)
{
    if (socket_->bytesAvailable() > 0)
        return socket_->read(buffer, size);
    for (;;) {
        const ssize_t got = ::recv(int(socket_->socketDescriptor()), buffer, size_t(size), 0);
        if (got >= 0)
            return got;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            Wait(POLLIN);
        else if (errno != EINTR)
            throw TFtpError(QStringLiteral("Ошибка канала данных FTP: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
}

void TFtpDataChannel::SendAll(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t sent = ::send(int(socket_->socketDescriptor()), data, size_t(size), MSG_NOSIGNAL);
        if (sent >= 0) {
            data += sent;
            size -= sent;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Wait(POLLOUT);
        } else if (errno != EINTR) {
            throw TFtpError(QStringLiteral("Ошибка канала данных FTP: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
}

bool TFtpDataChannel::SendFile(int fileDescriptor)
{
    off_t offset = 0;
    for (;;) {
        const ssize_t sent = ::sendfile(int(socket_->socketDescriptor()), fileDescriptor, &offset, 1 << 20);
        if (sent > 0)
            continue;
        if (sent == 0)
            return true;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            Wait(POLLOUT);
        else if ((errno == EINVAL || errno == ENOSYS) && offset == 0)
            return false;
        else if (errno != EINTR)
            throw TFtpError(QStringLiteral("Ошибка передачи файла в канал данных FTP: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
}

void TFtpDataChannel::Close()
{
    if (socket_)
        socket_->abort();
    if (listener_)
        listener_->close();
}
