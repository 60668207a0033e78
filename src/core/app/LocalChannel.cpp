/*
 * Carries one command from a second start to the running instance over a local socket and brings
 * back a one-byte answer. The sender packs the command into a fixed-size frame; the server unpacks
 * it, lets the handler decide and writes the answer before closing the connection. The server
 * lives on a thread of its own, and its handler is set through a call on that thread. The handler
 * belongs before Listen: without one, a frame is accepted and emitted as a signal.
 */
#include "LocalChannel.h"

#include "engine/Messages.h"
#include "platform/CrossThreadCall.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QtEndian>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kTag[4] = {'Q', 'V', 'M', '1'};
// Beyond this many connections at once the channel is being flooded.
constexpr int kMaxOpenConnections = 16;
constexpr int kConnectRetryMs = 2000;
constexpr int kConnectRetryPauseMs = 100;

// The kernel's word on who is at the other end, not anything the peer says.
bool PeerIsThisUser(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == geteuid();
}

} // namespace

QByteArray EncodeChannelFrame(const TChannelMessage& message)
{
    QByteArray frame(kChannelFrameSize, '\0');
    char* data = frame.data();
    // Offsets: tag 0 to 3, Message 4 to 7, WParam 8 to 15, LParam 16 to 23. A Message of 0x0408 is
    // stored as the bytes 08 04 00 00, whatever the machine's own byte order.
    memcpy(data, kTag, 4);
    qToLittleEndian<qint32>(message.Message, data + 4);
    qToLittleEndian<qint64>(message.WParam, data + 8);
    qToLittleEndian<qint64>(message.LParam, data + 16);
    return frame;
}

std::optional<TChannelMessage> DecodeChannelFrame(const QByteArray& frame)
{
    if (frame.size() != kChannelFrameSize || memcmp(frame.constData(), kTag, 4) != 0)
        return std::nullopt;
    const char* data = frame.constData();
    TChannelMessage message;
    message.Message = qFromLittleEndian<qint32>(data + 4);
    message.WParam = qFromLittleEndian<qint64>(data + 8);
    message.LParam = qFromLittleEndian<qint64>(data + 16);
    if (!msg::IsKnown(message.Message))
        return std::nullopt;
    return message;
}

TLocalChannelServer::TLocalChannelServer(QObject* parent)
    : QObject(parent), server_(this)
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &TLocalChannelServer::AcceptConnections);
}

TLocalChannelServer::~TLocalChannelServer() = default;

QString TLocalChannelServer::Listen(const QString& path)
{
    // A leftover socket file would make listen() fail. This removes the file of a live server as
    // well, so the caller must hold the instance lock by now.
    QLocalServer::removeServer(path);
    if (server_.listen(path))
        return {};
    return QStringLiteral("Не удалось открыть канал команд %1: %2.").arg(path, server_.errorString());
}

void TLocalChannelServer::AcceptConnections()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Sockets handed out or still pending are children of the server, so this one is counted
        // too: with 16 in all it may be served, with 17 it is dropped.
        const qsizetype open = server_.findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size();
        if (open > kMaxOpenConnections || !PeerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(kChannelFrameSize);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrame(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The limit runs from acceptance and is not extended by arriving bytes. With the socket as
        // context, the call is dropped when the socket is deleted earlier.
        QTimer::singleShot(timeoutMs_, socket, [socket] { socket->abort(); socket->deleteLater(); });
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // read here.
        if (socket->bytesAvailable() > 0)
            ReadFrame(socket);
    }
}

void TLocalChannelServer::ReadFrame(QLocalSocket* socket)
{
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // A frame may arrive in pieces: nothing is consumed until all 24 bytes are there, and the next
    // readyRead tries again.
    if (socket->bytesAvailable() < kChannelFrameSize)
        return;
    const std::optional<TChannelMessage> message = DecodeChannelFrame(socket->read(kChannelFrameSize));
    if (!message) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Set before the handler runs, so that whatever else arrives on this connection is discarded
    // and not taken as a second command.
    socket->setProperty("answered", true);
    TChannelAnswer answer = TChannelAnswer::Accepted;
    if (handler_)
        answer = handler_(*message);
    else
        Q_EMIT MessageReceived(message->Message, message->WParam, message->LParam);
    const char byte = char(answer);
    socket->write(&byte, 1);
    socket->flush();
    socket->disconnectFromServer();
}

TLocalChannelThread::TLocalChannelThread()
    : server_(new TLocalChannelServer)
{
    // The server is made without a parent, or it could not be moved. Deleting it on finished lets
    // it go on its own thread, before wait() in the destructor returns.
    server_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, server_, &QObject::deleteLater);
    connect(server_, &TLocalChannelServer::MessageReceived, this, &TLocalChannelThread::MessageReceived,
            Qt::DirectConnection);
    thread_.setObjectName(QStringLiteral("command channel"));
    thread_.start();
}

TLocalChannelThread::~TLocalChannelThread()
{
    thread_.quit();
    thread_.wait();
}

void TLocalChannelThread::SetHandler(TChannelHandler handler)
{
    // The lambda refers to this call's parameter, so the call must not return before it has run.
    crossthread::Wait(server_, [this, &handler] { server_->SetHandler(std::move(handler)); });
}

QString TLocalChannelThread::Listen(const QString& path)
{
    QString error;
    crossthread::Wait(server_, [this, &path, &error] { error = server_->Listen(path); });
    return error;
}

QString RefusalText(TChannelAnswer answer, const TChannelMessage& message)
{
    switch (answer) {
    case TChannelAnswer::Accepted:
        break;
    case TChannelAnswer::Ending:
        return QStringLiteral("Кворвандел завершает работу: команда не принята.");
    case TChannelAnswer::NoSuchExchange:
        return QStringLiteral("Обмен с кодом %1 не найден: команда не выполнена.").arg(message.WParam);
    }
    return {};
}

bool SendChannelMessage(const QString& path, const TChannelMessage& message, int timeoutMs)
{
    return DeliverChannelMessage(path, message, timeoutMs) == TChannelAnswer::Accepted;
}

std::optional<TChannelAnswer> DeliverChannelMessage(const QString& path, const TChannelMessage& message,
                                                    int timeoutMs)
{
    QLocalSocket socket;
    // An instance that has just taken the lock opens its channel a moment
    // later; two starts at the same time must not lose the command.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(timeoutMs))
            break;
        // Gives up when the pause would pass the limit, the smaller of timeoutMs and 2000. With
        // timeoutMs 500, a failure after 400 ms is still followed by another try, one after 401 ms
        // is not.
        if (waited.elapsed() + kConnectRetryPauseMs > std::min(timeoutMs, kConnectRetryMs))
            return std::nullopt;
        QThread::msleep(kConnectRetryPauseMs);
    }
    const QByteArray frame = EncodeChannelFrame(message);
    if (socket.write(frame) != frame.size())
        return std::nullopt;
    socket.waitForBytesWritten(timeoutMs);
    // The answer may already have come in during the wait for writing; waitForReadyRead would then
    // wait for further data.
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs))
        return std::nullopt;
    char answer = 0;
    if (socket.read(&answer, 1) != 1)
        return std::nullopt;
    switch (TChannelAnswer(answer)) {
    case TChannelAnswer::Accepted:
    case TChannelAnswer::Ending:
    case TChannelAnswer::NoSuchExchange:
        return TChannelAnswer(answer);
    }
    return std::nullopt;
}
