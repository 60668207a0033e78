#include "core/archive/ArcThread.h"

#include "core/archive/ArchiveFileName.h"
#include "core/engine/configurator/Configurator.h"
#include "core/engine/configurator/ConfiguratorLog.h"
#include "core/engine/configurator/ParameterFile.h"
#include "core/engine/ftp/FtpTransport.h"
#include "core/engine/history/History.h"
#include "core/engine/infobase/FreeInfobase.h"
#include "core/engine/jobs/EventCommands.h"
#include "core/engine/jobs/JobThread.h"
#include "core/engine/jobs/Messages.h"
#include "core/engine/jobs/RunLists.h"
#include "core/engine/jobs/SuccessBalloon.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/RunOutcome.h"
#include "platform/Clock.h"
#include "platform/DurableFile.h"
#include "platform/OpenFiles.h"
#include "platform/ThreadEnd.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

const QString kArc = QStringLiteral("Arc");

// What the Configurator unloads to, until the run is known to have made a
// whole dump: then it is renamed to the dump's name in one step; otherwise
// it is removed, so a broken dump is never kept as an archive.
class TPartialDump {
public:
    explicit TPartialDump(const QString& dump) : dump_(dump), partial_(PartialDumpPath(dump)) {}
    ~TPartialDump()
    {
        if (!placed_)
            QFile::remove(partial_);
    }
    TPartialDump(const TPartialDump&) = delete;
    TPartialDump& operator=(const TPartialDump&) = delete;

    const QString& Path() const { return partial_; }

    // Renames the finished dump into place; the error text when it cannot.
    QString Place()
    {
        if (!QFileInfo(partial_).isFile())
            return QStringLiteral("Ошибка! Файл выгрузки \"%1\" не создан.").arg(dump_);
        if (std::rename(QFile::encodeName(partial_).constData(), QFile::encodeName(dump_).constData()) != 0)
            return QStringLiteral("Ошибка! Не удается сохранить файл выгрузки \"%1\": %2")
                .arg(dump_, QString::fromLocal8Bit(std::strerror(errno)));
        placed_ = true;
        return {};
    }

private:
    QString dump_;
    QString partial_;
    bool placed_ = false;
};

} // namespace

TArcThread::TArcThread(TJobHost& host, int taskId)
    : host_(host), taskId_(taskId), detailed_(host.Settings().DetailMes())
{
    // Runners create jobs on their own threads, which have no event loop; the
    // deletion at the end must be handled by the main thread's.
    moveToThread(QCoreApplication::instance()->thread());
    DeleteWhenFinished(this);
}

TArcThread::~TArcThread() = default;

bool TArcThread::Detailed() const
{
    return detailed_;
}

const TProgramSettings& TArcThread::Settings() const
{
    return host_.Settings();
}

void TArcThread::ShowTransferState(const QString& state)
{
    OnMainThread([&] { host_.RunLists().SetTransferState(TRunKind::Arc, taskId_, state); });
}

void TArcThread::WriteLog(const QString& text, bool isError, const QString& category)
{
    const QString line = Clock().Now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("[Арх][") + taskName_
                         + QStringLiteral("] - ") + text;
    if (isError && firstError_.isEmpty())
        firstError_ = text;
    const QString failure =
        OnMainThread([&] { return host_.History().ShowJobLine(line, isError, category, QString()); });
    if (!failure.isEmpty() && !quietHistoryErrors_)
        throw THistoryError(failure);
}

