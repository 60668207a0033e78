#include "core/engine/ftp/FtpDataChannel.h"

#include "core/engine/ftp/FtpControlConnection.h"
#include "core/engine/ftp/FtpDataTls.h"
#include "core/engine/ftp/FtpError.h"
#include "platform/Quitting.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often the end of an upload looks whether the server took more data.
constexpr qint64 kLingerSliceMs = 100;

// Reads errno, so it must run before another call can overwrite it.
QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Bytes sent and not yet acknowledged by the server.
int UnacknowledgedBytes(int fd)
{
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// The end of an upload's connection. A socket closed with received data
// unread, or one that receives data after its close (a TLS session ticket
// the server sends late, its closing alert), is reset by the kernel, and the
// reset throws away the end of the file still queued for the server. So our
// side is only half-closed, and what the server still sends is read and
// dropped until it closes. The wait ends when the server closes or resets,
// or when it has taken none of our data for `idleMs`; the server's reply on
// the control connection judges the transfer either way. `drop` reads
// without waiting: the bytes dropped, 0 at the end, -1 when none came.
template <typename Drop> void LingerUntilServerCloses(int fd, int idleMs, Drop&& drop)
{
    if (NetworkTransfersMustStop())
        return;
    if (::shutdown(fd, SHUT_WR) != 0)
        return;
    QDeadlineTimer idle(idleMs);
    int queued = UnacknowledgedBytes(fd);
    char unread[16384];
    while (!idle.hasExpired() && !NetworkTransfersMustStop()) {
        const qint64 got = drop(unread, qint64(sizeof unread));
        if (got == 0)
            return;
        if (got > 0)
            continue;
        const int nowQueued = UnacknowledgedBytes(fd);
        if (nowQueued < queued)
            idle.setRemainingTime(idleMs);
        queued = nowQueued;
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, int(qBound<qint64>(1, idle.remainingTime(), kLingerSliceMs)));
    }
}

// An upload keeps at most this much unsent in its socket.
constexpr int kUnsentLimit = 64 << 10;

// Data goes out at once, in segments as it comes. What waits in the socket
// for the server's window goes out when the server's reads open it, and on
// loopback the kernel does that sending in the server's reads, slowing the
// server that sets the pace; with little left waiting, our own sends do it.
// A 1 GiB upload to vsftpd on loopback took 0.42-0.45 s instead of
// 0.54-0.62 s, 0.77-0.87 s instead of 0.94-1.08 s over TLS, the server's
// processor time falling by a fifth.
void SetUpDataSocket(QTcpSocket& socket)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int limit = kUnsentLimit;
    ::setsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
}

} // namespace

