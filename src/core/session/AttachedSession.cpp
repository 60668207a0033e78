/*
 * Keeps a window attached to a running instance over the local channel. Connect opens the socket,
 * the hello makes the link Attached, and arriving bytes pass through reader_ and arrived_ to
 * Handle, which updates the copies of states and settings and calls back whoever waits for an
 * answer. Ask is the exception: it blocks for a record answer, and while asking_ is set other
 * messages and a loss of the link are put aside for TakeArrived. A broken link ends in LinkLost,
 * which answers the waiting callers and, once a hello has ever been taken, starts the retries.
 */
#include "core/session/AttachedSession.h"

#include "core/program/ChannelMessage.h"
#include "core/session/AttachAccess.h"
#include "core/session/MachineIdentity.h"
#include "core/session/RecordMessages.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/SettingsDatabase.h"
#include "core/storage/StorageError.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QStandardPaths>

#include <unistd.h>

TAttachedSession::TAttachedSession(const QString& channelPath, QObject* parent)
    : TProgramSession(parent),
      channelPath_(channelPath),
      reader_(attach::kMaxServerMessage),
      channelRecords_([this](QCborMap request) { return Ask(std::move(request)); }),
      settings_(std::make_unique<TProgramSettings>())
{
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (!awaitingHello_)
            Connect();
    });
    helloWait_.setSingleShot(true);
    helloWait_.setInterval(kHelloWaitMs);
    connect(&helloWait_, &QTimer::timeout, this, [this] {
        if (awaitingHello_)
            LinkLost(QStringLiteral("служба не отвечает"));
    });
}

