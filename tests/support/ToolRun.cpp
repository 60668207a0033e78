/*
 * Runs one tool, blocking the caller, and returns its exit code with its output.
 */
#include "ToolRun.h"

#include <QProcess>

namespace testsupport {

TToolRun RunTool(const QString& program, const QStringList& args, const QString& workDir)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    TToolRun result;
    if (!process.waitForStarted(10000))
        return result;
    // With standard input closed, a tool that prompts sees end of file instead of waiting for an
    // answer.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    // An exit code has no meaning after a crash.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll();
    return result;
}

} // namespace testsupport
