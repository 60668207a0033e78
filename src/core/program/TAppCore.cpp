/*
 * Holds the parts the program shares (database, settings, run lists, history, notifier) and turns
 * commands into jobs. Create and ReadSettings prepare them. Commands from another instance enter
 * through TakeCommand, which checks them, promises them to the job threads and posts them to
 * HandleMessage on the main thread; a window's commands enter through TakeSessionCommand, which
 * answers with a text and starts the job directly. Both paths end in the Start methods and in
 * Launch. The command being handled is kept in two members while HandleMessage runs, which is how
 * Launch ties a new thread to it.
 */
#include "core/program/TAppCore.h"

#include "core/archive/ArchiveFileName.h"
#include "core/engine/history/History.h"
#include "core/engine/jobs/Messages.h"
#include "core/engine/jobs/RunLists.h"
#include "core/groups/GDThread.h"
#include "core/program/ExitCode.h"
#include "core/program/TempFiles.h"
#include "core/schedule/AutoTimer.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/SettingsDatabase.h"
#include "platform/Clock.h"
#include "platform/CrossThreadCall.h"
#include "platform/DurableFile.h"
#include "platform/Notifier.h"
#include "platform/ProgramFolder.h"
#include "platform/Quitting.h"
#include "platform/SoundPlayer.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <optional>

Q_LOGGING_CATEGORY(lcMessages, "quorvandel.messages", QtWarningMsg)

namespace {

QString SettingsFilePath()
{
    return ProgramPath(QStringLiteral("Quorvandel.ini"));
}

// Why a job is busy with BlockMultiTask on, the same in a refusal's line and
// in a window's answer.
QString BlockMultiTaskReason()
{
    return QStringLiteral("выполняется другое задание, а одновременный запуск нескольких заданий запрещён в "
                          "настройках программы");
}

} // namespace

// The history keeps working with *settings_, so settings_ has to be declared before history_ in
// the class: members are built in the order of their declaration.
TAppCore::TAppCore(QObject* parent)
    : QObject(parent),
      database_(std::make_unique<TSettingsDatabase>(ProgramPath(QStringLiteral("bases.db")))),
      settings_(std::make_unique<TProgramSettings>()),
      runLists_(std::make_unique<TRunLists>()),
      history_(std::make_unique<THistory>(*settings_, ProgramPath(QStringLiteral("Logs")))),
      notifier_(std::make_unique<TStandardErrorNotifier>()),
      soundPlayer_(new TSoundPlayer(this))
{
    history_->SetConsoleEcho(true);
    // An error line a job of a command writes makes that command failed.
    connect(history_.get(), &THistory::LineShown, this, [this](const QString&, bool isError) {
        // The line belongs to the job thread that waits for this call; without such a thread it
        // counts against no command.
        if (QThread* job = crossthread::WaitingThread(); isError && job)
            jobThreads_.NoteError(job);
    });
    runLists_->changed = [this] { Q_EMIT RunStatesChanged(); };
    // The run lists only report the refusal; whether it is worth a line is decided in
    // SayRefusedAsBusy.
    runLists_->jobRefused = [this](TRunKind kind, int id, bool blockMultiTask) {
        SayRefusedAsBusy(kind, id, blockMultiTask);
    };
    // 300000 ms are five minutes between two clean-ups.
    ClearFilestTimer.setInterval(300000);
    connect(&ClearFilestTimer, &QTimer::timeout, this, &TAppCore::ClearOldFiles);
    ClearFilestTimer.start();
}

// Defined here because unique_ptr needs the complete types to delete what it holds.
TAppCore::~TAppCore() = default;

TSettingsDatabase& TAppCore::Database()
{
    return *database_;
}

TProgramSettings& TAppCore::Settings()
{
    return *settings_;
}

const TProgramSettings& TAppCore::Settings() const
{
    return *settings_;
}

TRunLists& TAppCore::RunLists()
{
    return *runLists_;
}

THistory& TAppCore::History()
{
    return *history_;
}

void TAppCore::ShowBalloon(const QString& text, const QString& title, int timeout, TBalloonKind kind)
{
    notifier_->ShowBalloon(text, title, timeout, kind);
}

