#include "app/StartUp.h"

#include "app/CommandLine.h"
#include "app/LocalChannel.h"
#include "app/ProgramFolderLock.h"
#include "app/ServiceManager.h"
#include "app/ServiceStatus.h"
#include "app/TerminationSignals.h"
#include "core/engine/jobs/Messages.h"
#include "core/program/ExitCode.h"
#include "core/program/JobThreads.h"
#include "core/program/ProgramEnding.h"
#include "core/program/TAppCore.h"
#include "core/session/AttachAccess.h"
#include "core/session/AttachServer.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/SettingsDatabase.h"
#include "platform/CrossThreadCall.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

TRunMode ChooseRunMode(const QStringList& parameters)
{
    if (HasServiceSwitch(parameters) || HasLongOption(parameters, QStringLiteral("--service"))
        || IsStartedByServiceManager())
        return TRunMode::Service;
    return TRunMode::Desktop;
}

bool HasDisplay()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal")))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

TStartUp::TStartUp(TRunMode mode, QStringList parameters, TErrorReporter reporter)
    : mode_(mode), parameters_(std::move(parameters)), reporter_(std::move(reporter))
{
}

TStartUp::~TStartUp() = default;

namespace {

const QString& AlreadyRunsText()
{
    static const QString text = QStringLiteral("Кворвандел уже запущен.");
    return text;
}

// The one line of a command of this start whose jobs did not all succeed.
QString OutcomeText(TCommandOutcome outcome, const QString& command)
{
    switch (outcome) {
    case TCommandOutcome::Done:
        break;
    case TCommandOutcome::Failed:
        return QStringLiteral("Команда %1 выполнена с ошибками: подробности в истории обмена.").arg(command);
    case TCommandOutcome::Refused:
        return QStringLiteral("Команда %1 не выполнена: подробности в истории обмена.").arg(command);
    }
    return {};
}

} // namespace

bool TStartUp::BecomeTheInstance()
{
    const QString& alreadyRuns = AlreadyRunsText();
    const TInstanceLocation location = TInstanceLocation::ForThisProcess(mode_ == TRunMode::Service);
    if (AttachToInstalledService())
        return false;
    // The folder first: an instance of another session or mode working it
    // keeps this one out (a window start attaches to it), and its channel is
    // named in the lock file. A holder that has not named it yet is sought in
    // this session.
    folderLock_ = std::make_unique<TProgramFolderLock>(ProgramFolder());
    const TProgramFolderLock::TResult folderResult = folderLock_->Acquire();
    if (folderResult == TProgramFolderLock::TResult::HeldByOther) {
        const QString holderChannel = folderLock_->HolderChannelPath();
        const QString channel = holderChannel.isEmpty() ? location.ChannelPath() : holderChannel;
        if (!WantsWindow())
            HandOverCommand(channel, alreadyRuns);
        else if (channel == location.ChannelPath())
            ShowRunningWindow(channel);
        else
            attachChannel_ = channel;
        return false;
    }
    // Another user's folder (the service's): never "не найден" for what is a
    // missing right, and never a second instance beside its owner's.
    if (folderResult == TProgramFolderLock::TResult::Denied
        || (folderResult == TProgramFolderLock::TResult::Acquired && !folderLock_->FolderReadable())) {
        const QString text = folderResult == TProgramFolderLock::TResult::Denied
                                 ? QStringLiteral("Нет доступа к папке программы %1. %2").arg(ProgramFolder(), NoAttachAccessText())
                                 : QStringLiteral("Папка программы %1 — папка службы (или другого пользователя), "
                                                  "и Кворвандел для неё сейчас не запущен: запустите службу "
                                                  "(sudo systemctl start quorvandel) и откройте окно снова.")
                                       .arg(ProgramFolder());
        reporter_(text);
        exitCode_ = kExitRefused;
        return false;
    }
    if (HasServiceSwitch(parameters_) && ServiceInstanceRuns()) {
        reporter_(alreadyRuns);
        exitCode_ = kExitRefused;
        return false;
    }
    instance_ = std::make_unique<TSingleInstance>(location);
    const TSingleInstance::TResult result = instance_->Acquire();
    if (result == TSingleInstance::TResult::Acquired) {
        OpenInstance(location);
        folderLock_->SetChannelPath(location.ChannelPath());
        return true;
    }
    if (result == TSingleInstance::TResult::HeldByOther && WantsWindow())
        ShowRunningWindow(location.ChannelPath());
    else
        HandOverCommand(location.ChannelPath(),
                        result == TSingleInstance::TResult::HeldByOther ? alreadyRuns : instance_->ErrorText());
    return false;
}

