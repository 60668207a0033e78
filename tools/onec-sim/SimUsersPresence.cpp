/*
 * Plays the part of connected users: while the process runs, a marker and a lock file lie in the
 * infobase folder, and the exclusive-mode checks of RunReceive and RunUnload find the marker.
 * RunUsersCommand creates both files, waits for a time limit or a stop file, then removes them.
 * With --detach it instead has StartUsersInBackground launch the same program again to do this.
 */
#include "SimCommands.h"
#include "SimExchange.h"
#include "SimSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTextStream>
#include <QThread>

namespace {

// A file of this name in the infobase folder asks the users to leave. RunUnload skips both it and
// the lock file.
inline constexpr const char* StopFileName = "QuorvandelStop";
inline constexpr const char* LockFileName = "1Cv7.LCK";

} // namespace

int StartUsersInBackground(const QString& folder, const QStringList& options)
{
    // The background process must not hold the caller's output open.
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(QStringList{"users", folder} + options);
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!child.startDetached(&pid)) {
        QTextStream(stderr) << QStringLiteral("onec-sim: users: не удалось запустить фоновый процесс\n");
        return 2;
    }
    // The caller may rely on the marker once this returns.
    QElapsedTimer waited;
    waited.start();
    // Looks every 20 ms for at most 10 seconds. If the time runs out, the process id is still
    // printed and 0 returned.
    while (!QFileInfo::exists(QDir(folder).filePath(UsersMarkerFile)) && waited.elapsed() < 10000)
        QThread::msleep(20);
    QTextStream(stdout) << pid << Qt::endl;
    return 0;
}

int RunUsersCommand(const QStringList& args)
{
    if (args.isEmpty() || args.first().startsWith(u"--")) {
        QTextStream(stderr) << QStringLiteral("onec-sim: users: не указан каталог информационной базы\n");
        return 2;
    }
    const QDir base(args.first());
    // Defaults from [Users] of the settings file, options override them.
    const QSettings ini(base.filePath(SimSettingsFileName), QSettings::IniFormat);
    // Seconds become milliseconds: 1.5 gives 1500. The default of -1 gives -1000, and a negative
    // limit means staying without one.
    qint64 leaveAfterMs = qint64(ini.value("Users/LeaveAfter", -1).toDouble() * 1000);
    bool honourStopFile = !ini.value("Users/IgnoreStopFile", false).toBool();
    bool detach = false;
    // Collects the options for the child without --detach, since a child given that would only
    // start another.
    QStringList childOptions;
    for (const QString& arg : args.mid(1)) {
        // The prefix is 14 characters long, so mid(14) is the number after "=".
        if (arg.startsWith(u"--leave-after="))
            leaveAfterMs = qint64(arg.mid(14).toDouble() * 1000);
        else if (arg == u"--ignore-stop-file")
            honourStopFile = false;
        else if (arg == u"--detach")
            detach = true;
        else {
            QTextStream(stderr) << QStringLiteral("onec-sim: users: неизвестный параметр %1\n").arg(arg);
            return 2;
        }
        if (arg != u"--detach")
            childOptions << arg;
    }
    // The parent creates no files itself; the child checks the folder and makes them.
    if (detach)
        return StartUsersInBackground(base.absolutePath(), childOptions);
    if (!base.exists() || !base.mkpath(QStringLiteral("SYSLOG"))) {
        QTextStream(stderr) << QStringLiteral("onec-sim: users: нет каталога \"%1\"\n").arg(args.first());
        return 2;
    }
    // The lock file stays open during the whole wait, while the marker only has to exist.
    QFile marker(base.filePath(UsersMarkerFile));
    QFile lock(base.filePath(LockFileName));
    if (!marker.open(QIODevice::WriteOnly) || marker.write("users\r\n") < 0 || !lock.open(QIODevice::ReadWrite)) {
        QTextStream(stderr) << QStringLiteral("onec-sim: users: не удалось создать файлы пользователей\n");
        return 2;
    }
    marker.close();
    // Printed once both files exist, so a caller can wait for this line.
    QTextStream(stdout) << "ready" << Qt::endl;

    QElapsedTimer elapsed;
    elapsed.start();
    // Both conditions are looked at every 50 ms. With no limit and the stop file ignored, only
    // ending the process from outside stops the loop, and then the files stay behind.
    for (;;) {
        if (leaveAfterMs >= 0 && elapsed.elapsed() >= leaveAfterMs)
            break;
        if (honourStopFile && base.exists(StopFileName))
            break;
        QThread::msleep(50);
    }
    // The marker goes last, so once it has disappeared the lock has already been let go.
    lock.close();
    lock.remove();
    marker.remove();
    return 0;
}
