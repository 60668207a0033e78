/*
 * Plays one batch run of the configurator: it reads the request, refuses what it cannot accept,
 * does the work and leaves a journal line. Control passes from the command line to the settings,
 * the parameter file, the folder and login checks, and then to repair and either exchange or
 * unload. Refusals give exit code 2, while a run that was carried out gives 0 or 1 unless the
 * settings force another code. The log is created before the parameter file's result is examined,
 * so that a refusal can be written there too.
 */
#include "SimBatchTask.h"
#include "SimCommands.h"
#include "SimExchange.h"
#include "SimLog.h"
#include "SimSettings.h"
#include "SimUsers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

namespace {

// PrintDemoSummary opens the journal under this same name to count the runs.
inline constexpr const char* JournalFileName = "onec-sim.journal";

[[noreturn]] void SleepUntilKilled()
{
    for (;;)
        QThread::sleep(1);
}

// One line per run, so tests and the demo can see what the program was asked.
void AppendJournal(const QString& folder, const TSimCommandLine& line, const TSimBatchTask& task, const QString& result)
{
    QStringList parts{QDateTime::currentDateTime().toString(Qt::ISODate), QStringLiteral("user=") + line.user};
    if (task.autoExchange) {
        parts << QStringLiteral("mode=exchange") << QStringLiteral("shared=%1").arg(task.sharedMode ? 1 : 0);
        if (task.hasReadFrom)
            parts << QStringLiteral("read=") + task.readFrom;
        if (task.hasWriteTo)
            parts << QStringLiteral("write=") + task.writeTo;
    } else {
        parts << QStringLiteral("mode=unload") << QStringLiteral("shared=%1").arg(task.sharedMode ? 1 : 0)
              << QStringLiteral("file=") + task.unloadToFile << QStringLiteral("userdef=%1").arg(task.includeUserDef ? 1 : 0);
    }
    if (task.checkAndRepair)
        parts << QStringLiteral("repair=") + task.repairOptions.join(u',');
    parts << QStringLiteral("result=") + result;
    QFile journal(QDir(folder).filePath(JournalFileName));
    // A journal that cannot be opened is passed over and does not change the run's result.
    if (journal.open(QIODevice::WriteOnly | QIODevice::Append))
        journal.write(parts.join(u"; ").toUtf8() + '\n');
}

int Refuse(const QString& reason)
{
    QTextStream(stderr) << reason << '\n';
    return 2;
}

} // namespace

int RunBatch(const QStringList& args)
{
    TSimCommandLine line;
    QString error;
    if (!ParseCommandLine(args, line, error))
        return Refuse(error);

    // The settings come first because they name the code page in which the parameter file is
    // decoded.
    const TSimSettings settings = TSimSettings::Load(line.folder);
    TSimBatchTask task;
    // The result is examined after the log exists, since task.output may be known even when
    // reading failed.
    const bool taskRead = ReadParameterFile(line.parameterFile, settings.codePage, task, error);
    TSimLog log(settings.noLog ? QString() : task.output, line.user, settings.codePage);
    if (!taskRead) {
        log.Write(QStringLiteral("BatchErr"), error);
        return Refuse(error);
    }
    if (!QFileInfo(line.folder).isDir()) {
        error = QStringLiteral("Не найден каталог информационной базы \"%1\"").arg(line.folder);
        log.Write(QStringLiteral("BatchErr"), error);
        return Refuse(error);
    }
    if (CheckLogin(line.folder, line.user, line.password, settings.codePage) == TSimLogin::Refused) {
        error = QStringLiteral("Неверное имя пользователя или пароль");
        log.Write(QStringLiteral("AuthFail"), error, line.user);
        AppendJournal(line.folder, line, task, QStringLiteral("login refused"));
        return Refuse(error);
    }

    if (settings.hang) {
        log.Write(QStringLiteral("BatchBeg"), QStringLiteral("Начало пакетного режима"));
        // This has to be written before the sleep, which never returns.
        AppendJournal(line.folder, line, task, QStringLiteral("hang"));
        SleepUntilKilled();
    }
    if (settings.workSeconds > 0)
        QThread::sleep(unsigned(settings.workSeconds));

    const TSimRun run{settings, task, log};
    bool ok = true;
    if (task.checkAndRepair)
        RunCheckAndRepair(run);
    if (task.autoExchange) {
        // The call stands to the left of "&&", so sending still runs after a failed receive. A
        // receive that fails and a send that succeeds leave ok false and give exit code 1.
        if (task.hasReadFrom)
            ok = RunReceive(run) && ok;
        if (task.hasWriteTo)
            ok = RunSend(run) && ok;
    } else {
        ok = RunUnload(run);
    }
    // Written before the wait below; with Quit=0 the process stays until it is killed and would
    // otherwise leave no line.
    AppendJournal(line.folder, line, task, ok ? QStringLiteral("ok") : QStringLiteral("fail"));
    if (!task.quit)
        SleepUntilKilled();
    if (settings.forceExitCode)
        return settings.exitCode;
    return ok ? 0 : 1;
}
