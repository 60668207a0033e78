/*
 * Carries one command frame per connection over a local socket, from a second start of the program
 * to the running instance. On the receiving side AcceptConnections ties each socket to ReadFrame,
 * which picks a handler by the frame's content and writes the answer. What is known about a
 * connection is kept on its socket as the dynamic properties "sameUser", "answered" and "waited".
 * TLocalChannelThread runs that server on its own event loop and passes calls over to it. The free
 * functions at the end are the sending side: they block, use a fresh socket for each call and
 * treat silence or an unknown byte as no answer.
 */
#include "app/LocalChannel.h"

#include "core/session/AttachAccess.h"
#include "core/session/AttachProtocol.h"
#include "platform/CrossThreadCall.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What runs now is a few lines; more is not an answer of ours.
constexpr qint64 kMaxQueryAnswer = 64 * 1024;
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

// Shared by the server and each reply it hands out, so the mutex outlives the server when jobs end
// later. A null server means that it is gone.
struct TLocalChannelServer::TLife {
    explicit TLife(TLocalChannelServer* s) : server(s) {}
    std::mutex lock;
    TLocalChannelServer* server;
};

TLocalChannelServer::TLocalChannelServer(QObject* parent)
    : QObject(parent), server_(this), life_(std::make_shared<TLife>(this))
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &TLocalChannelServer::AcceptConnections);
}

TLocalChannelServer::~TLocalChannelServer()
{
    // Waits for a reply that is just posting to this object; a reply that comes later finds null
    // and does nothing.
    const std::lock_guard lock(life_->lock);
    life_->server = nullptr;
}

QString TLocalChannelServer::Listen(const QString& path)
{
    QLocalServer::removeServer(path);
    if (server_.listen(path))
        return {};
    return QStringLiteral("Не удалось открыть канал команд %1: %2.").arg(path, server_.errorString());
}

void TLocalChannelServer::AcceptConnections()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Only a window of the attach group may be someone else: the socket
        // lets the group in, and the frame says what the peer wants.
        const bool sameUser = PeerIsThisUser(socket->socketDescriptor());
        // Without an attach handler there is nothing another user could ask for, so the connection
        // ends before a byte is read.
        if (!sameUser && !attachHandler_) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setProperty("sameUser", sameUser);
        // Qt buffers no more than one frame, so a peer cannot fill memory, and bytes sent after an
        // attach frame stay in the kernel for whoever takes the descriptor over.
        socket->setReadBufferSize(kChannelFrameSize);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrame(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is the timer's context, so a socket deleted earlier cancels it. The limit is
        // read here: a later SetConnectionTimeout affects new connections only.
        QTimer::singleShot(timeoutMs_, socket, [socket] {
            if (socket->property("waited").toBool())
                return;
            socket->abort();
            socket->deleteLater();
        });
        // The frame may have arrived before readyRead was connected; without this call it could
        // lie unread until the timeout.
        if (socket->bytesAvailable() > 0)
            ReadFrame(socket);
    }
}

