/*
 * Serves attached windows from the instance's main thread. Serve puts a new connection into
 * clients_, greets it and replays the day's lines; from then on the core's signals reach it
 * through Broadcast, and its own bytes go through Read to Handle, which calls the core and answers
 * with Send. A client that breaks the protocol, disconnects or lags too far ends in Drop, which
 * marks it at once and erases it on a later turn of the event loop, so loops over clients_ and
 * references to a client stay valid in the meantime.
 */
#include "core/session/AttachServer.h"

#include "core/engine/history/History.h"
#include "core/program/TAppCore.h"
#include "core/session/MachineIdentity.h"
#include "core/session/RecordMessages.h"
#include "core/session/RecordRequests.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/SettingsDatabase.h"
#include "platform/CrossThreadCall.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

struct TAttachServer::TClient {
    TClient(QLocalSocket* s, QString w) : socket(s), reader(attach::kMaxClientMessage), who(std::move(w)) {}
    QLocalSocket* socket;
    attach::TMessageReader reader;
    // "пользователь ivanov, процесс 4711", for the lines of its coming and going.
    QString who;
    bool dropped = false;
};

namespace {

QString UserName(uid_t uid)
{
    // The name found points into this buffer, so it is copied into a QString before the return. A
    // user without an entry is shown by number.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString::number(uid);
    return QString::fromLocal8Bit(found->pw_name);
}

QString PeerText(int descriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return QStringLiteral("пользователь неизвестен");
    return QStringLiteral("пользователь %1, процесс %2").arg(UserName(credentials.uid)).arg(credentials.pid);
}

} // namespace