void TAppCore::SetNotifier(std::unique_ptr<TNotifier> notifier)
{
    // A null notifier is ignored and the present one stays, since ShowBalloon uses notifier_
    // without a test.
    if (notifier)
        notifier_ = std::move(notifier);
}

void TAppCore::PlaySoundFile(const QString& path)
{
    soundPlayer_->PlaySoundFile(path);
}

void TAppCore::ClearOldFiles()
{
    // The start of the earliest job still counted goes along with the age limit; it is an invalid
    // time when no job runs.
    DeleteOldWorkFiles(ProgramPath(QStringLiteral("TempFiles")), 1, jobThreads_.EarliestStart());
    // The setting is multiplied by 24: a value of 7 passes 168.
    DeleteOldFiles(ProgramPath(QStringLiteral("Logs")), double(settings_->OldFile()) * 24);
}

void TAppCore::SetErrorReporter(TErrorReporter reporter)
{
    reporter_ = std::move(reporter);
}

void TAppCore::ReportError(const QString& text) const
{
    // An empty std::function throws when called, so reporter_ must hold a function by the time
    // anything is reported.
    reporter_(text);
}

// Prepares the folder and the database in a fixed order: leftovers of an earlier run go first,
// then the database is compacted, opened and upgraded, and the scheduler is made last, over a
// database that is ready. On false autoTimer_ has not been made by this call, which is why
// ReloadSettings tests it.
bool TAppCore::Create()
{
    locked_ = false;
    if (!QFileInfo(ProgramFolder()).isDir()) {
        ReportError(QStringLiteral("Папка программы %1 не существует и не может быть создана.").arg(ProgramFolder()));
        return false;
    }
    EmptyTempFiles(ProgramPath(QStringLiteral("TempFiles")));
    // What a run killed while it wrote the settings file or extracted logs left.
    RemoveStaleTemporaryFiles(ProgramFolder(), false);
    RemoveStaleTemporaryFiles(ProgramPath(QStringLiteral("Logs")), true);
    // Compacting comes before the opening. Its error is kept aside and does not make Create fail.
    const QString compactError = database_->Compact();
    try {
        QString notice;
        database_->Open(&notice);
        if (!notice.isEmpty())
            ReportError(notice);
        // Upgraded before the archive tasks are loaded below, so that they are read from tables in
        // their present form.
        database_->Upgrade();
        RemoveStalePartialDumps(LoadAllArchiveTasks(*database_));
        // The callbacks hold this object, which owns the timer. A changed archive list is posted
        // as a message, so it is handled on the main thread whichever thread reports it.
        autoTimer_ = std::make_unique<TAutoTimer>(
            *database_, *settings_, *this, *runLists_, [this](const QString& text) { ReportError(text); },
            [this] { PostMessage(msg::ArchiveListChanged, 0, 0); });
    } catch (const std::exception& error) {
        // A file that cannot be opened cannot be compacted either: one line says it.
        ReportError(QString::fromUtf8(error.what()));
        return false;
    }
    if (!compactError.isEmpty())
        ReportError(compactError);
    return true;
}

void TAppCore::ReadSettings()
{
    // Two copies of one reading: autostart_ may be changed afterwards, autostartRead_ stays as the
    // state to compare with in WriteSettings.
    autostart_ = autostartRead_ = ReadAutostart();
    const QString notice = settings_->Read(SettingsFilePath());
    if (!notice.isEmpty())
        WriteProgramLine(notice, TLineKind::Error);
}

bool TAppCore::WriteSettings(QString* failure)
{
    // Sent before anything is compared or written, so a directly connected listener can still put
    // its values in.
    Q_EMIT SettingsWriting();
    // The system's autostart is touched only after a change; saving other settings leaves the
    // entry and the service as they are.
    if (autostart_ != autostartRead_) {
        WriteAutostart(autostart_);
        autostartRead_ = autostart_;
    }
    QString reason;
    QStringList conflicts;
    const bool written = settings_->Write(SettingsFilePath(), &reason, &conflicts);
    // Conflicts are told whether or not the write succeeded. Each key gets a line of its own.
    for (const QString& key : conflicts)
        WriteProgramLine(QStringLiteral("Настройка %1 изменена и в окне программы, и в файле %2, пока программа "
                                        "работала: оставлено значение из файла.")
                             .arg(key, SettingsFilePath()),
                         TLineKind::Warning);
    if (written)
        return true;
    const QString text = QStringLiteral("Не удалось записать настройки программы в файл %1. %2").arg(SettingsFilePath(), reason);
    // The same text goes to the reporter and, when the caller gave a place for it, to the caller;
    // failure may be null and is left alone on success.
    ReportError(text);
    if (failure)
        *failure = text;
    return false;
}

