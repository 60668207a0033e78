#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

// One message as it travels between two instances.
struct TChannelMessage {
    int Message = 0;
    qint64 WParam = 0;
    qint64 LParam = 0;
    // The sender waits for the command's jobs ("--wait").
    bool Wait = false;

    friend bool operator==(const TChannelMessage&, const TChannelMessage&) = default;
};

// The one byte that answers a frame.
enum class TChannelAnswer : char {
    Accepted = 'A',         // it will be carried out
    AcceptedWithoutClose = 'C', // the service carries out the job, but stays: it stops through systemctl
    ServiceStays = 'S',     // not taken: a close alone, which the service does not obey
    Ending = 'E',           // not taken: the instance is ending
    NoSuchExchange = 'N',   // not taken: the exchange it names does not exist
    NoWindow = 'W',         // not taken: a show request to an instance without a window
};
bool IsAccepting(TChannelAnswer answer);
// What a second start says on standard error about its command's answer;
// empty for a plain acceptance.
QString RefusalText(TChannelAnswer answer, const TChannelMessage& message);

// The lines of a refused command, the same in the history of the instance
// and on the standard error of the start that gave it.
QString NoSuchExchangeText(const QString& command, qint64 exchangeId);
QString ServiceCloseText(const QString& command, bool jobTaken);

// Tells a waiting sender the exit code of its command's jobs; callable from
// any thread, once.
using TChannelReply = std::function<void(int exitCode)>;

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

// A frame is the tag "QVM1" ("QVMW" when the sender waits), the message
// (32 bits) and the two parameters (64 bits each), little-endian: 24 bytes.
// A query is the tag "QVMQ" and 20 zero bytes, answered with UTF-8 text.
// A show request is the tag "QVMS" and 20 zero bytes, answered with one
// byte; an attach request the tag "QVMA" and 20 zero bytes, after which the
// connection carries the messages of AttachProtocol.h.
constexpr int kChannelFrameSize = 24;
QByteArray ShowRequestFrame();
QByteArray AttachRequestFrame();
QByteArray EncodeChannelFrame(const TChannelMessage& message);
// Empty for a frame of another size, a wrong tag or an unknown message.
std::optional<TChannelMessage> DecodeChannelFrame(const QByteArray& frame);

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
