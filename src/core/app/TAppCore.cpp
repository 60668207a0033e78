/*
 * Owns the parts a run shares, among them the settings database, the program settings and the
 * history, and turns numbered messages into jobs and signals. A command from another start comes
 * in through TakeCommand on the channel's thread, which answers it and leaves the work to this
 * object's own thread; other messages come through PostMessage. Both end in HandleMessage. Threads
 * started through Launch are counted in jobThreads_, which restricts new ones once BeginEnding has
 * run. The error reporter must be set before Create, which reports its failures through it.
 */
#include "TAppCore.h"

#include "app/TempFiles.h"
#include "archive/ArchiveFileName.h"
#include "engine/History.h"
#include "engine/Messages.h"
#include "engine/RunLists.h"
#include "platform/Clock.h"
#include "platform/CrossThreadCall.h"
#include "platform/DurableFile.h"
#include "platform/Notifier.h"
#include "platform/ProgramFolder.h"
#include "platform/Quitting.h"
#include "platform/SoundPlayer.h"
#include "schedule/AutoTimer.h"
#include "storage/ArchiveTask.h"
#include "storage/ExchangeSettings.h"
#include "storage/ProgramSettings.h"
#include "storage/SettingsDatabase.h"

#include <QFileInfo>
#include <QThread>

Q_LOGGING_CATEGORY(lcMessages, "quorvandel.messages", QtWarningMsg)

namespace {

QString SettingsFilePath()
{
    return ProgramPath(QStringLiteral("Quorvandel.ini"));
}

} // namespace

// The class must declare settings_ before history_: members are built in declaration order, and
// history_ is built from *settings_.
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
    // 300000 ms are five minutes, so the first clearing comes five minutes after construction at
    // the earliest, and only with an event loop running.
    ClearFilestTimer.setInterval(300000);
    connect(&ClearFilestTimer, &QTimer::timeout, this, &TAppCore::ClearOldFiles);
    ClearFilestTimer.start();
}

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
    // A null notifier leaves the present one in place, since ShowBalloon uses notifier_ without a
    // check.
    if (notifier)
        notifier_ = std::move(notifier);
}

void TAppCore::PlaySoundFile(const QString& path)
{
    soundPlayer_->PlaySoundFile(path);
}

void TAppCore::ClearOldFiles()
{
    DeleteOldWorkFiles(ProgramPath(QStringLiteral("TempFiles")), 1, jobThreads_.EarliestStart());
    DeleteOldFiles(ProgramPath(QStringLiteral("Logs")), double(settings_->OldFile()) * 24);
}

void TAppCore::SetErrorReporter(TErrorReporter reporter)
{
    reporter_ = std::move(reporter);
}

void TAppCore::ReportError(const QString& text) const
{
    reporter_(text);
}

void TAppCore::Create()
{
    locked_ = false;
    if (!QFileInfo(ProgramFolder()).isDir()) {
        ReportError(QStringLiteral("Папка программы %1 не существует и не может быть создана.").arg(ProgramFolder()));
        return;
    }
    EmptyTempFiles(ProgramPath(QStringLiteral("TempFiles")));
    // What a run killed while it wrote the settings file or extracted logs left.
    RemoveStaleTemporaryFiles(ProgramFolder(), false);
    RemoveStaleTemporaryFiles(ProgramPath(QStringLiteral("Logs")), true);
    // Compacting comes before the database is opened; a failure is reported but does not stop the
    // start.
    const QString compactError = database_->Compact();
    if (!compactError.isEmpty())
        ReportError(compactError);
    // Upgrade precedes the first read of the tasks. If a step throws a std::exception, the error
    // is reported and autoTimer_ is not assigned, while Create returns normally.
    try {
        database_->Open();
        database_->Upgrade();
        RemoveStalePartialDumps(LoadAllArchiveTasks(*database_));
        autoTimer_ = std::make_unique<TAutoTimer>(
            *database_, *settings_, *this, *runLists_, [this](const QString& text) { ReportError(text); },
            [this] { PostMessage(msg::ArchiveListChanged, 0, 0); });
    } catch (const std::exception& error) {
        ReportError(QString::fromUtf8(error.what()));
    }
}

void TAppCore::ReadSettings()
{
    // WriteSettings writes autostart_ back, so this must have run before it.
    autostart_ = ReadAutostart();
    const QString notice = settings_->Read(SettingsFilePath());
    if (!notice.isEmpty())
        history_->ShowJobLine(Clock().Now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("[Кворвандел] - ") + notice,
                              true, QString(), QString());
}

bool TAppCore::WriteSettings()
{
    // Directly connected receivers finish before the lines below run, so what they change in
    // settings_ or autostart_ still gets written.
    Q_EMIT SettingsWriting();
    WriteAutostart(autostart_);
    QString reason;
    if (settings_->Write(SettingsFilePath(), &reason))
        return true;
    ReportError(QStringLiteral("Не удалось записать настройки программы в файл %1. %2").arg(SettingsFilePath(), reason));
    return false;
}