void TLocalChannelServer::ReadFrame(QLocalSocket* socket)
{
    // One frame per connection: whatever follows it is thrown away.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // A partial frame stays in the buffer, and the next readyRead tries again.
    if (socket->bytesAvailable() < kChannelFrameSize)
        return;
    const QByteArray frame = socket->read(kChannelFrameSize);
    if (frame == AttachRequestFrame() && attachHandler_) {
        HandOverAttach(socket);
        return;
    }
    // The attach request above is the one frame another user may send; everything below is for the
    // same user.
    if (!socket->property("sameUser").toBool()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (frame == ShowRequestFrame() && showHandler_) {
        // Set before the handler runs, so that a readyRead arriving meanwhile cannot start a
        // second answer. The handler runs on this thread and holds up the other connections until
        // it returns.
        socket->setProperty("answered", true);
        const char byte = char(showHandler_());
        socket->write(&byte, 1);
        socket->flush();
        socket->disconnectFromServer();
        return;
    }
    if (frame == QueryRequestFrame() && queryHandler_) {
        socket->setProperty("answered", true);
        socket->write(queryHandler_().toUtf8().left(kMaxQueryAnswer));
        socket->flush();
        // The text carries no length: closing the connection is what tells the reader that it is
        // complete.
        socket->disconnectFromServer();
        return;
    }
    const std::optional<TChannelMessage> message = DecodeChannelFrame(frame);
    if (!message) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setProperty("answered", true);
    TChannelReply reply;
    if (message->Wait) {
        // The sender may leave before its jobs end; the pointer then turns null and the exit code
        // is dropped.
        const QPointer<QLocalSocket> waiting(socket);
        reply = [life = life_, waiting](int exitCode) {
            // Held across the post, so the server cannot be destroyed between the check and its
            // use.
            const std::lock_guard lock(life->lock);
            if (!life->server)
                return;
            crossthread::Post(life->server, [waiting, exitCode] {
                if (!waiting)
                    return;
                // One digit is all the protocol carries: 3 is sent as "3", 12 as "9".
                const char digit = char('0' + std::clamp(exitCode, 0, 9));
                waiting->write(&digit, 1);
                waiting->flush();
                waiting->disconnectFromServer();
            });
        };
    }
    TChannelAnswer answer = TChannelAnswer::Accepted;
    if (handler_) {
        answer = handler_(*message, reply);
    } else {
        Q_EMIT MessageReceived(message->Message, message->WParam, message->LParam);
        // The reply comes before the answer byte is written, so the order on the wire relies on
        // Post queuing the digit instead of writing it at once.
        if (reply)
            reply(0);
    }
    const char byte = char(answer);
    socket->write(&byte, 1);
    socket->flush();
    // Keeps the connection open for the exit code and exempts it from the timeout; the reply
    // closes it.
    if (message->Wait && IsAccepting(answer))
        socket->setProperty("waited", true);
    else
        socket->disconnectFromServer();
}

void TLocalChannelServer::HandOverAttach(QLocalSocket* socket)
{
    socket->setProperty("answered", true);
    if (!AttachPeerAllowed(int(socket->socketDescriptor()))) {
        socket->write(attach::Frame(QCborMap{{QStringLiteral("t"), QLatin1String(attach::kRefused)},
                                             {QStringLiteral("text"), NoAttachAccessText()}}));
        socket->flush();
        socket->disconnectFromServer();
        return;
    }
    // The session is served on the main thread, where the state it shows
    // lives; this thread's socket lets its descriptor go by closing it.
    const int descriptor = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    // The duplicate refers to the same connection, which therefore survives this close; it has to
    // be made first.
    socket->abort();
    socket->deleteLater();
    if (descriptor >= 0)
        attachHandler_(descriptor);
}

// The server gets no parent because Qt does not move an object that has one to another thread.
TLocalChannelThread::TLocalChannelThread()
    : server_(new TLocalChannelServer)
{
    server_->moveToThread(&thread_);
    // Deletes the server on its own thread as that thread ends, where its sockets and timers
    // belong.
    connect(&thread_, &QThread::finished, server_, &QObject::deleteLater);
    connect(server_, &TLocalChannelServer::MessageReceived, this, &TLocalChannelThread::MessageReceived,
            Qt::DirectConnection);
    thread_.setObjectName(QStringLiteral("command channel"));
    thread_.start();
}

TLocalChannelThread::~TLocalChannelThread()
{
    // The wait is needed: a QThread must not be destroyed while running, and the server is deleted
    // before it returns.
    thread_.quit();
    thread_.wait();
}

void TLocalChannelThread::SetHandler(TChannelHandler handler)
{
    // Handlers change only on the thread that calls them, so they need no lock. The call blocks,
    // which keeps the reference to the parameter valid; the setters below do the same.
    crossthread::Wait(server_, [this, &handler] { server_->SetHandler(std::move(handler)); });
}

void TLocalChannelThread::SetQueryHandler(TChannelQueryHandler handler)
{
    crossthread::Wait(server_, [this, &handler] { server_->SetQueryHandler(std::move(handler)); });
}

void TLocalChannelThread::SetShowHandler(TChannelShowHandler handler)
{
    crossthread::Wait(server_, [this, &handler] { server_->SetShowHandler(std::move(handler)); });
}

void TLocalChannelThread::SetAttachHandler(TChannelAttachHandler handler)
{
    crossthread::Wait(server_, [this, &handler] { server_->SetAttachHandler(std::move(handler)); });
}

QString TLocalChannelThread::Listen(const QString& path)
{
    QString error;
    crossthread::Wait(server_, [this, &path, &error] { error = server_->Listen(path); });
    return error;
}

std::optional<TChannelAnswer> RequestShowWindow(const QString& path, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return std::nullopt;
    const QByteArray frame = ShowRequestFrame();
    if (socket.write(frame) != frame.size() || !socket.waitForBytesWritten(timeoutMs))
        return std::nullopt;
    // The wait for writing may already have read the answer; waiting for more would then run into
    // the timeout. Each step has the full timeoutMs, so the whole call can take longer.
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs))
        return std::nullopt;
    char answer = 0;
    if (socket.read(&answer, 1) != 1)
        return std::nullopt;
    if (TChannelAnswer(answer) != TChannelAnswer::Accepted && TChannelAnswer(answer) != TChannelAnswer::NoWindow)
        return std::nullopt;
    return TChannelAnswer(answer);
}

