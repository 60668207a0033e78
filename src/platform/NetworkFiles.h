#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <sys/types.h>

// A file a Samba client holds open, as smbstatus reports it.
struct TNetworkOpenFile {
    QString Path;   // on this machine
    pid_t ServerPid = 0;   // the smbd process serving that client
};

// The open files in the JSON report of "smbstatus -L --json"; text that is
// not such a report gives none.
QList<TNetworkOpenFile> ParseSambaOpenFiles(const QByteArray& json);

// Closes the files below folder that other machines hold open through Samba:
// the smbd processes serving those clients are ended, so the clients lose
// their handles (they reconnect by themselves later). Only processes that
// really are smbd are touched. Where Samba's tools are missing or cannot
// report (not run as root), nothing happens; it never throws.
void CloseNetworkFiles(const QString& folder);
