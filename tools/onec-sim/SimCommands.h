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

// onec-sim users <folder> [--leave-after=SECONDS] [--ignore-stop-file]
// Plays connected users: creates "SYSLOG/links.tmp", holds "1Cv7.LCK" open,
// prints "ready", and leaves (removing both) after the given seconds or as
// soon as the stop file "QuorvandelStop" appears, whichever comes first.
// Killed, it leaves the marker behind, as a crashed client does.
int RunUsersCommand(const QStringList& args);

// The batch run: onec-sim CONFIG /D<folder> /N<user> /P<password> /@<file>.
int RunBatch(const QStringList& args);
