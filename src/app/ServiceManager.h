#pragma once

#include "platform/ErrorReport.h"

#include <QStringList>

// True when systemd started this process as a service: it gave both
// INVOCATION_ID and NOTIFY_SOCKET. The parent process says nothing: a
// program started from a shell whose parent has ended has PID 1 as parent too.
bool IsStartedByServiceManager();

// The program folder the installed service unit gives the service
// (its "Environment=QUORVANDEL_HOME=" line); "" without a unit or that line.
QString InstalledServiceProgramFolder();

// Service mode with "INSTALL" or "UNINSTALL": registers or removes the
// service, reports the outcome unless "SILENT" is given too, and gives the
// exit code of the process (0 on success).
int RegisterServiceBySwitch(const QStringList& parameters, const TErrorReporter& report);
