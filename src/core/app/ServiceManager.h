#pragma once

// True when systemd started this process as a service: it gave both
// INVOCATION_ID and NOTIFY_SOCKET. The parent process says nothing: a
// program started from a shell whose parent has ended has PID 1 as parent too.
bool IsStartedByServiceManager();

class QString;

// The program folder the installed service unit gives the service
// (its "Environment=QUORVANDEL_HOME=" line); "" without a unit or that line.
QString InstalledServiceProgramFolder();