void TAppCore::ReloadSettings()
{
    // Only the settings file is read again; the autostart state keeps what ReadSettings found.
    const QString notice = settings_->Read(SettingsFilePath());
    if (!notice.isEmpty())
        WriteProgramLine(notice, TLineKind::Error);
    WriteProgramLine(QStringLiteral("Настройки программы перечитаны из файла %1 (сигнал SIGHUP), расписание проверено.")
                         .arg(SettingsFilePath()));
    // There is no scheduler until Create has succeeded, and AutoOff() suppresses the pass.
    if (autoTimer_ && !settings_->AutoOff())
        autoTimer_->RunPass();
    Q_EMIT ProgramSettingsChanged();
}

QString TAppCore::ChangeProgramSettings(const QMap<QString, QString>& values)
{
    settings_->SetProgramValues(values);
    QString failure;
    // The result is not needed: failure stays empty on success. The new values remain in memory
    // after a failed write too, so the signal below goes out in both cases.
    WriteSettings(&failure);
    Q_EMIT ProgramSettingsChanged();
    return failure;
}

void TAppCore::BeginEnding()
{
    // Closed first, so that a job started by a listener of EndingBegun, or while the transfers are
    // being stopped, is already turned away.
    jobThreads_.CloseForNewWork();
    // Jobs may finish their Configurator runs, but none waits on a server.
    StopNetworkTransfers();
    Q_EMIT EndingBegun();
}

void TAppCore::WriteProgramLine(const QString& text, TLineKind kind)
{
    // A line reads "14:05:09[Кворвандел] - " and the text.
    const QString line = Clock().Now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("[Кворвандел] - ") + text;
    history_->ShowJobLine(line, kind == TLineKind::Error, QString(), QString(), kind == TLineKind::Warning);
}

void TAppCore::Launch(const std::function<QThread*()>& make)
{
    // The two handling members describe the command in work on the main thread, so they count only
    // for a call from there. A runner's thread passes false and 0, and TJobThreads::Start finds
    // the command by the calling thread. When the program is ending, Start may create nothing, and
    // make is then not called.
    const bool onMainThread = QThread::currentThread() == thread();
    jobThreads_.Start(make, handlingPromised_ && onMainThread, onMainThread ? handlingCommand_ : 0);
}

void TAppCore::SayRefusedAsBusy(TRunKind kind, int id, bool blockMultiTask)
{
    // The refused job is the thread waiting for this call; its command is found through the job
    // threads' records.
    QThread* job = crossthread::WaitingThread();
    const QString command = job ? jobThreads_.CommandTextOf(job) : QString();
    // The scheduler's jobs try again at its next pass: no news.
    if (command.isEmpty())
        return;
    const QString reason = blockMultiTask ? BlockMultiTaskReason() : QStringLiteral("это задание уже выполняется");
    // True means the command's first job was refused, so one line about the command is enough. For
    // a later job the line below has to name the job as well.
    if (jobThreads_.NoteRefused(job)) {
        WriteProgramLine(QStringLiteral("Ошибка! Команда %1 не выполнена: %2.").arg(command, reason), TLineKind::Error);
        return;
    }
    // This text has a %1 of its own, filled with id before it is put into the line. With /ALL_READ
    // and exchange 7 the line says that "задание для обмена с кодом 7" was not started.
    const QString what = kind == TRunKind::Arc ? QStringLiteral("задание архивирования %1")
                         : kind == TRunKind::GD ? QStringLiteral("групповое действие %1")
                                                : QStringLiteral("задание для обмена с кодом %1");
    WriteProgramLine(QStringLiteral("Ошибка! Команда %1: %2 не запущено: %3.").arg(command, what.arg(id), reason), TLineKind::Error);
}