void TAppCore::BeginEnding()
{
    // Closed first: a job started after the transfers were stopped, but before the closing, could
    // begin a transfer that nothing here stops.
    jobThreads_.CloseForNewWork();
    // Jobs may finish their Configurator runs, but none waits on a server.
    StopNetworkTransfers();
}

void TAppCore::WriteProgramLine(const QString& text, bool isError)
{
    const QString line = Clock().Now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("[Кворвандел] - ") + text;
    history_->ShowJobLine(line, isError, QString(), QString());
}

void TAppCore::Launch(const std::function<QThread*()>& make)
{
    // Work counts as promised only on this object's own thread while it handles a command that
    // TakeCommand accepted. A launch from another thread at that moment is not promised, so during
    // the ending it gets no exemption through this flag.
    const bool promised = handlingPromised_ && QThread::currentThread() == thread();
    jobThreads_.Start(make, promised);
}

namespace {

bool NamesAnExchange(int message)
{
    return message == msg::Read || message == msg::Write || message == msg::ReadWrite;
}

} // namespace

TChannelAnswer TAppCore::TakeCommand(const TChannelMessage& command)
{
    if (NamesAnExchange(command.Message)) {
        // Starts as true, so that a database that throws leaves the command to be taken and only a
        // lookup that finds nothing refuses it.
        bool found = true;
        try {
            found = LoadExchange(*database_, int(command.WParam)).has_value();
        } catch (const std::exception&) {
            // A database that cannot be read now: the job itself will say so.
        }
        if (!found) {
            const QString text = QStringLiteral("Ошибка! Обмен с кодом %1 не найден: команда $%2 не выполнена.")
                                     .arg(command.WParam)
                                     .arg(command.Message, 4, 16, QChar(u'0'));
            // This runs on the channel's thread, so the history line is left to this object's own
            // thread.
            crossthread::Post(this, [this, text] { WriteProgramLine(text, true); });
            return TChannelAnswer::NoSuchExchange;
        }
    }
    // A close, a refresh or the tray message starts no job: always taken.
    if (command.Message == msg::Close || command.Message == msg::ExchangeListChanged
        || command.Message == msg::ArchiveListChanged || command.Message == msg::TrayIcon) {
        PostMessage(command.Message, command.WParam, command.LParam);
        return TChannelAnswer::Accepted;
    }
    // The promise is made before the answer goes out. Otherwise the ending could begin between the
    // two and finish without a command whose sender was told it was accepted.
    if (!jobThreads_.PromiseCommand())
        return TChannelAnswer::Ending;
    crossthread::Post(this, [this, command] {
        handlingPromised_ = true;
        HandleMessage(command.Message, command.WParam, command.LParam);
        handlingPromised_ = false;
        // Comes after HandleMessage, so a job thread started there is already counted when the
        // promise is released. The other way round, Busy() could fall to 0 in between and AllEnded
        // would let the program end before the job starts.
        jobThreads_.CommandHandled();
    });
    return TChannelAnswer::Accepted;
}

void TAppCore::PostMessage(int message, qint64 wParam, qint64 lParam)
{
    crossthread::Post(this, [this, message, wParam, lParam] { HandleMessage(message, wParam, lParam); });
}

void TAppCore::HandleMessage(int message, qint64 wParam, qint64 lParam)
{
    qCDebug(lcMessages, "сообщение $%04X, wParam %lld, lParam %lld", message, qlonglong(wParam), qlonglong(lParam));
    try {
        // Emitted for each message before it is acted on, also for those the switch does nothing
        // with, such as msg::TrayIcon.
        Q_EMIT MessageArrived(message, wParam, lParam);
        switch (message) {
        case msg::Read:
            // Only an lParam of exactly 1 sets the last flag; 0 or 2 leaves it false.
            StartReceive(int(wParam), -1, false, lParam == 1);
            break;
        case msg::Write:
            StartSend(int(wParam), -1, false, false, lParam == 1);
            break;
        case msg::ReadWrite:
            StartReceiveThenSend(int(wParam), -1, false, false, lParam == 1);
            break;
        case msg::AllRead:
            StartAllExchanges(0, lParam == 1);
            break;
        case msg::AllWrite:
            StartAllExchanges(1, lParam == 1);
            break;
        case msg::AllReadWrite:
            StartAllExchanges(2, lParam == 1);
            break;
        case msg::Close:
            Q_EMIT CloseRequested();
            break;
        case msg::ExchangeListChanged:
            Q_EMIT ExchangeListChanged();
            break;
        case msg::ArchiveListChanged:
            Q_EMIT ArchiveListChanged();
            break;
        default:
            break;
        }
    } catch (const std::exception& error) {
        // Qt does not support exceptions passing through its event loop, so they end here; a
        // promised command then still reaches CommandHandled().
        ReportError(QString::fromUtf8(error.what()));
    }
}
