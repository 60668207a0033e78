#pragma once

#include <QString>

class TJobContext;
struct TWineSetup;

// One batch run of a Windows Configurator under Wine, through the program's
// launcher: the command line goes to it on a pipe in 1C's own form
// (CONFIG /D"Z:\..." /N"..." /P"..." /@"Z:\..."), and the Configurator's
// entry in the process list shows the password as asterisks. The launcher's
// report goes to reportFile, Wine's and 1C's standard error to errorFile.
struct TWineRun {
    QString Folder, User, Password, ParameterFile;
    QString ReportFile, ErrorFile;
};

// The exit code; 1 after the time-out; ConfiguratorNotStarted (after its
// error line) when Wine or the launcher could not start the Configurator.
int RunWindowsConfigurator(TJobContext& job, const TWineSetup& setup, const TWineRun& run, int timeoutMinutes);

// The Windows form of a Linux path in the setup's prefix, or the path itself
// where no drive of the prefix holds it.
QString WindowsFormIn(const TWineSetup& setup, const QString& path);
