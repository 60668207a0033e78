#pragma once

#include <QString>
#include <stdexcept>

class TJobContext;

// The stop file could not be created: a Russian text for the history;
// what() is UTF-8.
class TStopFileError : public std::runtime_error {
public:
    explicit TStopFileError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString Message() const { return message_; }

private:
    QString message_;
};

// While this empty file exists, the running 1C programs of the infobase warn
// their users and close.
QString StopFilePath(const QString& folder);
// Exists while users are connected to the infobase.
QString UsersMarkerPath(const QString& folder);
QString LockFilePath(const QString& folder);

bool UsersConnected(const QString& folder);

// False only for an SQL infobase: "1Cv7.DDS" without "1Cv7.DD".
bool IsFileInfobase(const QString& folder);

// Creates the stop file empty, replacing one that exists; throws TStopFileError.
void CreateStopFile(const QString& folder);

// Waits at most pauseSeconds on the clock, looking every second whether the
// users have left; true when they have. A pause of 0 or less does not wait.
bool WaitForUsersToLeave(const QString& folder, int pauseSeconds);

// Forces the remaining users off: restarts the SQL server of an SQL infobase
// (the settings SqlStopCommand and SqlStartCommand), closes the files Samba
// clients hold open and ends the local processes holding its files. Only when
// no process holds a file of the infobase any more are the users marker and
// the lock file deleted: with a live user beside it, an exclusive load would
// damage the data. Otherwise each process left is an error line naming it,
// then the line that the infobase was not freed, and false. Throws
// TProcessTableError when the process table cannot be read.
bool ForceUsersOff(TJobContext& job, const QString& folder);

// The receive job's way of freeing the infobase: the stop file, the wait for
// pauseSeconds and, when hardFree and users are still connected, ForceUsersOff.
// False when forcing them off failed. The caller removes the stop file after
// the Configurator run, or when it ends the job.
bool FreeInfobase(TJobContext& job, const QString& folder, int pauseSeconds, bool hardFree);