TAttachedSession::~TAttachedSession()
{
    // Only this end goes: nothing is said that could stop the instance.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

QString TAttachedSession::UnavailableText()
{
    return QStringLiteral("Служба недоступна: команда не передана. Окно подключится к ней снова, когда она заработает.");
}

void TAttachedSession::Connect()
{
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
    socket_ = new QLocalSocket(this);
    // A new reader, since the old one may hold half a message or have failed for good.
    reader_ = attach::TMessageReader(attach::kMaxServerMessage);
    // Set before connecting, because connectToServer can fail before it returns, and the error
    // handler and LinkLost look at this flag.
    awaitingHello_ = true;
    helloWait_.start();
    QLocalSocket* socket = socket_;
    connect(socket, &QLocalSocket::connected, this, [socket] { socket->write(AttachRequestFrame()); });
    connect(socket, &QLocalSocket::readyRead, this, &TAttachedSession::Read);
    connect(socket, &QLocalSocket::disconnected, this, [this] {
        // A record request waiting for its answer takes the loss afterwards.
        if (asking_)
            lossArrived_ = QStringLiteral("связь со службой прервана");
        else
            LinkLost(QStringLiteral("связь со службой прервана"));
    });
    connect(socket, &QLocalSocket::errorOccurred, this, [this, socket](QLocalSocket::LocalSocketError error) {
        // A record request's own wait running out is no loss of the link.
        if (asking_) {
            if (error != QLocalSocket::SocketTimeoutError)
                lossArrived_ = QStringLiteral("связь со службой прервана");
            return;
        }
        // The kernel's refusal of the socket is the user's missing group.
        if (error == QLocalSocket::SocketAccessError)
            failure_ = NoAttachAccessText();
        else if (failure_.isEmpty() || awaitingHello_)
            failure_ = QStringLiteral("Кворвандел не отвечает по каналу %1: %2.").arg(channelPath_, socket->errorString());
        LinkLost(QStringLiteral("связь со службой прервана"));
    });
    socket->connectToServer(channelPath_);
}

// Waits for the hello without an event loop: the waitFor calls deliver the socket's signals, which
// run Read and LinkLost from inside the loop. Returns an empty text when attached, else the
// reason.
QString TAttachedSession::Attach(int timeoutMs)
{
    failure_.clear();
    // The day's lines that come now are for the window made next: they are
    // told once the event loop runs, when that window listens.
    holdingLines_ = true;
    Connect();
    const QDeadlineTimer deadline(timeoutMs);
    // The hello alone is not enough: the settings that follow it set locked_, which the window
    // needs from its start. If time runs out between the two, the session still counts as
    // attached. socket_ turns null when LinkLost has given up.
    while ((awaitingHello_ || (link_ == TSessionLink::Attached && !settingsSeen_)) && socket_ && !deadline.hasExpired()) {
        QLocalSocket* socket = socket_;
        if (socket->state() == QLocalSocket::ConnectingState)
            socket->waitForConnected(int(deadline.remainingTime()));
        else if (socket->state() == QLocalSocket::ConnectedState)
            socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        else
            break;
    }
    holdingLines_ = false;
    if (link_ == TSessionLink::Attached) {
        // Lines that arrive before this runs join heldLines_ while it is not empty, so the order
        // holds. The exchange empties it before the first line is told.
        QTimer::singleShot(0, this, [this] {
            for (const attach::THistoryLine& line : std::exchange(heldLines_, {}))
                Q_EMIT LineShown(line.Text, line.IsError);
        });
        return {};
    }
    heldLines_.clear();
    if (awaitingHello_ && failure_.isEmpty())
        failure_ = QStringLiteral("Кворвандел не ответил по каналу %1.").arg(channelPath_);
    // An attach that failed here is not retried: the state goes back to idle and the caller gets
    // the reason.
    awaitingHello_ = false;
    helloWait_.stop();
    retry_.stop();
    if (socket_)
        socket_->abort();
    return failure_;
}

void TAttachedSession::Read()
{
    // A waiting record request reads the socket itself.
    if (!socket_ || asking_)
        return;
    reader_.Append(socket_->readAll());
    TakeArrived();
}

// Messages pass through arrived_ so that those Ask set aside are handled before newer ones, in the
// order they came. Runs from Read and, queued, after an Ask.
void TAttachedSession::TakeArrived()
{
    // After a loss the reader holds only what the dropped connection left.
    if (asking_ || !socket_)
        return;
    while (std::optional<QCborMap> message = reader_.Next())
        arrived_.append(*message);
    // The loss is noted but not acted on yet: the whole messages that came before the bad one are
    // handled first.
    if (reader_.Failed() && !lossArrived_)
        lossArrived_ = QStringLiteral("служба прислала непонятное сообщение");
    // A handler may open a dialog that asks for records, which reads on
    // behind these; the list is taken from its front each time.
    while (!arrived_.isEmpty() && !asking_) {
        const QCborMap message = arrived_.takeFirst();
        if (!Handle(message)) {
            failure_ = QStringLiteral("Кворвандел прислал по каналу %1 непонятное сообщение.").arg(channelPath_);
            LinkLost(QStringLiteral("служба прислала непонятное сообщение"));
            return;
        }
    }
    // The text is moved out because LinkLost resets lossArrived_ before it uses the reason; a
    // reference into it would be left dangling.
    if (!asking_ && arrived_.isEmpty() && lossArrived_)
        LinkLost(*std::exchange(lossArrived_, std::nullopt));
}

// Blocks until the answer to this request arrives, the link breaks or the wait runs out; the last
// two throw, and the caller then cannot know whether the request was carried out. Other messages
// go to arrived_ in the meantime. A second Ask from inside a running one throws at once.
QCborMap TAttachedSession::Ask(QCborMap request)
{
    if (link_ != TSessionLink::Attached || !socket_ || lossArrived_ || asking_)
        throw TStorageError(QStringLiteral("Соединение со службой потеряно: записи сейчас не читаются и не "
                                           "сохраняются. Окно подключится к службе снова, когда она заработает."));
    const qint64 id = ++lastRequest_;
    request.insert(QStringLiteral("id"), id);
    const QByteArray frame = attach::Frame(request);
    // The service would drop a connection that sent more.
    if (frame.size() - 4 > attach::kMaxClientMessage)
        throw TStorageError(QStringLiteral("Запись слишком велика для передачи службе (%1 КБ, можно не более %2 КБ): "
                                           "сократите её длинные тексты.")
                                .arg(frame.size() / 1024)
                                .arg(attach::kMaxClientMessage / 1024));
    QLocalSocket* socket = socket_;
    asking_ = true;
    // Runs on return and on throw. What was set aside is handled from the event loop, not inside
    // the caller's record operation; if another Ask is running by then, TakeArrived returns and
    // that Ask's guard queues it again.
    const auto afterwards = qScopeGuard([this] {
        asking_ = false;
        QTimer::singleShot(0, this, &TAttachedSession::TakeArrived);
    });
    socket->write(frame);
    socket->flush();
    const QDeadlineTimer deadline(answerWaitMs_);
    for (;;) {
        // Looked through before the loss is considered, so an answer that came just before the
        // connection broke still counts.
        while (std::optional<QCborMap> message = reader_.Next()) {
            // If request 7 ran out of time and 8 is waiting, the late answer 7 is set aside here
            // and ignored by Handle.
            if (attach::TypeOf(*message) == QLatin1String(attach::kRecordAnswer)
                && message->value(QStringLiteral("id")).toInteger() == id)
                return *message;
            arrived_.append(*message);
        }
        if (reader_.Failed() && !lossArrived_)
            lossArrived_ = QStringLiteral("служба прислала непонятное сообщение");
        if (!lossArrived_ && socket->state() != QLocalSocket::ConnectedState)
            lossArrived_ = QStringLiteral("связь со службой прервана");
        if (lossArrived_)
            throw TStorageError(QStringLiteral("Соединение со службой потеряно, пока она выполняла действие с записью: "
                                               "неизвестно, выполнено ли оно. Окно подключится к службе снова, когда "
                                               "она заработает; тогда проверьте запись."));
        if (deadline.hasExpired())
            throw TStorageError(QStringLiteral("Служба не ответила за %1 с: неизвестно, выполнено ли действие с "
                                               "записью. Проверьте запись и попробуйте ещё раз.")
                                    .arg(answerWaitMs_ / 1000.0));
        // At least 1 ms, as the deadline may pass between the check and this call. Read returns at
        // once while asking_ is set, so the bytes are collected here.
        socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        reader_.Append(socket->readAll());
    }
}

// False means the message breaks the protocol, and TakeArrived then ends the link. A refusal, a
// wrong version and an ending return true, since they have already called LinkLost themselves.
bool TAttachedSession::Handle(const QCborMap& message)
{
    const QString type = attach::TypeOf(message);
    if (type == QLatin1String(attach::kRefused)) {
        failure_ = message.value(QStringLiteral("text")).toString().left(1000);
        LinkLost(failure_);
        return true;
    }
    if (type == QLatin1String(attach::kHello)) {
        if (message.value(QStringLiteral("v")).toInteger() != attach::kProtocolVersion) {
            failure_ = QStringLiteral("Версия запущенного Кворвандела не совпадает с версией окна: обновите программу "
                                      "и перезапустите службу.");
            LinkLost(failure_);
            return true;
        }
        TakeHello(message);
        return true;
    }
    if (type == QLatin1String(attach::kEnding)) {
        if (awaitingHello_)
            failure_ = QStringLiteral("Служба завершает работу: подключиться к ней можно будет, когда она "
                                      "запустится снова.");
        LinkLost(QStringLiteral("служба завершает работу"));
        return true;
    }
    // Nothing else comes before the hello.
    if (awaitingHello_)
        return false;
    const qint64 id = message.value(QStringLiteral("id")).toInteger();
    if (type == QLatin1String(attach::kLines)) {
        TakeLines(message);
    } else if (type == QLatin1String(attach::kStates)) {
        states_ = attach::DecodeRunStates(message);
        Q_EMIT RunStatesChanged();
    } else if (type == QLatin1String(attach::kSettings)) {
        settings_->SetProgramValues(attach::DecodeSettingValues(message));
        // The lock of BlockApp holds for a window from its start, as for the instance's own.
        if (!settingsSeen_) {
            settingsSeen_ = true;
            locked_ = settings_->BlockApp();
        }
        Q_EMIT SettingsChanged();
    } else if (type == QLatin1String(attach::kRecords)) {
        const std::optional<TRecordKind> kind = attach::DecodeRecordKind(message);
        if (!kind)
            return false;
        Q_EMIT RecordsChanged(*kind);
    } else if (type == QLatin1String(attach::kAnswer)) {
        // take removes the callback, so it runs once; an unknown id gives an empty function and is
        // passed over.
        if (auto answered = pendingRuns_.take(id))
            answered(attach::DecodeAnswer(message));
    } else if (type == QLatin1String(attach::kSettingsAnswer)) {
        if (auto done = pendingChanges_.take(id))
            done(message.value(QStringLiteral("error")).toString());
    } else if (type == QLatin1String(attach::kRecordAnswer)) {
        // The late answer of a request whose dialog stopped waiting.
    } else {
        return false;
    }
    return true;
}

void TAttachedSession::TakeHello(const QCborMap& message)
{
    const QString instance = message.value(QStringLiteral("instance")).toString();
    // Lines are numbered anew in each instance. With lastLine_ at 800 and no reset, the first 800
    // lines of a restarted service would pass for lines already shown.
    if (instance != instance_)
        lastLine_ = 0;
    instance_ = instance;
    folder_ = message.value(QStringLiteral("folder")).toString();
    mode_ = message.value(QStringLiteral("mode")).toString();
    user_ = message.value(QStringLiteral("user")).toString();
    // The window's records are the instance's own file where this machine
    // reaches it, else the instance's answers; the first hello fixes which
    // for the window's life.
    const QString path = message.value(QStringLiteral("database")).toString();
    channelRecords_.SetDatabasePath(path);
    if (!everAttached_) {
        // Both tests are needed: the same path can exist on another machine as a different file,
        // and on this one the user may lack the right to write it.
        databaseReachable_ = message.value(QStringLiteral("machine")).toString() == MachineIdentity()
                             && ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
        if (databaseReachable_) {
            database_ = std::make_unique<TSettingsDatabase>(path);
            databaseRecords_ = std::make_unique<TDatabaseRecordStore>(*database_);
        }
    }
    awaitingHello_ = false;
    helloWait_.stop();
    failure_.clear();
    retry_.stop();
    const bool first = !everAttached_;
    everAttached_ = true;
    link_ = TSessionLink::Attached;
    if (!first)
        ShowProgramLine(QStringLiteral("Окно снова подключено к службе."), false);
    Q_EMIT LinkChanged(link_);
}

void TAttachedSession::TakeLines(const QCborMap& message)
{
    qint64 number = 0;
    const QList<attach::THistoryLine> lines = attach::DecodeLines(message, &number);
    for (const attach::THistoryLine& line : lines) {
        // With lastLine_ 120, a message of five lines from 118 shows 121 and 122 and skips the
        // rest.
        if (number > lastLine_) {
            lastLine_ = number;
            if (holdingLines_ || !heldLines_.isEmpty())
                heldLines_.append(line);
            else
                Q_EMIT LineShown(line.Text, line.IsError);
        }
        ++number;
    }
}

void TAttachedSession::LinkLost(const QString& why)
{
    const bool wasAwaiting = awaitingHello_;
    awaitingHello_ = false;
    helloWait_.stop();
    if (socket_) {
        // socket_ is cleared before abort, so code reached from here finds no socket. deleteLater,
        // as this can run inside one of the socket's own signals.
        QLocalSocket* socket = socket_;
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    arrived_.clear();
    lossArrived_.reset();
    // Taken out before the calls, so each callback runs once and a new Run from inside one does
    // not alter the map being walked.
    auto runs = std::exchange(pendingRuns_, {});
    for (const auto& answered : std::as_const(runs))
        answered(TCommandAnswer{false, UnavailableText()});
    auto changes = std::exchange(pendingChanges_, {});
    for (const auto& done : std::as_const(changes))
        done(UnavailableText());
    if (everAttached_)
        retry_.start();
    // A failed retry ends here without a word, as the loss was already told once.
    if (link_ != TSessionLink::Attached || wasAwaiting)
        return;
    link_ = TSessionLink::Lost;
    ShowProgramLine(QStringLiteral("Служба недоступна (%1). Окно подключится к ней снова, когда она заработает.").arg(why),
                    true);
    Q_EMIT LinkChanged(link_);
}

// The window's own lines have no number and leave lastLine_ alone; they queue behind held lines
// like the instance's.
void TAttachedSession::ShowProgramLine(const QString& text, bool isError)
{
    const QString line = Clock().Now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("[Кворвандел] - ") + text;
    if (holdingLines_ || !heldLines_.isEmpty())
        heldLines_.append({line, isError});
    else
        Q_EMIT LineShown(line, isError);
}

// Without a link the message is dropped, not kept for later; Run and ChangeSettings therefore
// check the link first and tell their caller.
void TAttachedSession::Send(const QCborMap& message)
{
    // Handed to the kernel now, not at the event loop's next turn: a window
    // that ends right after a click still has its command carried out.
    if (socket_ && link_ == TSessionLink::Attached) {
        socket_->write(attach::Frame(message));
        socket_->flush();
    }
}

// The choice is made at the first hello and lasts. Until then the channel store is returned, whose
// requests throw in Ask.
TRecordStore& TAttachedSession::Records()
{
    if (databaseRecords_)
        return *databaseRecords_;
    return channelRecords_;
}

void TAttachedSession::RecordsSaved(TRecordKind kind)
{
    // A write over the channel was told to every window by the instance.
    if (databaseRecords_)
        Send(attach::EncodeRecordKind(attach::kSaved, kind));
}

void TAttachedSession::Run(const TSessionCommand& command, std::function<void(const TCommandAnswer&)> answered)
{
    if (link_ != TSessionLink::Attached) {
        answered(TCommandAnswer{false, UnavailableText()});
        return;
    }
    const qint64 id = ++lastRequest_;
    // Entered before the send, so that a connection lost during the write finds the callback and
    // LinkLost answers it.
    pendingRuns_.insert(id, std::move(answered));
    Send(attach::EncodeCommand(id, command));
}

const TProgramSettings& TAttachedSession::Settings() const
{
    return *settings_;
}

// Lets edit work on the live settings, takes the difference and puts the program's values back:
// the new ones show once the instance has accepted them and sends its settings to the windows.
// done gets an empty text on success.
void TAttachedSession::ChangeSettings(std::function<void(TProgramSettings&)> edit,
                                      std::function<void(const QString& error)> done)
{
    const QMap<QString, QString> before = settings_->ProgramValues();
    // The window's own keys (placements, widths) stay here; the program's
    // go to the instance, which writes them and tells every window.
    edit(*settings_);
    const QMap<QString, QString> after = settings_->ProgramValues();
    QMap<QString, QString> changed;
    // Going from a=1, b=2 to a=1, b=3 sends b=3 alone.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    settings_->SetProgramValues(before);
    // A window's placement is kept while the instance is gone too.
    if (changed.isEmpty()) {
        done({});
        return;
    }
    if (link_ != TSessionLink::Attached) {
        done(UnavailableText());
        return;
    }
    const qint64 id = ++lastRequest_;
    pendingChanges_.insert(id, std::move(done));
    QCborMap message = attach::EncodeSettings(attach::kChangeSettings, changed);
    message.insert(QStringLiteral("id"), id);
    Send(message);
}

void TAttachedSession::Close()
{
    // Not quit(): a GUI application's quit first closes its windows, and the
    // main window's close only hides it, which cancels the quit.
    QCoreApplication::exit(0);
}

QString TAttachedSession::WindowValuesFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Quorvandel/AttachedWindow.ini");
}

// Read at once; End writes to the same path, and with none set it writes nothing.
void TAttachedSession::KeepWindowValuesIn(const QString& path)
{
    windowValuesPath_ = path;
    settings_->ReadWindowValues(path);
}

QString TAttachedSession::End(int timeoutMs)
{
    // Comes first, so that changes listeners make directly in answer are still sent and written
    // below.
    Q_EMIT SettingsWriting();
    const QDeadlineTimer deadline(timeoutMs);
    // First the unsent bytes go out, then answers to settings changes are awaited; pending
    // commands are not. The wait lets Read run, which empties pendingChanges_.
    while (socket_ && socket_->state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        QLocalSocket* socket = socket_;
        if (socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
        else if (!pendingChanges_.isEmpty())
            socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        else
            break;
    }
    if (windowValuesPath_.isEmpty())
        return {};
    QString error;
    if (!QDir().mkpath(QFileInfo(windowValuesPath_).path()))
        error = QStringLiteral("папка не создаётся");
    else if (settings_->WriteWindowValues(windowValuesPath_, &error))
        return {};
    return QStringLiteral("Положение окна не сохранено в файле \"%1\": %2.").arg(windowValuesPath_, error);
}
