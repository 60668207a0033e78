/*
 * Runs a peer tool under /usr/bin/time and waits for it without a time limit, taking wall time,
 * peak memory and error text from that one run. A shell line goes the same way, with /bin/sh as
 * the program.
 */
#include "PeerProcess.h"

#include <QElapsedTimer>
#include <QProcess>

TPeerRun RunPeer(const QString& program, const QStringList& arguments, const QString& workDir)
{
    TPeerRun run;
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/usr/bin/time"), QStringList{"-f", "peak-kib %M", "--", program} + arguments);
    const bool finished = process.waitForFinished(-1);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.output = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    QStringList lines = run.output.split(u'\n');
    // The memory figure comes after the tool's own errors, so only the last line is taken off:
    // "peak-kib 20480" gives 20 MiB.
    if (!lines.isEmpty() && lines.last().startsWith(u"peak-kib ")) {
        run.peakMiB = lines.takeLast().mid(9).toDouble() / 1024.0;
        run.output = lines.join(u'\n');
    }
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

TPeerRun RunPeerShell(const QString& commandLine, const QString& workDir)
{
    return RunPeer(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine}, workDir);
}
