#include "core/engine/infobase/FreeInfobase.h"

#include "core/engine/configurator/ConfiguratorProcesses.h"
#include "core/engine/context/JobContext.h"
#include "core/storage/ProgramSettings.h"
#include "platform/Clock.h"
#include "platform/NetworkFiles.h"
#include "platform/OpenFiles.h"
#include "platform/ProcessRunner.h"
#include "platform/ProcessTable.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <atomic>

#include <unistd.h>

namespace {

// Runs a command line of the settings hidden and without a time-out; an
// empty setting runs nothing. Its result is of no interest: the Configurator
// run shows whether the infobase became free.
void RunServiceCommand(const QString& command)
{
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty())
        return;
    const QString program = arguments.takeFirst();
    RunArgumentsAndWait(program, arguments, QString(), 0, ShowHidden);
}

// Wine's server lets go of a Windows program's files a moment after the
// program has ended.
constexpr int ReleaseWaitMs = 3000;
constexpr int ReleasePollMs = 100;

// Ends the Windows programs under Wine whose command line names the
// infobase, each with its line; Wine's server, its system processes and the
// users of other infobases in the same prefix go on.
void EndWineSessions(TJobContext& job, const QString& folder)
{
    for (const TProcessEntry& process : ProcessesOfInfobase(job.Settings(), folder)) {
        if (!IsWineProgram(process))
            continue;
        const bool ended = EndProcess(process.Pid);
        job.WriteLog(QStringLiteral("%1 процесс %2 (%3), работавший с ИБ: %4")
                         .arg(ended ? QStringLiteral("Завершен") : QStringLiteral("Ошибка! Не удалось завершить"))
                         .arg(process.Pid)
                         .arg(process.Name, ShownCommandLine(process.Arguments)),
                     !ended);
    }
}

void WriteEndedHolders(TJobContext& job, const QList<TFileHolder>& holders)
{
    for (const TFileHolder& holder : holders)
        if (holder.Ended)
            job.WriteLog(QStringLiteral("Завершен процесс %1 (%2), державший файлы ИБ: %3")
                             .arg(QString::number(holder.Pid), holder.Name, holder.Files.join(QStringLiteral("; "))));
}

// Samba that cannot tell its open files (the program not run as root, no
// Samba server running) is said at the first freeing of the program's run;
// repeated at every freeing it would bury the lines that matter.
std::atomic_bool sambaProblemSaid{false};

void WriteNetworkFreeing(TJobContext& job, const TNetworkFilesResult& result)
{
    if (!result.Problem.isEmpty() && !sambaProblemSaid.exchange(true))
        job.WriteLog(QStringLiteral("Не удалось узнать у Samba, какие файлы ИБ открыты по сети: %1").arg(result.Problem));
    for (const TNetworkServer& server : result.Servers)
        job.WriteLog(QStringLiteral("%1 процесс Samba %2, открывший по сети файлы ИБ: %3")
                         .arg(server.Ended ? QStringLiteral("Завершен") : QStringLiteral("Ошибка! Не удалось завершить"))
                         .arg(server.Pid)
                         .arg(server.Files.join(QStringLiteral("; "))),
                     !server.Ended);
}

QList<TFileHolder> HoldersLeft(const QString& folder)
{
    QList<TFileHolder> left = FindFileHolders(folder);
    for (int waited = 0; !left.isEmpty() && waited < ReleaseWaitMs; waited += ReleasePollMs) {
        ::usleep(ReleasePollMs * 1000);
        left = FindFileHolders(folder);
    }
    return left;
}

} // namespace

QString StopFilePath(const QString& folder)
{
    return folder + QStringLiteral("/QuorvandelStop");
}

QString UsersMarkerPath(const QString& folder)
{
    return folder + QStringLiteral("/SYSLOG/links.tmp");
}

QString LockFilePath(const QString& folder)
{
    return folder + QStringLiteral("/1Cv7.LCK");
}

bool UsersConnected(const QString& folder)
{
    return QFileInfo::exists(UsersMarkerPath(folder));
}

bool IsFileInfobase(const QString& folder)
{
    return QFileInfo::exists(folder + QStringLiteral("/1Cv7.DD"))
           || !QFileInfo::exists(folder + QStringLiteral("/1Cv7.DDS"));
}

void CreateStopFile(const QString& folder)
{
    const QString path = StopFilePath(folder);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw TStopFileError(QStringLiteral("Ошибка! Не удается создать стоп-файл \"%1\": %2")
                                 .arg(path, file.errorString()));
}

bool WaitForUsersToLeave(const QString& folder, int pauseSeconds)
{
    const quint64 started = Clock().TickCount();
    const quint64 pauseMs = pauseSeconds > 0 ? quint64(pauseSeconds) * 1000 : 0;
    while (Clock().TickCount() - started < pauseMs) {
        Clock().Sleep(1000);
        if (!UsersConnected(folder))
            return true;
    }
    return false;
}

bool ForceUsersOff(TJobContext& job, const QString& folder)
{
    if (!IsFileInfobase(folder)) {
        job.WriteLog(QStringLiteral("Перезапускаем MS SQL сервер..."));
        RunServiceCommand(job.Settings().SqlStopCommand());
        RunServiceCommand(job.Settings().SqlStartCommand());
    }
    job.WriteLog(QStringLiteral("Закрываем все открыте файлы по сети в каталоге ИБ..."));
    WriteNetworkFreeing(job, CloseNetworkFiles(folder));
    job.WriteLog(QStringLiteral("Закрываем все открыте дескрипторы в каталоге ИБ..."));
    EndWineSessions(job, folder);
    WriteEndedHolders(job, CloseOpenHandles(folder));
    // Looked at again: a process that could not be ended, or one that came
    // meanwhile, still holds the infobase.
    const QList<TFileHolder> left = HoldersLeft(folder);
    if (left.isEmpty()) {
        QFile::remove(UsersMarkerPath(folder));
        QFile::remove(LockFilePath(folder));
        return true;
    }
    for (const TFileHolder& holder : left)
        job.WriteLog(QStringLiteral("Ошибка! Процесс %1 (%2) не завершен и держит файлы ИБ: %3")
                         .arg(QString::number(holder.Pid), holder.Name, holder.Files.join(QStringLiteral("; "))),
                     true);
    job.WriteLog(QStringLiteral("Ошибка! ИБ не освобождена: файлы \"1Cv7.LCK\" и \"SYSLOG/links.tmp\" оставлены."),
                 true);
    return false;
}

bool FreeInfobase(TJobContext& job, const QString& folder, int pauseSeconds, bool hardFree)
{
    job.WriteDetail(QStringLiteral("Создаем стоп-файл \"%1\"").arg(StopFilePath(folder)));
    CreateStopFile(folder);
    job.WriteLog(QStringLiteral("Пауза %1 сек., пусть выйдут все пользователи.").arg(pauseSeconds));
    if (WaitForUsersToLeave(folder, pauseSeconds))
        job.WriteDetail(QStringLiteral("Все пользователи покинули ИБ."));
    if (UsersConnected(folder) && hardFree)
        return ForceUsersOff(job, folder);
    return true;
}