std::optional<QString> QueryRunningJobs(const QString& path, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return std::nullopt;
    const QByteArray frame = QueryRequestFrame();
    if (socket.write(frame) != frame.size() || !socket.waitForBytesWritten(timeoutMs))
        return std::nullopt;
    QByteArray answer;
    // Reads until the instance closes the connection or the size limit is passed; the timeout
    // starts anew with each piece.
    while (socket.state() == QLocalSocket::ConnectedState && answer.size() <= kMaxQueryAnswer) {
        if (!socket.waitForReadyRead(timeoutMs))
            break;
        answer += socket.readAll();
    }
    answer += socket.readAll();
    // An empty text followed by a close is a valid answer; only silence until the timeout counts
    // as none.
    if (answer.isEmpty() && socket.error() == QLocalSocket::SocketTimeoutError)
        return std::nullopt;
    return QString::fromUtf8(answer.left(kMaxQueryAnswer));
}

bool SendChannelMessage(const QString& path, const TChannelMessage& message, int timeoutMs)
{
    // AcceptedWithoutClose gives false here as well.
    return DeliverChannelMessage(path, message, timeoutMs) == TChannelAnswer::Accepted;
}

std::optional<TChannelAnswer> DeliverChannelMessage(const QString& path, const TChannelMessage& message,
                                                    int timeoutMs, int* exitCode)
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
        // Tries again only if the pause ends within the limit. With 10000 ms the limit is 2000: at
        // 1850 ms it sleeps, at 1950 it gives up. A timeout under 100 ms allows a single try.
        if (waited.elapsed() + kConnectRetryPauseMs > std::min(timeoutMs, kConnectRetryMs))
            return std::nullopt;
        QThread::msleep(kConnectRetryPauseMs);
    }
    const QByteArray frame = EncodeChannelFrame(message);
    if (socket.write(frame) != frame.size())
        return std::nullopt;
    socket.waitForBytesWritten(timeoutMs);
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs))
        return std::nullopt;
    char answer = 0;
    if (socket.read(&answer, 1) != 1)
        return std::nullopt;
    // A new TChannelAnswer value must be listed here, or senders take it for no answer.
    switch (TChannelAnswer(answer)) {
    case TChannelAnswer::Accepted:
    case TChannelAnswer::AcceptedWithoutClose:
    case TChannelAnswer::ServiceStays:
    case TChannelAnswer::Ending:
    case TChannelAnswer::NoSuchExchange:
    case TChannelAnswer::NoWindow:
        break;
    default:
        return std::nullopt;
    }
    // Otherwise exitCode keeps the caller's value. A waiting sender that passes no exitCode leaves
    // after the first byte.
    if (message.Wait && exitCode && IsAccepting(TChannelAnswer(answer))) {
        *exitCode = -1;
        char digit = 0;
        // The jobs may run for hours: no time limit, only the instance's end.
        while (socket.bytesAvailable() == 0 && socket.state() == QLocalSocket::ConnectedState)
            if (!socket.waitForReadyRead(-1))
                break;
        // The digit may have come together with the close, so it is read even when the connection
        // has ended.
        if (socket.read(&digit, 1) == 1 && digit >= '0' && digit <= '9')
            *exitCode = digit - '0';
    }
    return TChannelAnswer(answer);
}
