#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// A process as /proc shows it.
struct TProcessEntry {
    pid_t Pid = 0;
    QString Name;           // /proc/<pid>/comm
    QStringList Arguments;  // /proc/<pid>/cmdline; Wine puts the Windows program's own there
    QString Executable;     // the file name of /proc/<pid>/exe; empty when it may not be read
    qint64 AgeSeconds = 0;  // since it started
};

// Every process but this one whose command line can be read. Never throws;
// no /proc gives none.
QList<TProcessEntry> ListProcesses();

// Wine's server, which holds the files of every Windows program of its prefix.
bool IsWineServer(const TProcessEntry& process);
// A process of a Windows program run by Wine (its own or one of Wine's).
bool IsWineProgram(const TProcessEntry& process);

// The command line for the history: each "/P" switch (the 1C password)
// replaced by "/P***".
QString ShownCommandLine(const QStringList& arguments);
