#pragma once

// True when the service manager started this process: its parent is PID 1
// (systemd). A process started from a shell, a desktop or a test has another
// parent.
bool IsStartedByServiceManager();

class QString;

// The program folder the installed service unit gives the service
// (its "Environment=QUORVANDEL_HOME=" line); "" without a unit or that line.
QString InstalledServiceProgramFolder();