namespace {

bool NamesAnExchange(int message)
{
    // The /ALL_ commands are left out: they carry no exchange code that could be looked up.
    return message == msg::Read || message == msg::Write || message == msg::ReadWrite;
}

} // namespace

// Checks a command on the calling thread and leaves its lines and its work to the main thread. The
// answer says only whether the command was taken; reply brings the exit code later. A refused
// command never calls reply, as the answer already says it all. The order of the checks counts:
// the promise comes last, after every other reason to refuse.
TChannelAnswer TAppCore::TakeCommand(const TChannelMessage& given, TChannelReply reply)
{
    TChannelMessage command = given;
    // Worded from the message as it was given, so the command keeps its " /CLOSE" in later lines
    // even when the service drops that part below.
    const QString text = CommandText(command.Message, command.WParam, command.LParam);
    const auto refuse = [&](TChannelAnswer answer) {
        const QString line = RefusalText(answer, command);
        // The kind follows from the wording: AcceptedWithoutClose has no "Ошибка!" in front and
        // becomes a warning.
        const TLineKind kind = line.startsWith(QStringLiteral("Ошибка!")) ? TLineKind::Error : TLineKind::Warning;
        // Posted, so the caller gets its answer without waiting for the history.
        crossthread::Post(this, [this, line, kind] { WriteProgramLine(line, kind); });
        return answer;
    };
    if (NamesAnExchange(command.Message)) {
        // Starts as true, so that a failed read lets the command through instead of reporting a
        // missing exchange.
        bool found = true;
        try {
            found = LoadExchange(*database_, int(command.WParam)).has_value();
        } catch (const std::exception&) {
            // A database that cannot be read now: the job itself will say so.
        }
        if (!found)
            return refuse(TChannelAnswer::NoSuchExchange);
    }
    // The service ends only when systemd stops it, so that Restart= and the
    // administrator's "systemctl status" keep telling the truth.
    TChannelAnswer answer = TChannelAnswer::Accepted;
    if (serviceMode_ && command.Message == msg::Close)
        return refuse(TChannelAnswer::ServiceStays);
    if (serviceMode_ && command.LParam == 1 && msg::StartsJob(command.Message)) {
        // Used here for its line only; the command goes on. It must run before LParam is cleared,
        // because the text is made from command and would lose its " /CLOSE".
        answer = refuse(TChannelAnswer::AcceptedWithoutClose);
        command.LParam = 0;
    }
    // A close, a refresh or the tray message starts no job: always taken.
    if (!msg::StartsJob(command.Message)) {
        PostMessage(command.Message, command.WParam, command.LParam);
        // The sender is told "done" as soon as the message is posted: with no job to follow, there
        // is no outcome to wait for.
        if (reply)
            reply(kExitDone);
        return TChannelAnswer::Accepted;
    }
    // Promised before it is posted: an ending that begins while the command is still in the queue
    // waits for it. Each promise needs its CommandHandled, so nothing may return between here and
    // the post.
    if (!jobThreads_.PromiseCommand())
        return refuse(TChannelAnswer::Ending);
    crossthread::Post(this, [this, command, text, reply] {
        const int tag = jobThreads_.OpenCommand(text, [reply](TCommandOutcome outcome) {
            // The outcome's number is the exit code itself: Refused is 3, as kExitRefused is. The
            // two enumerations have to keep the same values.
            if (reply)
                reply(int(outcome));
        });
        // Set around this one call, so that Launch starts the promised job even while the program
        // is ending and counts it to this command. HandleMessage catches standard exceptions, so
        // these still reach the lines that clear both members.
        handlingPromised_ = true;
        handlingCommand_ = tag;
        HandleMessage(command.Message, command.WParam, command.LParam);
        handlingCommand_ = 0;
        handlingPromised_ = false;
        // Closed before the promise is given back. A command that started no thread ends right
        // here as refused, and its sender hears that before AllEnded can finish the ending.
        jobThreads_.CloseCommand(tag);
        jobThreads_.CommandHandled();
    });
    return answer;
}

