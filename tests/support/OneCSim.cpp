/*
 * Runs the simulator as a child process and builds the command lines for it. PeerExchangeArguments
 * writes the parameter file first and then uses BatchArguments to name it; the result can go to
 * RunOneCSim.
 */
#include "OneCSim.h"

#include "TestSupport.h"
#include "platform/CodePage.h"

#include <QProcess>

namespace testsupport {

TSimRun RunOneCSim(const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(BuiltProgram(QStringLiteral("onec-sim")), args);
    TSimRun run;
    // On either timeout the process is killed and reaped, and the untouched run is returned: exit
    // code -1, no output.
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(3000);
        return run;
    }
    run.output = QString::fromUtf8(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QStringList BatchArguments(const QString& infobase, const QString& user, const QString& password,
                           const QString& parameterFile)
{
    // Splitting drops the quotes but keeps the blanks inside them: /D"/tmp/a b" becomes the one
    // argument /D/tmp/a b, and an empty user leaves a bare /N.
    return QProcess::splitCommand(
        QStringLiteral("CONFIG /D\"%1\" /N\"%2\" /P\"%3\" /@\"%4\"").arg(infobase, user, password, parameterFile));
}

QStringList PeerExchangeArguments(const QString& infobase, const QString& base, const QString& direction)
{
    const QString text = QStringLiteral("[General]\r\nAutoExchange=1\r\nOutput=%1.log\r\nQuit=1\r\n"
                                        "[AutoExchange]\r\nSharedMode=1\r\n%2\r\n")
                             .arg(base, direction);
    WriteFile(base + QStringLiteral(".prm"), EncodeText(text, "CP1251"));
    return BatchArguments(infobase, {}, {}, base + QStringLiteral(".prm"));
}

} // namespace testsupport