std::optional<quint16> ParsePasvPort(const QString& replyText)
{
    static const QRegularExpression numbers(
        QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
    // Skips the reply code, so its digits can't join the match. "227 Entering (10,0,0,5,195,80)"
    // gives 195 * 256 + 80 = 50000; the parentheses aren't required.
    const QRegularExpressionMatch match = numbers.match(replyText.mid(3));
    if (!match.hasMatch())
        return std::nullopt;
    int parts[6];
    for (int i = 0; i < 6; ++i) {
        parts[i] = match.captured(i + 1).toInt();
        // The pattern admits up to 999 for each number, but each stands for one byte.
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
    // The delimiter is whatever character follows the parenthesis, and must be the same in all
    // four places. It is escaped because the usual "|" is an operator in a regular expression.
    // "(|||50000|)" gives 50000.
    const QChar d = replyText[open + 1];
    const QString expr = QStringLiteral("^\\(%1%1%1(\\d{1,5})%1\\)")
                             .arg(QRegularExpression::escape(QString(d)));
    const QRegularExpressionMatch match = QRegularExpression(expr).match(replyText.mid(open));
    if (!match.hasMatch())
        return std::nullopt;
    const int port = match.captured(1).toInt();
    // Five digits can reach 99999, so the range is checked before the value is narrowed to 16
    // bits.
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

TFtpDataChannel::TFtpDataChannel(const TFtpControlConnection& control, const TTransferFloor& floor)
    : peer_(control.PeerAddress()), readTimeoutMs_(control.ReadTimeoutMs()), pace_(floor)
{
    if (const TFtpDataTlsContext* tls = control.DataTls()) {
        tlsContext_ = tls;
        tlsSession_ = control.TlsSession();
    }
}

TFtpDataChannel::~TFtpDataChannel() = default;

std::unique_ptr<TFtpDataChannel> TFtpDataChannel::OpenPassive(TFtpControlConnection& control, bool useEpsv,
                                                              const TTransferFloor& floor)
{
    const TFtpReply reply = control.Command(useEpsv ? QStringLiteral("EPSV") : QStringLiteral("PASV"));
    if (useEpsv && reply.code >= 500)
        return nullptr;
    if (reply.code != (useEpsv ? 229 : 227))
        ThrowRefused(reply);
    const std::optional<quint16> port = useEpsv ? ParseEpsvPort(reply.Text()) : ParsePasvPort(reply.Text());
    if (!port)
        throw TFtpError(QStringLiteral("Непонятный ответ FTP-сервера на запрос пассивного режима: %1").arg(reply.Text()));

    std::unique_ptr<TFtpDataChannel> channel(new TFtpDataChannel(control, floor));
    channel->socket_ = std::make_unique<QTcpSocket>();
    channel->socket_->connectToHost(channel->peer_, *port);
    if (!channel->socket_->waitForConnected(control.ConnectTimeoutMs()))
        throw TFtpError(QStringLiteral("Не удалось открыть канал данных FTP (%1:%2): %3")
                            .arg(channel->peer_.toString()).arg(*port).arg(channel->socket_->errorString()));
    SetUpDataSocket(*channel->socket_);
    return channel;
}

std::unique_ptr<TFtpDataChannel> TFtpDataChannel::OpenActive(TFtpControlConnection& control,
                                                             const TTransferFloor& floor)
{
    std::unique_ptr<TFtpDataChannel> channel(new TFtpDataChannel(control, floor));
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
    if (listener_) {
        QDeadlineTimer deadline(readTimeoutMs_);
        while (!socket_) {
            CheckPace();
            if (!listener_->hasPendingConnections()
                && !listener_->waitForNewConnection(
                    int(qBound(qint64(0), deadline.remainingTime(), qint64(kNetworkWaitSliceMs))))
                && deadline.hasExpired())
                throw TFtpError(QStringLiteral("FTP-сервер не открыл канал данных за %1 мс").arg(readTimeoutMs_));
            std::unique_ptr<QTcpSocket> incoming(listener_->nextPendingConnection());
            if (!incoming)
                continue;
            // Only the server we talk to may deliver or take the data.
            if (incoming->peerAddress().isEqual(peer_, QHostAddress::ConvertV4MappedToIPv4)) {
                incoming->setParent(nullptr);
                socket_ = std::move(incoming);
                SetUpDataSocket(*socket_);
            } else {
                incoming->abort();
            }
            if (!socket_ && deadline.hasExpired())
                throw TFtpError(QStringLiteral("FTP-сервер не открыл канал данных за %1 мс").arg(readTimeoutMs_));
        }
        listener_->close();
    }
    if (tlsContext_)
        tls_ = std::make_unique<TFtpDataTls>(*tlsContext_, int(socket_->socketDescriptor()), tlsSession_,
                                             readTimeoutMs_, [this](short events, int ms) { Wait(events, ms); });
}

void TFtpDataChannel::CheckPace()
{
    const QString failure = pace_.Failure();
    if (!failure.isEmpty())
        throw TFtpError(failure);
}

void TFtpDataChannel::Wait(short events, int timeoutMs)
{
    pollfd fd{int(socket_->socketDescriptor()), events, 0};
    const QDeadlineTimer idle(timeoutMs);
    for (;;) {
        CheckPace();
        const int ready = ::poll(&fd, 1, int(qBound(qint64(0), idle.remainingTime(), qint64(kNetworkWaitSliceMs))));
        if (ready > 0)
            return;
        if (ready == 0 && idle.hasExpired())
            throw TFtpError(QStringLiteral("Нет данных от FTP-сервера за %1 мс").arg(timeoutMs));
        if (ready < 0 && errno != EINTR)
            throw TFtpError(QStringLiteral("Ошибка канала данных FTP: %1").arg(SystemError()));
    }
}

qint64 TFtpDataChannel::Receive(char* buffer, qint64 size)
{
    CheckPace();
    if (tls_) {
        const qint64 got = tls_->Read(buffer, size);
        pace_.Count(got);
        return got;
    }
    for (;;) {
        const ssize_t got = ::recv(int(socket_->socketDescriptor()), buffer, size_t(size), 0);
        if (got >= 0) {
            pace_.Count(got);
            return got;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            Wait(POLLIN, readTimeoutMs_);
        else if (errno != EINTR)
            throw TFtpError(QStringLiteral("Ошибка канала данных FTP: %1").arg(SystemError()));
    }
}

void TFtpDataChannel::SendAll(const char* data, qint64 size)
{
    CheckPace();
    while (size > 0) {
        qint64 sent = 0;
        if (tls_) {
            sent = tls_->Write(data, size);
        } else {
            sent = ::send(int(socket_->socketDescriptor()), data, size_t(size), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    Wait(POLLOUT, readTimeoutMs_);
                else if (errno != EINTR)
                    throw TFtpError(QStringLiteral("Ошибка канала данных FTP: %1").arg(SystemError()));
                continue;
            }
        }
        pace_.Count(sent);
        data += sent;
        size -= sent;
    }
}

void TFtpDataChannel::FinishSending()
{
    const int fd = int(socket_->socketDescriptor());
    if (!tls_) {
        LingerUntilServerCloses(fd, readTimeoutMs_, [fd](char* buffer, qint64 size) -> qint64 {
            const ssize_t got = ::recv(fd, buffer, size_t(size), MSG_DONTWAIT);
            if (got >= 0)
                return got;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
        });
    } else if (tls_->SendClose()) {
        LingerUntilServerCloses(fd, readTimeoutMs_,
                                [this](char* buffer, qint64 size) { return tls_->DropIncoming(buffer, size); });
    }
    Close();
}

void TFtpDataChannel::Close()
{
    tls_.reset();
    if (socket_)
        socket_->abort();
    if (listener_)
        listener_->close();
}
