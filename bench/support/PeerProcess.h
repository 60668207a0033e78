#pragma once

#include <QString>
#include <QStringList>

// One run of a peer tool (curl, zip, unzip, a shell pipeline of them).
struct TPeerRun {
    bool ok = false;
    double seconds = 0;
    // The largest resident set of the tool's processes. It is read by
    // /usr/bin/time, whose own small process forks the tool: a child of the
    // benchmark would count the benchmark's pages it had before exec.
    double peakMiB = 0;
    QString output; // standard error, for a failure's reason
};

// Runs program with arguments in workDir (empty: the current folder) to its end.
TPeerRun RunPeer(const QString& program, const QStringList& arguments, const QString& workDir = {});
// Runs a /bin/sh command line, for pipelines.
TPeerRun RunPeerShell(const QString& commandLine, const QString& workDir = {});