// instance_ joins process id and start time, as in 4711-1700000000000, so a restarted instance
// differs even if it gets the same process id; a window then starts its line count afresh.
TAttachServer::TAttachServer(TAppCore& core, const QString& programFolder, QObject* parent)
    : QObject(parent),
      core_(core),
      records_(core.Database()),
      programFolder_(programFolder),
      instance_(QStringLiteral("%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch())),
      backlog_(core.History())
{
    connect(&backlog_, &THistoryBacklog::LineAdded, this, [this](qint64 number, const attach::THistoryLine& line) {
        if (!clients_.empty())
            Broadcast(attach::EncodeLines(number, {line}));
    });
    connect(&core_, &TAppCore::RunStatesChanged, this, [this] {
        if (!clients_.empty())
            Broadcast(attach::EncodeRunStates(TRunStates::Of(core_.RunLists())));
    });
    connect(&core_, &TAppCore::RecordsChanged, this,
            [this](TRecordKind kind) { Broadcast(attach::EncodeRecordKind(attach::kRecords, kind)); });
    connect(&core_, &TAppCore::ProgramSettingsChanged, this, [this] { Broadcast(SettingsMessage()); });
    // The windows hear it first, then their connections close: the service
    // is gone for them until it runs again.
    connect(&core_, &TAppCore::EndingBegun, this, [this] {
        Broadcast(QCborMap{{QStringLiteral("t"), QLatin1String(attach::kEnding)}});
        // disconnectFromServer lets the unsent bytes, the ending message among them, go out before
        // it closes; abort would throw them away.
        for (const auto& client : clients_)
            if (!client->dropped)
                client->socket->disconnectFromServer();
    });
}

TAttachServer::~TAttachServer()
{
    // The sockets have no parent and TClient keeps a bare pointer, so they are deleted by hand.
    for (const auto& client : clients_)
        delete client->socket;
}

void TAttachServer::AddClient(int descriptor)
{
    crossthread::Post(this, [this, descriptor] { Serve(descriptor); });
}

void TAttachServer::Serve(int descriptor)
{
    auto* socket = new QLocalSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(descriptor);
        return;
    }
    clients_.push_back(std::make_unique<TClient>(socket, PeerText(descriptor)));
    // The handlers below keep this reference. It holds while other clients come and go, because
    // each TClient is allocated by itself.
    TClient& client = *clients_.back();
    connect(socket, &QLocalSocket::readyRead, this, [this, &client] { Read(client); });
    connect(socket, &QLocalSocket::disconnected, this, [this, &client] { Drop(client); });
    connect(socket, &QLocalSocket::errorOccurred, this, [this, &client] { Drop(client); });
    // A window that comes while the program ends hears only that.
    if (core_.JobThreads().Closed()) {
        Send(client, QCborMap{{QStringLiteral("t"), QLatin1String(attach::kEnding)}});
        socket->disconnectFromServer();
        return;
    }
    // The hello must be first: a window treats lines, states or settings before it as a break of
    // the protocol. Its Attach then waits for the settings too.
    Send(client, Hello());
    Send(client, SettingsMessage());
    Send(client, attach::EncodeRunStates(TRunStates::Of(core_.RunLists())));
    qint64 first = 0;
    const QList<attach::THistoryLine> today = backlog_.Today(&first);
    // With first 1 and 1200 lines, the messages start at 1, 501 and 1001, the last with 200 lines.
    for (qsizetype at = 0; at < today.size(); at += kLinesPerMessage)
        Send(client, attach::EncodeLines(first + at, today.mid(at, kLinesPerMessage)));
    // Who looked at the service and changed it stays in its history; after
    // the day's lines, which must reach the window in their order.
    core_.WriteProgramLine(QStringLiteral("Подключено окно (%1).").arg(client.who));
}

QCborMap TAttachServer::Hello() const
{
    // Machine and database let the window decide whether to open the file itself; the path is made
    // absolute because the window may run in another folder.
    return QCborMap{{QStringLiteral("t"), QLatin1String(attach::kHello)},
                    {QStringLiteral("v"), attach::kProtocolVersion},
                    {QStringLiteral("instance"), instance_},
                    {QStringLiteral("machine"), MachineIdentity()},
                    {QStringLiteral("folder"), programFolder_},
                    {QStringLiteral("mode"), core_.ServiceMode() ? QStringLiteral("service") : QStringLiteral("desktop")},
                    {QStringLiteral("user"), UserName(::geteuid())},
                    {QStringLiteral("database"), QFileInfo(core_.Database().Path()).absoluteFilePath()}};
}

QCborMap TAttachServer::SettingsMessage() const
{
    return attach::EncodeSettings(attach::kSettings, core_.Settings().ProgramValues());
}

void TAttachServer::Read(TClient& client)
{
    if (client.dropped)
        return;
    client.reader.Append(client.socket->readAll());
    // One readyRead may bring several messages or part of one. Next is also empty after a failure,
    // which is why Failed is asked after the loop.
    while (std::optional<QCborMap> message = client.reader.Next()) {
        if (!Handle(client, *message)) {
            Drop(client);
            return;
        }
        if (client.dropped)
            return;
    }
    if (client.reader.Failed())
        Drop(client);
}

bool TAttachServer::Handle(TClient& client, const QCborMap& message)
{
    const QString type = attach::TypeOf(message);
    const qint64 id = message.value(QStringLiteral("id")).toInteger();
    if (type == QLatin1String(attach::kRun)) {
        const std::optional<TSessionCommand> command = attach::DecodeCommand(message);
        // An unknown command is answered, so the window stays attached and can tell its user; it
        // finds the waiting callback by the id sent back.
        const TCommandAnswer answer = command ? core_.TakeSessionCommand(*command)
                                              : TCommandAnswer{false, QStringLiteral("Служба не знает такой команды: "
                                                                                     "обновите программу.")};
        Send(client, attach::EncodeAnswer(id, answer));
        return true;
    }
    if (type == QLatin1String(attach::kSaved)) {
        const std::optional<TRecordKind> kind = attach::DecodeRecordKind(message);
        if (kind)
            core_.RecordsSaved(*kind);
        // A saved message has no answer to carry a refusal, so an unknown kind ends the connection
        // instead.
        return kind.has_value();
    }
    // Only peers AttachAccess admitted reach this; a record request is theirs
    // to make as the windows on this machine edit bases.db directly, and it
    // carries record kinds, ids and field values, never SQL or names.
    if (type == QLatin1String(attach::kRecordRequest)) {
        const TRecordRequestAnswer answered = AnswerRecordRequest(records_, message);
        QCborMap answer = answered.Answer;
        // The 4 bytes of length are taken off because the reader's limit counts the body alone.
        if (attach::Frame(answer).size() - 4 > attach::kMaxServerMessage)
            answer = QCborMap{{QStringLiteral("t"), QLatin1String(attach::kRecordAnswer)},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("error"), QStringLiteral("Ответ службы слишком велик для передачи окну "
                                                                       "(более %1 МБ).")
                                                            .arg(attach::kMaxServerMessage / (1024 * 1024))}};
        Send(client, answer);
        // Told even when the answer was replaced above: the request has been carried out by then.
        if (answered.Changed)
            core_.RecordsSaved(*answered.Changed);
        return true;
    }
    if (type == QLatin1String(attach::kChangeSettings)) {
        const QString error = core_.ChangeProgramSettings(attach::DecodeSettingValues(message));
        Send(client, QCborMap{{QStringLiteral("t"), QLatin1String(attach::kSettingsAnswer)},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("error"), error}});
        return true;
    }
    return false;
}

void TAttachServer::Send(TClient& client, const QCborMap& message)
{
    if (client.dropped)
        return;
    // Checked before the write, so one message may carry the buffer past the limit and the next
    // Send drops the client.
    if (client.socket->bytesToWrite() > kMaxUnsent) {
        Drop(client);
        return;
    }
    client.socket->write(attach::Frame(message));
}

void TAttachServer::Broadcast(const QCborMap& message)
{
    for (const auto& client : clients_)
        Send(*client, message);
}

void TAttachServer::Drop(TClient& client)
{
    if (client.dropped)
        return;
    // Set first, so that nothing the steps below set off writes to this client or drops it again.
    client.dropped = true;
    // Measured before abort, which empties the buffer.
    const bool late = client.socket->bytesToWrite() > kMaxUnsent;
    core_.WriteProgramLine(late ? QStringLiteral("Окно (%1) отключено: оно не успевало принимать историю.").arg(client.who)
                                : QStringLiteral("Окно отключилось (%1).").arg(client.who));
    client.socket->disconnect(this);
    client.socket->abort();
    // Not while its own signal may still be on the stack.
    QTimer::singleShot(0, this, [this, target = &client] {
        // Found by address, as the list may have changed since. If the server is destroyed first,
        // the timer does not fire and the destructor deletes the socket.
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (it->get() == target) {
                delete target->socket;
                clients_.erase(it);
                return;
            }
        }
    });
}
