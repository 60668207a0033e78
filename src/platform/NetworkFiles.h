#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// A file a Samba client holds open, as smbstatus reports it.
struct TNetworkOpenFile {
    QString Path;   // on this machine
    pid_t ServerPid = 0;   // the smbd process serving that client
};

// The open files in the JSON report of "smbstatus -L --json"; text that is
// not such a report gives none.
QList<TNetworkOpenFile> ParseSambaOpenFiles(const QByteArray& json);

// An smbd process that served files below the folder to a client.
struct TNetworkServer {
    pid_t Pid = 0;
    QStringList Files;
    bool Ended = false;
};

struct TNetworkFilesResult {
    QList<TNetworkServer> Servers;
    // Why Samba could not say which files are open (smbstatus not run as
    // root, Samba's databases missing); empty when it could, or where Samba's
    // tools are not installed at all.
    QString Problem;
};

// Closes the files below folder that other machines hold open through Samba:
// the smbd processes serving those clients are ended, so the clients lose
// their handles (they reconnect by themselves later). Only processes that
// really are smbd are touched; the clients of other folders and shares keep
// theirs. Never throws.
TNetworkFilesResult CloseNetworkFiles(const QString& folder);
