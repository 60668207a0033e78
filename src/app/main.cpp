#include "app/CommandLine.h"
#include "app/GuardedApplication.h"
#include "app/ServiceManager.h"
#include "app/StartUp.h"
#include "app/StatusReport.h"
#include "app/TerminationSignals.h"
#include "core/program/ExitCode.h"
#include "core/program/TAppCore.h"
#include "core/session/AttachedSession.h"
#include "core/session/LocalSession.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceNotify.h"
#include "ui/ErrorBox.h"
#include "ui/help/HelpFolder.h"
#include "ui/main/MainWindowStart.h"
#include "ui/main/TMainForm.h"
#include "ui/tray/TTrayNotifier.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTextStream>
#include <memory>

namespace {

// The switch "HIDE": the window starts in the tray.
bool AskedHidden()
{
    return HasSwitch(CommandParameters(), QStringLiteral("HIDE"));
}

void SetTitle()
{
    QCoreApplication::setApplicationName(QStringLiteral("quorvandel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANDEL_VERSION));
}

// The service: no widgets at all; errors go to the journal.
int RunService(int& argc, char** argv)
{
    TGuardedApplication<QCoreApplication> app(argc, argv, ReportToStandardError);
    SetTitle();
    TStartUp start(TRunMode::Service, CommandParameters(), ReportToStandardError);
    if (!start.BecomeTheInstance())
        return start.ExitCode();
    if (HasServiceSwitch(CommandParameters()))
        return RegisterServiceBySwitch(CommandParameters(), ReportToStandardError);
    if (!start.CreateCore())
        return start.ExitCode();
    return start.RunEventLoop();
}

// A window attached to another instance: no job, no scheduler, no lock and
// no settings file of its own beyond the user's window file; "Выход" ends
// only this process.
int RunAttachedWindow(const QString& channelPath, const TErrorReporter& reporter)
{
    TAttachedSession session(channelPath);
    session.KeepWindowValuesIn(TAttachedSession::WindowValuesFile());
    // A stop signal (the desktop's logout, Ctrl+C, a closed terminal) ends
    // the window as "Выход" does, with its values kept; one heard before the
    // event loop runs (while the window is made) ends it all the same.
    TTerminationSignals stopSignals;
    bool stopped = false;
    const auto stop = [&stopped, &session] {
        stopped = true;
        session.Close();
    };
    QObject::connect(&stopSignals, &TTerminationSignals::TerminationRequested, &session, stop);
    QObject::connect(&stopSignals, &TTerminationSignals::ReloadRequested, &session, stop);
    // A service still starting (compacting a large bases.db, say) answers late.
    if (const QString failure = session.Attach(30000); !failure.isEmpty()) {
        reporter(failure);
        return kExitRefused;
    }
    const std::unique_ptr<TMainForm> window = OpenMainWindow(session, AskedHidden());
    const int exitCode = stopped ? kExitDone : QCoreApplication::exec();
    if (const QString error = session.End(); !error.isEmpty())
        ReportToStandardError(error);
    return exitCode;
}

// "--attach <socket>": the window of an instance reached through a socket
// (one forwarded from the service's machine, say).
int RunWindowAttachedBySocket(int& argc, char** argv, const QString& channelPath)
{
    const bool display = HasDisplay();
    // A forced platform (offscreen, say) is the caller's choice; nothing else
    // shows a window without a display.
    if (!display && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        ReportToStandardError(QStringLiteral("Для окна нужен дисплей (переменная DISPLAY или WAYLAND_DISPLAY); "
                                             "по SSH — ssh -X."));
        return kExitRefused;
    }
    const TErrorReporter reporter = display ? TErrorReporter(ShowErrorBox) : TErrorReporter(ReportToStandardError);
    TGuardedApplication<QApplication> app(argc, argv, reporter);
    SetTitle();
    return RunAttachedWindow(channelPath, reporter);
}

// The tray program. Without a display it runs headless, as if hidden.
int RunDesktop(int& argc, char** argv)
{
    const bool display = HasDisplay();
    const TErrorReporter reporter = display ? TErrorReporter(ShowErrorBox) : TErrorReporter(ReportToStandardError);
    std::unique_ptr<QCoreApplication> app;
    if (display)
        app = std::make_unique<TGuardedApplication<QApplication>>(argc, argv, reporter);
    else
        app = std::make_unique<TGuardedApplication<QCoreApplication>>(argc, argv, reporter);
    SetTitle();
    TStartUp start(TRunMode::Desktop, CommandParameters(), reporter);
    if (!start.BecomeTheInstance()) {
        if (!start.AttachChannel().isEmpty())
            return RunAttachedWindow(start.AttachChannel(), reporter);
        return start.ExitCode();
    }
    start.CreateCore();
    std::unique_ptr<TLocalSession> session;
    std::unique_ptr<TMainForm> window;
    if (display) {
        session = std::make_unique<TLocalSession>(start.Core());
        window = OpenMainWindow(*session, AskedHidden());
        // The core's balloons appear at the window's tray icon.
        start.Core().SetNotifier(std::make_unique<TTrayNotifier>(window->Tray(), QDBusConnection::sessionBus()));
        start.Core().SetShowsWindow(true);
    }
    start.PostOwnCommand();
    return start.RunEventLoop();
}

} // namespace

int main(int argc, char** argv)
{
    QStringList parameters;
    for (int i = 1; i < argc; ++i)
        parameters << QString::fromLocal8Bit(argv[i]);
    // Before anything is created: a cron line with a typo must end at once.
    if (const QString error = CommandLineError(parameters); !error.isEmpty()) {
        QTextStream(stderr) << error << '\n' << UsageText() << '\n';
        return kExitBadCommandLine;
    }
    switch (InformationRequestOf(parameters)) {
    case TInformationRequest::Help:
        QTextStream(stdout) << HelpText();
        return 0;
    case TInformationRequest::Version:
        QTextStream(stdout) << VersionText() << '\n' << LicenceText();
        return 0;
    case TInformationRequest::Folders: {
        // The program folder of a build beside its executable needs the application's path.
        QCoreApplication app(argc, argv);
        const QString programFolder = FindProgramFolder();
        QTextStream(stdout) << FoldersText(programFolder, HelpFolderOf(programFolder));
        return 0;
    }
    case TInformationRequest::Status:
    case TInformationRequest::Check: {
        QCoreApplication app(argc, argv);
        const QString folder = FindProgramFolder();
        if (InformationRequestOf(parameters) == TInformationRequest::Check)
            return CheckProgramFolder(folder);
        return ShowStatus(folder, HasLongOption(parameters, QStringLiteral("--json")));
    }
    case TInformationRequest::None:
        break;
    }
    if (const QString socket = AttachSocketOf(parameters); !socket.isEmpty())
        return RunWindowAttachedBySocket(argc, argv, socket);
    const TRunMode mode = ChooseRunMode(parameters);
    // Read once, while no other thread runs; the programs the jobs start never see it.
    TakeServiceNotifySocket();
    if (mode == TRunMode::Service)
        return RunService(argc, argv);
    return RunDesktop(argc, argv);
}
