#pragma once

#include "core/program/ChannelMessage.h"

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

// Decides on a frame that has arrived and, when it takes it, passes it on;
// runs on the channel's thread. For a waited frame reply is set, and an
// accepting handler must call it once the command's jobs have ended.
using TChannelHandler = std::function<TChannelAnswer(const TChannelMessage& message, TChannelReply reply)>;

// Gives what runs now, for "--status"; runs on the channel's thread.
using TChannelQueryHandler = std::function<QString()>;
// Answers a start of this session that asks for the window; channel's thread.
using TChannelShowHandler = std::function<TChannelAnswer()>;
// Takes over the descriptor of a connection that asked to attach a window
// and whose peer may (AttachAccess.h): the handler owns and closes it.
// Runs on the channel's thread.
using TChannelAttachHandler = std::function<void(int descriptor)>;

// The receiving end, owned by the running instance. Only processes of the
// same user are served; each connection carries one frame, which is answered
// with one byte once it has been accepted; a waited frame that was accepted
// gets a second byte, the exit code as a digit, when its jobs have ended.
// Attach requests are taken from the users AttachAccess.h allows, and
// answered with a refusal message before the close when the peer may not
// attach; every other frame only from the same user.
// Garbage, strangers and idle connections are dropped without a word;
// however many connections are open, each is served. Without a handler every
// frame is accepted (a waited one ends with "0") and emitted as MessageReceived.
class TLocalChannelServer : public QObject {
    Q_OBJECT
public:
    explicit TLocalChannelServer(QObject* parent = nullptr);
    ~TLocalChannelServer() override;

    // Listens at the socket path; a socket file left by a dead instance is
    // replaced (the caller holds the single-instance lock). "" on success,
    // else the Russian reason.
    QString Listen(const QString& path);
    // How long a connection may take to deliver its frame.
    void SetConnectionTimeout(int ms) { timeoutMs_ = ms; }
    void SetHandler(TChannelHandler handler) { handler_ = std::move(handler); }
    void SetQueryHandler(TChannelQueryHandler handler) { queryHandler_ = std::move(handler); }
    void SetShowHandler(TChannelShowHandler handler) { showHandler_ = std::move(handler); }
    void SetAttachHandler(TChannelAttachHandler handler) { attachHandler_ = std::move(handler); }

Q_SIGNALS:
    void MessageReceived(int message, qint64 wParam, qint64 lParam);

private:
    void AcceptConnections();
    void ReadFrame(QLocalSocket* socket);
    void HandOverAttach(QLocalSocket* socket);

    QLocalServer server_;   // a child, so that it moves along to another thread
    int timeoutMs_ = 5000;
    TChannelHandler handler_;
    TChannelQueryHandler queryHandler_;
    TChannelShowHandler showHandler_;
    TChannelAttachHandler attachHandler_;
    // Lets replies from other threads reach this object only while it lives.
    struct TLife;
    std::shared_ptr<TLife> life_;
};

// A channel server on a thread of its own, so that a main thread busy with
// start-up or a long handler never keeps a second start waiting for its
// answer. Messages are passed on in arrival order.
class TLocalChannelThread : public QObject {
    Q_OBJECT
public:
    TLocalChannelThread();
    // Closes the channel (its socket file goes) and ends the thread.
    ~TLocalChannelThread() override;

    // As TLocalChannelServer::Listen, on the channel's thread; a handler set
    // before takes the frames instead of MessageReceived.
    QString Listen(const QString& path);
    void SetHandler(TChannelHandler handler);
    void SetQueryHandler(TChannelQueryHandler handler);
    void SetShowHandler(TChannelShowHandler handler);
    void SetAttachHandler(TChannelAttachHandler handler);

Q_SIGNALS:
    // Emitted on the channel's thread.
    void MessageReceived(int message, qint64 wParam, qint64 lParam);

private:
    QThread thread_;
    TLocalChannelServer* server_;
};

// The sending end, used by a second start: delivers one message to the
// instance listening at path and gives its answer. A channel not open yet is
// tried again for up to two seconds. Empty when nobody listens there or no
// answer comes within timeoutMs. For a waited message that was accepted,
// exitCode gets the code of its jobs, however long they take; -1 when the
// instance ended without saying it.
std::optional<TChannelAnswer> DeliverChannelMessage(const QString& path, const TChannelMessage& message,
                                                    int timeoutMs = 10000, int* exitCode = nullptr);
// Asks the instance at path to show its window; empty when it does not answer.
// An instance still starting answers once its window is made.
std::optional<TChannelAnswer> RequestShowWindow(const QString& path, int timeoutMs = 30000);
// Asks the instance at path what runs now; empty when it does not answer.
std::optional<QString> QueryRunningJobs(const QString& path, int timeoutMs = 5000);
// True when the message was delivered and accepted.
bool SendChannelMessage(const QString& path, const TChannelMessage& message, int timeoutMs = 10000);
