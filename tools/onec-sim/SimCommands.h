#pragma once

#include <QStringList>

// Sub-commands of onec-sim besides the batch run. Each gives the exit code.

// onec-sim init <folder> --code=CB [--peer=0A[,0B]]... [--read=FILE] [--write=FILE]
//   [--password=ZIP] [--format=dbf|sql|both|none] [--user=NAME[:PASSWORD]]...
//   [--record=KEY=VALUE]... [--users-connected] [--md-entry] [--code-page=CP1251]
//   [--set=Section/Key=Value]...
int RunInitCommand(const QStringList& args);

// onec-sim set <folder> Section/Key=Value...
int RunSetCommand(const QStringList& args);

// onec-sim users <folder> [--leave-after=SECONDS] [--ignore-stop-file] [--detach]
// Plays connected users: creates "SYSLOG/links.tmp", holds "1Cv7.LCK" open,
// prints "ready", and leaves (removing both) after the given seconds or as
// soon as the stop file "QuorvandelStop" appears, whichever comes first.
// Defaults come from [Users] LeaveAfter= (seconds, -1 never) and
// IgnoreStopFile= of the settings file. Killed, it leaves the marker behind,
// as a crashed client does. --detach runs it in the background, returns once
// the marker exists and prints the background process id.
int RunUsersCommand(const QStringList& args);

// The batch run: onec-sim CONFIG /D<folder> /N<user> /P<password> /@<file>.
int RunBatch(const QStringList& args);
