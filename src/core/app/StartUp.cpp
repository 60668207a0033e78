#include "StartUp.h"

#include "app/CommandLine.h"
#include "app/LocalChannel.h"
#include "app/ProgramEnding.h"
#include "app/ProgramFolderLock.h"
#include "app/ServiceManager.h"
#include "app/TAppCore.h"
#include "app/TerminationSignals.h"
#include "platform/ProgramFolder.h"
#include "storage/ProgramSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <unistd.h>

TRunMode ChooseRunMode(const QStringList& parameters)
{
    if (HasServiceSwitch(parameters) || IsStartedByServiceManager())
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

bool TStartUp::BecomeTheInstance()
{
    const QString alreadyRuns = QStringLiteral("Кворвандел уже запущен.");
    const TInstanceLocation location = TInstanceLocation::ForThisProcess(mode_ == TRunMode::Service);
    // The folder first: an instance of another session or mode working it
    // keeps this one out, and its channel is named in the lock file. A
    // holder that has not named it yet is sought in this session.
    folderLock_ = std::make_unique<TProgramFolderLock>(ProgramFolder());
    if (folderLock_->Acquire() == TProgramFolderLock::TResult::HeldByOther) {
        const QString holderChannel = folderLock_->HolderChannelPath();
        HandOverCommand(holderChannel.isEmpty() ? location.ChannelPath() : holderChannel, alreadyRuns);
        return false;
    }
    if (HasServiceSwitch(parameters_) && ServiceInstanceRuns()) {
        reporter_(alreadyRuns);
        exitCode_ = 1;
        return false;
    }
    instance_ = std::make_unique<TSingleInstance>(location);
    const TSingleInstance::TResult result = instance_->Acquire();
    if (result == TSingleInstance::TResult::Acquired) {
        OpenInstance(location);
        folderLock_->SetChannelPath(location.ChannelPath());
        return true;
    }
    HandOverCommand(location.ChannelPath(),
                    result == TSingleInstance::TResult::HeldByOther ? alreadyRuns : instance_->ErrorText());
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
    // Messages that come before the event loop runs wait in its queue.
    channel_ = std::make_unique<TLocalChannelThread>();
    TAppCore* core = core_.get();
    channel_->SetHandler([core](const TChannelMessage& message) { return core->TakeCommand(message); });
    const QString channelError = channel_->Listen(location.ChannelPath());
    if (!channelError.isEmpty())
        reporter_(channelError);
}

void TStartUp::HandOverCommand(const QString& channelPath, const QString& notRunningText)
{
    QString refusal;
    const bool reached = PostRemoteCommand(parameters_, [&](int message, qint64 wParam, qint64 lParam) {
        const TChannelMessage command{message, wParam, lParam};
        const std::optional<TChannelAnswer> answer = DeliverChannelMessage(channelPath, command);
        if (answer)
            refusal = RefusalText(*answer, command);
        return answer.has_value();
    });
    if (!reached) {
        reporter_(notRunningText);
        exitCode_ = 1;
        return;
    }
    // The running instance answered; a command it did not take is this start's failure.
    if (!refusal.isEmpty())
        ReportToStandardError(refusal);
    exitCode_ = refusal.isEmpty() ? 0 : 1;
}

void TStartUp::CreateCore()
{
    core_->Create();
    core_->ReadSettings();
    if (core_->Settings().BlockApp())
        core_->SetLocked(true);
}

TAppCore& TStartUp::Core()
{
    return *core_;
}

void TStartUp::PostOwnCommand()
{
    PostRemoteCommand(parameters_, [this](int message, qint64 wParam, qint64 lParam) {
        core_->PostMessage(message, wParam, lParam);
        return true;
    });
}

void TStartUp::EndRun()
{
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
    const int exitCode = core_->WriteSettings() ? 0 : 1;
    if (!ending_->JobsEnded()) {
        ReportToStandardError(QStringLiteral("Задания не завершились и после остановки запущенных ими программ: "
                                             "программа завершается, не дожидаясь их."));
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    return exitCode;
}
