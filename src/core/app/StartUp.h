#pragma once

#include "app/ErrorReport.h"
#include "app/SingleInstance.h"

#include <QStringList>
#include <memory>

class TAppCore;
class TLocalChannelThread;
class TTerminationSignals;

enum class TRunMode { Desktop, Service };

// Service mode when the command line holds "INSTALL" or "UNINSTALL", or when
// the service manager started the process; desktop mode otherwise.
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

    // Takes the single-instance lock, makes the core and opens the command
    // channel to it. When
    // another instance holds the lock, hands it this start's command; false
    // then, and the process ends with ExitCode(): 0 when the command was
    // delivered, 1 after saying that the program runs already.
    bool BecomeTheInstance();
    int ExitCode() const { return exitCode_; }

    // The core's creation steps, the program settings read, and the lock
    // flag when BlockApp is on.
    void CreateCore();
    TAppCore& Core();

    // Desktop mode: this start's own command goes to this very instance and
    // is carried out as soon as the event loop runs.
    void PostOwnCommand();

    // Runs the event loop until $0408, SIGTERM or SIGINT, then writes the
    // program settings. Gives the exit code of the process.
    int RunEventLoop();

private:
    // The lock is ours: the core, the stop signals and the channel to the core.
    void OpenInstance(const TInstanceLocation& location);
    // Another instance runs: it gets this start's command, or the user hears why not.
    void HandOverCommand(const TInstanceLocation& location, TSingleInstance::TResult result);
    // $0408 or a stop signal: ends the event loop, or keeps it from starting.
    void EndRun();

    TRunMode mode_;
    QStringList parameters_;
    TErrorReporter reporter_;
    int exitCode_ = 0;
    bool ending_ = false;
    std::unique_ptr<TSingleInstance> instance_;
    std::unique_ptr<TTerminationSignals> termination_;
    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TLocalChannelThread> channel_;
};