void TAppCore::PostMessage(int message, qint64 wParam, qint64 lParam)
{
    crossthread::Post(this, [this, message, wParam, lParam] { HandleMessage(message, wParam, lParam); });
}

// Runs on the main thread, reached through PostMessage or from TakeCommand's posted call.
// Listeners of MessageArrived hear each message before it is acted on.
void TAppCore::HandleMessage(int message, qint64 wParam, qint64 lParam)
{
    qCDebug(lcMessages, "сообщение $%04X, wParam %lld, lParam %lld", message, qlonglong(wParam), qlonglong(lParam));
    try {
        Q_EMIT MessageArrived(message, wParam, lParam);
        switch (message) {
        case msg::Read:
            // A command has no schedule entry, hence -1, and is not part of a merged run. The last
            // argument is the sender's wish to close after the job.
            StartReceive(int(wParam), -1, false, lParam == 1);
            break;
        case msg::Write:
            StartSend(int(wParam), -1, false, false, lParam == 1);
            break;
        case msg::ReadWrite:
            StartReceiveThenSend(int(wParam), -1, false, false, lParam == 1);
            break;
        case msg::AllRead:
            // The mode tells the runner the direction: 0 reads, 1 writes, 2 does both.
            StartAllExchanges(0, lParam == 1);
            break;
        case msg::AllWrite:
            StartAllExchanges(1, lParam == 1);
            break;
        case msg::AllReadWrite:
            StartAllExchanges(2, lParam == 1);
            break;
        case msg::Close:
            // Only asks for the close; this method ends nothing itself.
            Q_EMIT CloseRequested();
            break;
        case msg::ExchangeListChanged:
            Q_EMIT ExchangeListChanged();
            Q_EMIT RecordsChanged(TRecordKind::Exchanges);
            break;
        case msg::ArchiveListChanged:
            Q_EMIT ArchiveListChanged();
            Q_EMIT RecordsChanged(TRecordKind::ArchiveTasks);
            break;
        // Other messages start nothing here; they have already gone out through MessageArrived.
        default:
            break;
        }
    } catch (const std::exception& error) {
        // Stopped here, because an exception must not leave a handler run by Qt's event loop.
        ReportError(QString::fromUtf8(error.what()));
    }
}

TChannelAnswer TAppCore::TakeShowRequest()
{
    // Decided on the main thread, once it is free: a start of the same
    // moment finds the window made, not an instance still starting.
    TChannelAnswer answer = TChannelAnswer::NoWindow;
    // The call returns after the lambda has run, so it may write to the local answer by reference.
    crossthread::Wait(this, [this, &answer] {
        if (!showsWindow_)
            return;
        answer = TChannelAnswer::Accepted;
        Q_EMIT ShowWindowRequested();
    });
    return answer;
}