void TArcThread::run()
{
    SetLowestJobPriority();
    if (!Register())
        return;
    try {
        RunRegisteredJob();
    } catch (const std::exception& e) {
        ReportException(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportException(QStringLiteral("Ошибка! Непредвиденная ошибка задания."));
    }
    RunClosingSteps();
}

bool TArcThread::Register()
{
    return OnMainThread(
        [&] { return host_.RunLists().TryRegister(TRunKind::Arc, taskId_, host_.Settings().BlockMultiTask()); });
}

void TArcThread::RunRegisteredJob()
{
    const std::optional<ArchiveTask> task = LoadArchiveTask(host_.Database(), taskId_);
    if (!task) {
        WriteLog(QStringLiteral("Ошибка! Не найдена информация о настройках архивации, возможно они удалены."), true);
        return;
    }
    taskName_ = task->Name;
    WriteLog(QStringLiteral("Вход в процесс архивации ИБ."), false, kArc);
    stopFile_ = StopFilePath(task->OneSPath);
    eventList_ = task->Event;
    RunEventCommand(*this, eventList_, QStringLiteral("BeforeEvent"));
    if (MakeArchive(*task))
        RunSuccessSteps(*task);
}

bool TArcThread::MakeArchive(const ArchiveTask& task)
{
    if (!CheckOneCProgram(*this, kArc))
        return false;
    if (!QFileInfo(task.OneSPath).isDir()) {
        WriteLog(QStringLiteral("Ошибка! Не правильный путь (%1) к информационной базе!").arg(task.OneSPath), true,
                 kArc);
        return false;
    }
    const QString target = MakeArchiveFileName(task);
    if (const QString refusal = ArchiveFolderRefusal(QFileInfo(target).path()); !refusal.isEmpty()) {
        WriteLog(refusal, true, kArc);
        return false;
    }
    // What a run killed during its unload left there.
    RemoveStaleTemporaryFiles(QFileInfo(target).path(), false);
    TPartialDump dump(target);
    TParameterFileRequest request;
    request.Variant = TConfiguratorVariant::Archive;
    request.SharedMode = false;
    request.UnloadTarget = dump.Path();
    const QString parameterFile = WriteParameterFile(request, Settings());
    if (parameterFile.isEmpty()) {
        WriteLog(ParameterFileFailureText(TConfiguratorVariant::Archive), true);
        return false;
    }
    // Freeing the infobase would end a Configurator of ours still at work there.
    if (!CheckNoConfiguratorRunning(*this, task.OneSPath))
        return false;
    if (UsersConnected(task.OneSPath) && !FreeInfobase(task))
        return false;
    PrepareOneCRegistry(*this, task.OneSPath, TConfiguratorVariant::Archive);
    WriteLog(QStringLiteral("Запускаем 1С для выгрузки данных [%1]...").arg(task.OneSPath));
    WriteLog(QStringLiteral("Файл выгрузки: \"%1\"").arg(target));
    const int result = RunConfigurator(*this, task.OneSPath, task.ArcLogin, task.ArcPsw, parameterFile, 0);
    if (!CheckConfiguratorResult(*this, TConfiguratorVariant::Archive, result))
        return false;
    if (!CheckConfiguratorLog(*this, TConfiguratorVariant::Archive, parameterFile, 1))
        return false;
    const QString placeError = dump.Place();
    if (!placeError.isEmpty()) {
        WriteLog(placeError, true);
        return false;
    }
    if (task.StoreType == u"f")
        return FtpArchiveUpload(*this, task, target);
    return true;
}

// The infobase is busy: ask the users to leave, wait for them and, when the
// task allows it, force the rest off. The run goes on whether or not they
// left, unless forcing them off failed: a process that holds the infobase
// still is beside the exclusive unload. The stop file stays until the closing
// steps.
bool TArcThread::FreeInfobase(const ArchiveTask& task)
{
    const QString& folder = task.OneSPath;
    WriteLog(QStringLiteral("ИБ занята другим процессом!"), false, kArc);
    if (task.AutoCloseOther) {
        WriteLog(QStringLiteral("Создаем стоп-файл \"%1\"").arg(stopFile_));
        CreateStopFile(folder);
        WriteLog(QStringLiteral("Пауза %1 сек., пусть выйдут все пользователи.").arg(task.AutoClosePause));
        if (WaitForUsersToLeave(folder, task.AutoClosePause))
            WriteLog(QStringLiteral("Все пользователи покинули ИБ."));
    }
    if (!UsersConnected(folder) || !task.HardFreeUsers)
        return true;
    try {
        return ForceUsersOff(*this, folder);
    } catch (const TProcessTableError&) {
        // Forcing users off is best effort: the Configurator run shows
        // whether the infobase became free.
        QFile::remove(UsersMarkerPath(folder));
        QFile::remove(LockFilePath(folder));
        return true;
    }
}

void TArcThread::RunSuccessSteps(const ArchiveTask& task)
{
    RunEventCommand(*this, eventList_, QStringLiteral("AfterEventSuc"));
    ShowSuccessBalloon(host_, QStringLiteral("Архивация ИБ \"") + task.OneSPath + QStringLiteral("\" выполнена!"));
    WriteArchiveTaskDone(host_.Database(), taskId_, TMoment::FromDateTime(Clock().Now()));
    succeeded_ = true;
    host_.PostJobMessage(msg::ArchiveListChanged);
}

void TArcThread::ReportException(const QString& message)
{
    quietHistoryErrors_ = true;
    WriteLog(message, true);
}

void TArcThread::RunClosingSteps()
{
    quietHistoryErrors_ = true;
    if (!stopFile_.isEmpty() && QFileInfo::exists(stopFile_)) {
        WriteLog(QStringLiteral("Удаляем стоп-файл \"%1\"").arg(stopFile_));
        QFile::remove(stopFile_);
    }
    RunEventCommand(*this, eventList_, QStringLiteral("AfterEvent"));
    if (!succeeded_)
        RunEventCommand(*this, eventList_, QStringLiteral("AfterEventFail"));
    WriteLog(QStringLiteral("Выход с процесса архивации ИБ."), false, kArc);
    if (!taskName_.isEmpty())
        RecordRunOutcome(host_.Database(), TRunOf::ArchiveTask, taskId_, succeeded_, firstError_);
    OnMainThread([&] { host_.RunLists().Unregister(TRunKind::Arc, taskId_); });
}
