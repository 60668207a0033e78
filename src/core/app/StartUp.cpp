#include "StartUp.h"

#include "app/CommandLine.h"
#include "app/LocalChannel.h"
#include "app/ServiceManager.h"
#include "app/TAppCore.h"
#include "app/TerminationSignals.h"
#include "storage/ProgramSettings.h"

#include <QCoreApplication>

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
    const TInstanceLocation location = TInstanceLocation::ForThisProcess(mode_ == TRunMode::Service);
    instance_ = std::make_unique<TSingleInstance>(location);
    const TSingleInstance::TResult result = instance_->Acquire();
    if (result == TSingleInstance::TResult::Acquired) {
        OpenInstance(location);
        return true;
    }
    HandOverCommand(location, result);
    return false;
}

void TStartUp::OpenInstance(const TInstanceLocation& location)
{
    // Before anything slow, so a stop asked for during start-up still ends
    // the run through the normal shutdown.
    termination_ = std::make_unique<TTerminationSignals>();
    core_ = std::make_unique<TAppCore>();
    core_->SetErrorReporter(reporter_);
    // Connected this early because an error box shown during start-up runs a
    // loop of its own, in which a close may already arrive.
    QObject::connect(core_.get(), &TAppCore::CloseRequested, core_.get(), [this] { EndRun(); });
    QObject::connect(termination_.get(), &TTerminationSignals::TerminationRequested, core_.get(),
                     [this] { EndRun(); });
    // Messages that come before the event loop runs wait in its queue.
    channel_ = std::make_unique<TLocalChannelThread>();
    QObject::connect(channel_.get(), &TLocalChannelThread::MessageReceived, core_.get(), &TAppCore::PostMessage,
                     Qt::DirectConnection);
    const QString channelError = channel_->Listen(location.ChannelPath());
    if (!channelError.isEmpty())
        reporter_(channelError);
}

void TStartUp::HandOverCommand(const TInstanceLocation& location, TSingleInstance::TResult result)
{
    const QString channelPath = location.ChannelPath();
    const bool posted = PostRemoteCommand(parameters_, [&channelPath](int message, qint64 wParam, qint64 lParam) {
        return SendChannelMessage(channelPath, {message, wParam, lParam});
    });
    if (posted) {
        exitCode_ = 0;
        return;
    }
    reporter_(result == TSingleInstance::TResult::HeldByOther ? QStringLiteral("Кворвандел уже запущен.")
                                                              : instance_->ErrorText());
    exitCode_ = 1;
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
    ending_ = true;
    QCoreApplication::exit(0);
}

int TStartUp::RunEventLoop()
{
    if (!ending_)
        QCoreApplication::exec();
    return core_->WriteSettings() ? 0 : 1;
}