namespace {

// The run list a window's command registers its job in, and whether the
// record it names exists; none for the runners, which start jobs of their own.
struct TCommandTarget {
    TRunKind Kind;
    bool Exists;
    QString Name;
};

// Reads the record from the database and may throw; TakeSessionCommand turns that into the text of
// its answer. The name stays empty when the record is not found.
std::optional<TCommandTarget> TargetOf(TSettingsDatabase& db, const TSessionCommand& command)
{
    const auto exchange = [&](TRunKind kind) {
        const std::optional<ExchangeSettings> found = LoadExchange(db, command.Id);
        return TCommandTarget{kind, found.has_value(), found ? found->Name : QString()};
    };
    switch (command.Kind) {
    case TSessionCommandKind::Receive:
        return exchange(TRunKind::Rec);
    case TSessionCommandKind::Send:
        return exchange(TRunKind::Send);
    case TSessionCommandKind::ReceiveThenSend:
        return exchange(TRunKind::Auto);
    case TSessionCommandKind::Archive: {
        const std::optional<ArchiveTask> found = LoadArchiveTask(db, command.Id);
        return TCommandTarget{TRunKind::Arc, found.has_value(), found ? found->Name : QString()};
    }
    case TSessionCommandKind::GroupAction: {
        const std::optional<GroupAction> found = LoadGroupAction(db, command.Id);
        return TCommandTarget{TRunKind::GD, found.has_value(), found ? found->name : QString()};
    }
    // Without a target both checks of the caller are skipped. That also lets a stop through for a
    // group action that is running, which the busy check would turn away.
    case TSessionCommandKind::AllExchanges:
    case TSessionCommandKind::AllArchives:
    case TSessionCommandKind::StopGroupAction:
        break;
    }
    return std::nullopt;
}

QString MissingRecordText(TRunKind kind, int id)
{
    switch (kind) {
    case TRunKind::Arc:
        return QStringLiteral("Задания архивирования с кодом %1 нет в базе настроек.").arg(id);
    case TRunKind::GD:
        return QStringLiteral("Группового действия с кодом %1 нет в базе настроек.").arg(id);
    // The remaining kinds, Rec, Send and Auto, all name an exchange.
    default:
        return QStringLiteral("Обмена с кодом %1 нет в базе настроек.").arg(id);
    }
}

QString BusyText(TRunKind kind, const QString& name, bool blockMultiTask)
{
    if (blockMultiTask) {
        const QString reason = BlockMultiTaskReason();
        // The reason is kept in lower case to fit after a colon in the history. Here it stands
        // alone, so its first letter is raised and a full stop added.
        return reason.front().toUpper() + reason.mid(1) + u'.';
    }
    switch (kind) {
    case TRunKind::Arc:
        return QStringLiteral("Задание архивирования «%1» уже выполняется.").arg(name);
    case TRunKind::GD:
        return QStringLiteral("Групповое действие «%1» уже выполняется.").arg(name);
    default:
        return QStringLiteral("Обмен «%1» уже выполняется.").arg(name);
    }
}

} // namespace

// Answers at once with a text a window can show. A job turned away later would be silent, because
// jobs started here belong to no command and SayRefusedAsBusy writes nothing for those; that is
// why the record and the run list are asked before the start.
TCommandAnswer TAppCore::TakeSessionCommand(const TSessionCommand& command)
{
    // Asked first because Launch does not report that a job was not created. A stop of a group
    // action is turned away here as well.
    if (jobThreads_.Closed())
        return {false, serviceMode_ ? QStringLiteral("Служба завершает работу: команда не принята.")
                                    : QStringLiteral("Кворвандел завершает работу: команда не принята.")};
    try {
        if (const std::optional<TCommandTarget> target = TargetOf(*database_, command)) {
            if (!target->Exists)
                return {false, MissingRecordText(target->Kind, command.Id)};
            // Read once, so that the check and the sentence about it follow the same value.
            const bool blockMultiTask = settings_->BlockMultiTask();
            if (runLists_->Busy(target->Kind, command.Id, blockMultiTask))
                return {false, BusyText(target->Kind, target->Name, blockMultiTask)};
        }
    } catch (const std::exception& error) {
        return {false, QString::fromUtf8(error.what())};
    }
    switch (command.Kind) {
    case TSessionCommandKind::Receive:
        // The closing argument is false for each job started from here: a window's command does
        // not end the program.
        StartReceive(command.Id, -1, false, false);
        break;
    case TSessionCommandKind::Send:
        StartSend(command.Id, -1, false, false, false);
        break;
    case TSessionCommandKind::ReceiveThenSend:
        StartReceiveThenSend(command.Id, -1, command.SendOnlyIfReceived, false, false);
        break;
    case TSessionCommandKind::AllExchanges:
        // A mode out of range is pulled to the nearest one: 7 becomes 2, and -1 becomes 0.
        StartAllExchanges(std::clamp(command.Mode, 0, 2), false);
        break;
    case TSessionCommandKind::Archive:
        StartArchive(command.Id);
        break;
    case TSessionCommandKind::AllArchives:
        StartAllArchives();
        break;
    case TSessionCommandKind::GroupAction:
        StartGroupAction(command.Id);
        break;
    case TSessionCommandKind::StopGroupAction:
        // The one command that starts no thread: it works on the run lists directly.
        StopGroupAction(*runLists_, command.Id);
        break;
    }
    return {};
}
