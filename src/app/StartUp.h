#pragma once

#include "app/SingleInstance.h"
#include "platform/ErrorReport.h"

#include <QStringList>
#include <memory>

class TAppCore;
class TAttachServer;
class TLocalChannelThread;
class TProgramEnding;
class TProgramFolderLock;
class TServiceStatus;
class TTerminationSignals;

enum class TRunMode { Desktop, Service };

// Service mode when the command line holds "INSTALL", "UNINSTALL" or
// "--service", or when systemd started the process as a service; desktop
// mode otherwise.
TRunMode ChooseRunMode(const QStringList& parameters);

// True when a real display can show windows (an X11 or Wayland display, and
// no offscreen platform forced): only then are errors shown in a box.
bool HasDisplay();

// The start-up sequence shared by both run modes, step by step; each mode's
// start-up path in main.cpp creates the application object first and adds
// its own steps between these.
class TStartUp {
public:
    TStartUp(TRunMode mode, QStringList parameters, TErrorReporter reporter);
    ~TStartUp();

    // Takes the program folder's lock and the session's single-instance
    // lock, makes the core and opens the command channel to it. When another
    // instance holds either, hands it this start's command; false then, and
    // the process ends with ExitCode() (ExitCode.h): 0 when the command was
    // taken (with "--wait": the code of its jobs), 3 after saying that the
    // program runs already or why the command was not taken.
    // A window start (a display, no command of its own) that finds its
    // folder worked by the service or by an instance of another session
    // gets false and AttachChannel(): the window attaches to that instance.
    // One that finds an instance of its own session brings that instance's
    // window up instead (exit code 0), or says that the program runs.
    bool BecomeTheInstance();
    int ExitCode() const { return exitCode_; }
    QString AttachChannel() const { return attachChannel_; }

    // The core's creation steps, the program settings read, and the lock
    // flag when BlockApp is on; the service then tells systemd it is ready.
    // False when the service cannot work (no settings database): the
    // process ends with ExitCode().
    bool CreateCore();
    TAppCore& Core();

    // Desktop mode: this start's own command goes to this very instance and
    // is carried out as soon as the event loop runs; its outcome becomes the
    // exit code of the run.
    void PostOwnCommand();

    // Runs the event loop until $0408, SIGTERM or SIGINT and the program's
    // ending (ProgramEnding.h) is over, then writes the program settings.
    // SIGHUP reloads the program settings meanwhile. Gives the exit code of
    // the process: that of the own command's jobs, else 1 when the settings
    // could not be written. When jobs still run even then,
    // the process ends here without the exit handlers, which would tear down
    // what those jobs use.
    int RunEventLoop();

private:
    // The lock is ours: the core, the stop signals and the channel to the core.
    void OpenInstance(const TInstanceLocation& location);
    bool ServiceInstanceRuns() const;
    // Desktop mode with a display and no command of this start's own.
    bool WantsWindow() const;
    // Another instance of this session gets the show request; when it has no
    // window (or does not answer), the user hears that the program runs.
    void ShowRunningWindow(const QString& channelPath);
    // Without QUORVANDEL_HOME a window start whose own folder holds no
    // settings yet attaches to the installed service when that works its
    // folder; true then. A service folder this user may not enter leaves a
    // line for the history that says how to attach.
    bool AttachToInstalledService();
    void ShareWithAttachedWindows();
    // Another instance runs: it gets this start's command, or the user hears why not.
    void HandOverCommand(const QString& channelPath, const QString& notRunningText);
    // $0408 or a first stop signal: the ending begins; a second stop signal
    // stops the programs the jobs run.
    void EndRun();
    void StopAtOnce();

    TRunMode mode_;
    QStringList parameters_;
    TErrorReporter reporter_;
    int exitCode_ = 0;
    int ownExitCode_ = 0;
    std::unique_ptr<TProgramFolderLock> folderLock_;
    std::unique_ptr<TSingleInstance> instance_;
    std::unique_ptr<TTerminationSignals> termination_;
    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TProgramEnding> ending_;
    std::unique_ptr<TServiceStatus> serviceStatus_;
    std::unique_ptr<TAttachServer> attachServer_;
    std::unique_ptr<TLocalChannelThread> channel_;
    QString attachChannel_;
    // A line for the history once the core runs.
    QString startNotice_;
};
