/*
 * Runs the Windows Configurator once through the launcher and turns the outcome into an exit code.
 * Control goes from getting Wine running, to translating three paths, to refusing characters that
 * would break the command line, and only then to the start. A failure in any of these early steps
 * ends the run with ConfiguratorNotStarted. Afterwards the launcher's report tells a failed start
 * from a non-zero code that came after the Configurator had started.
 */
#include "core/engine/wine/WineConfigurator.h"

#include "core/engine/configurator/Configurator.h"
#include "core/engine/context/JobContext.h"
#include "core/engine/wine/WindowsPaths.h"
#include "core/engine/wine/WineKeeper.h"
#include "core/engine/wine/WineSetup.h"
#include "platform/ProcessRunner.h"

#include <QFile>

namespace {

// The launcher says "started <pid>" once the Configurator runs.
bool LauncherStartedIt(const QString& reportFile)
{
    QFile report(reportFile);
    // A report that cannot be opened counts as not started.
    return report.open(QIODevice::ReadOnly) && report.read(4096).startsWith("started ");
}

QString Quoted(const QString& value)
{
    return u'"' + value + u'"';
}

} // namespace

QString WindowsFormIn(const TWineSetup& setup, const QString& path)
{
    const QString windows = TDriveMap(setup.Prefix).ToWindows(path);
    return windows.isEmpty() ? path : windows;
}

int RunWindowsConfigurator(TJobContext& job, const TWineSetup& setup, const TWineRun& run, int timeoutMinutes)
{
    if (!EnsureWineRunning(&job, setup))
        return ConfiguratorNotStarted;
    // The map is made after EnsureWineRunning because a new prefix gets its drive links during
    // that call.
    const TDriveMap drives(setup.Prefix);
    const QString exe = drives.ToWindows(setup.Exe);
    const QString folder = drives.ToWindows(run.Folder);
    const QString parameters = drives.ToWindows(run.ParameterFile);
    for (const auto& [path, windows] : {std::pair{setup.Exe, exe}, {run.Folder, folder}, {run.ParameterFile, parameters}}) {
        if (windows.isEmpty()) {
            job.WriteLog(QStringLiteral("Ошибка! Путь \"%1\" не виден из префикса Wine \"%2\": ни один его диск "
                                        "(dosdevices) не ведёт к этой папке.")
                             .arg(path, setup.Prefix),
                         true);
            return ConfiguratorNotStarted;
        }
    }
    // 1C takes each value up to the next quote: a quote inside one would end
    // it early and let the rest pass as switches of their own.
    for (const QString& value : {folder, run.User, run.Password, parameters}) {
        if (value.contains(u'"') || value.contains(u'\n') || value.contains(u'\r')) {
            job.WriteLog(QStringLiteral("Ошибка! Путь к ИБ, имя пользователя или пароль 1С содержит кавычку или "
                                        "перевод строки, которые 1С не принимает в командной строке."),
                         true);
            return ConfiguratorNotStarted;
        }
    }
    const QString head = Quoted(exe) + QStringLiteral(" CONFIG /D") + Quoted(folder) + QStringLiteral(" /N")
                         + Quoted(run.User) + QStringLiteral(" /P");
    const QString tail = QStringLiteral(" /@") + Quoted(parameters);
    const QString real = head + Quoted(run.Password) + tail;
    // For the password abc, real ends its user part with /P"abc" and shown with /P"***"; the rest
    // of the two lines is the same.
    const QString shown = head + Quoted(QString(run.Password.size(), u'*')) + tail;
    TChildIo io;
    // Two UTF-8 strings, each closed by a zero byte, so the reader can tell where the real line
    // ends and the shown one begins. Sent this way, the password is not among the launcher's own
    // arguments, which the process list would show.
    io.StandardInput = real.toUtf8() + '\0' + shown.toUtf8() + '\0';
    io.OutputFile = run.ReportFile;
    io.ErrorFile = run.ErrorFile;
    io.Environment = WineEnvironment(setup);
    const int result = RunArgumentsAndWait(WineProgram(setup.WineCommand), {WineLauncherPath(), QStringLiteral("run")},
                                           QString(), timeoutMinutes, ShowHidden, io);
    // A non-zero code alone does not mean a failed start: when the report begins with "started ",
    // the code is handed to the caller unchanged.
    if (result != 0 && !LauncherStartedIt(run.ReportFile)) {
        job.WriteLog(QStringLiteral("Ошибка! Wine не смог запустить 1С \"%1\" в префиксе \"%2\" (код %3).")
                         .arg(setup.Exe, setup.Prefix)
                         .arg(result),
                     true);
        return ConfiguratorNotStarted;
    }
    return result;
}