bool TStartUp::WantsWindow() const
{
    return mode_ == TRunMode::Desktop && HasDisplay() && !HasSwitch(parameters_, QStringLiteral("HIDE"))
           && !PostRemoteCommand(parameters_, [](int, qint64, qint64) { return true; });
}

void TStartUp::ShowRunningWindow(const QString& channelPath)
{
    if (RequestShowWindow(channelPath) == TChannelAnswer::Accepted)
        return;
    reporter_(AlreadyRunsText());
    exitCode_ = kExitRefused;
}

bool TStartUp::AttachToInstalledService()
{
    if (!qEnvironmentVariableIsEmpty("QUORVANDEL_HOME") || !WantsWindow())
        return false;
    const QString serviceFolder = InstalledServiceProgramFolder();
    const QString ownFolder = FindProgramFolder();
    if (serviceFolder.isEmpty() || QDir(serviceFolder).absolutePath() == QDir(ownFolder).absolutePath()
        || QFileInfo::exists(ownFolder + QStringLiteral("/bases.db")))
        return false;
    TProgramFolderLock serviceLock(serviceFolder);
    if (serviceLock.HeldByAnInstance()) {
        attachChannel_ = serviceLock.HolderChannelPath();
        return !attachChannel_.isEmpty();
    }
    if (QFileInfo(serviceFolder).isDir() && ::access(QFile::encodeName(serviceFolder).constData(), X_OK) != 0)
        startNotice_ = QStringLiteral("Кворвандел установлен и как служба (папка %1), но этому пользователю "
                                      "её папка недоступна, поэтому окно открыто для папки %2. %3")
                           .arg(serviceFolder, ownFolder, NoAttachAccessText());
    return false;
}

// "INSTALL" and "UNINSTALL" re-register or remove the service: refused while
// the service works its own folder, also when this start's folder is another.
bool TStartUp::ServiceInstanceRuns() const
{
    const QString serviceFolder = InstalledServiceProgramFolder();
    if (serviceFolder.isEmpty() || QDir(serviceFolder).absolutePath() == ProgramFolder())
        return false;
    TProgramFolderLock serviceLock(serviceFolder);
    return serviceLock.Acquire() == TProgramFolderLock::TResult::HeldByOther;
}

void TStartUp::OpenInstance(const TInstanceLocation& location)
{
    // Before anything slow, so a stop asked for during start-up still ends
    // the run through the normal shutdown.
    termination_ = std::make_unique<TTerminationSignals>();
    core_ = std::make_unique<TAppCore>();
    core_->SetErrorReporter(reporter_);
    core_->SetServiceMode(mode_ == TRunMode::Service);
    if (mode_ == TRunMode::Service)
        serviceStatus_ = std::make_unique<TServiceStatus>(*core_);
    ending_ = std::make_unique<TProgramEnding>(*core_);
    QObject::connect(ending_.get(), &TProgramEnding::Finished, core_.get(), [] { QCoreApplication::exit(0); });
    // Connected this early because an error box shown during start-up runs a
    // loop of its own, in which a close may already arrive.
    QObject::connect(core_.get(), &TAppCore::CloseRequested, core_.get(), [this] { EndRun(); });
    QObject::connect(termination_.get(), &TTerminationSignals::TerminationRequested, core_.get(), [this] {
        if (ending_->Begun())
            StopAtOnce();
        else
            EndRun();
    });
    QObject::connect(termination_.get(), &TTerminationSignals::ReloadRequested, core_.get(), [this] {
        if (serviceStatus_)
            serviceStatus_->Reloading();
        core_->ReloadSettings();
        if (serviceStatus_)
            serviceStatus_->Ready();
    });
    attachServer_ = std::make_unique<TAttachServer>(*core_, ProgramFolder());
    // Messages that come before the event loop runs wait in its queue.
    channel_ = std::make_unique<TLocalChannelThread>();
    TAppCore* core = core_.get();
    channel_->SetShowHandler([core] { return core->TakeShowRequest(); });
    TAttachServer* attachServer = attachServer_.get();
    channel_->SetAttachHandler([attachServer](int descriptor) { attachServer->AddClient(descriptor); });
    channel_->SetHandler([core](const TChannelMessage& message, TChannelReply reply) {
        return core->TakeCommand(message, std::move(reply));
    });
    // The run lists belong to the main thread.
    channel_->SetQueryHandler([core] {
        QString running;
        crossthread::Wait(core, [&] { running = TServiceStatus::RunningText(*core); });
        return running;
    });
    const QString channelError = channel_->Listen(location.ChannelPath());
    if (!channelError.isEmpty())
        reporter_(channelError);
    // The service's windows are its administrators': the attach group may
    // reach its channel and see in its folder's lock where the channel is.
    if (mode_ == TRunMode::Service) {
        ShareWithAttachGroup(location.ChannelPath(), 0660, 0600);
        ShareWithAttachGroup(folderLock_->Path(), 0640, 0600);
    }
}

void TStartUp::HandOverCommand(const QString& channelPath, const QString& notRunningText)
{
    const bool wait = HasLongOption(parameters_, QStringLiteral("--wait"));
    std::optional<TChannelAnswer> answer;
    TChannelMessage command;
    int jobsExitCode = kExitDone;
    const bool reached = PostRemoteCommand(parameters_, [&](int message, qint64 wParam, qint64 lParam) {
        command = TChannelMessage{message, wParam, lParam, wait};
        answer = DeliverChannelMessage(channelPath, command, 10000, &jobsExitCode);
        return answer.has_value();
    });
    if (!reached) {
        reporter_(notRunningText);
        exitCode_ = notRunningText == AlreadyRunsText() ? kExitRefused : kExitJobFailed;
        return;
    }
    // The running instance answered; a command it did not take is this start's refusal.
    const QString said = RefusalText(*answer, command);
    if (!said.isEmpty())
        ReportToStandardError(said);
    if (!IsAccepting(*answer)) {
        exitCode_ = kExitRefused;
        return;
    }
    if (!wait)
        return;
    const QString text = CommandText(command.Message, command.WParam, command.LParam);
    if (jobsExitCode < 0) {
        ReportToStandardError(QStringLiteral("Кворвандел завершил работу, не сообщив итог команды %1.").arg(text));
        exitCode_ = kExitJobFailed;
        return;
    }
    exitCode_ = jobsExitCode;
    const QString outcome = OutcomeText(TCommandOutcome(jobsExitCode), text);
    if (!outcome.isEmpty())
        ReportToStandardError(outcome);
}

bool TStartUp::CreateCore()
{
    const bool created = core_->Create();
    // The service without its settings database would only fail every job:
    // systemd hears it at once, and Restart= tries again.
    if (!created && mode_ == TRunMode::Service) {
        exitCode_ = kExitJobFailed;
        return false;
    }
    if (mode_ == TRunMode::Service)
        ShareWithAttachedWindows();
    core_->ReadSettings();
    if (!startNotice_.isEmpty())
        core_->WriteProgramLine(startNotice_, TAppCore::TLineKind::Warning);
    if (core_->Settings().BlockApp())
        core_->SetLocked(true);
    if (serviceStatus_)
        serviceStatus_->Ready();
    return true;
}

// An attached window opens bases.db itself; its journal files exist while
// the service runs (it holds a connection). The folder lets the group reach
// them by name, and lists nothing: the INI, the logs, the work files and
// the archives stay the service user's alone.
void TStartUp::ShareWithAttachedWindows()
{
    ShareWithAttachGroup(ProgramFolder(), 0710, 0700);
    const QString database = core_->Database().Path();
    for (const QString& path : {database, database + QStringLiteral("-wal"), database + QStringLiteral("-shm")})
        if (QFileInfo::exists(path))
            ShareWithAttachGroup(path, 0660, 0600);
}

TAppCore& TStartUp::Core()
{
    return *core_;
}

void TStartUp::PostOwnCommand()
{
    PostRemoteCommand(parameters_, [this](int message, qint64 wParam, qint64 lParam) {
        const TChannelMessage command{message, wParam, lParam};
        const QString text = CommandText(message, wParam, lParam);
        const TChannelAnswer answer = core_->TakeCommand(command, [this, text](int exitCode) {
            ownExitCode_ = exitCode;
            const QString outcome = OutcomeText(TCommandOutcome(exitCode), text);
            if (!outcome.isEmpty())
                ReportToStandardError(outcome);
        });
        if (!IsAccepting(answer)) {
            ReportToStandardError(RefusalText(answer, command));
            ownExitCode_ = kExitRefused;
            // The close it asked for would have come from its job.
            if (lParam == 1)
                core_->PostMessage(msg::Close, 0, 0);
        }
        return true;
    });
}

void TStartUp::EndRun()
{
    if (serviceStatus_ && !ending_->Begun())
        serviceStatus_->Stopping();
    ending_->Begin();
}

void TStartUp::StopAtOnce()
{
    ending_->StopPrograms();
}

int TStartUp::RunEventLoop()
{
    if (!ending_->IsFinished())
        QCoreApplication::exec();
    const bool written = core_->WriteSettings();
    const int exitCode = ownExitCode_ != kExitDone ? ownExitCode_ : written ? kExitDone : kExitJobFailed;
    if (!ending_->JobsEnded()) {
        ReportToStandardError(QStringLiteral("Задания не завершились и после остановки запущенных ими программ: "
                                             "программа завершается, не дожидаясь их."));
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    return exitCode;
}
