/*
 * Leads the program from the first stop request to Finished(). Begin closes the door to new work
 * and starts the long wait; StopPrograms cuts that wait short or follows it, and starts the
 * shorter one; Finish ends both. Either wait is also ended by the last job thread going away. The
 * three flags only ever turn from false to true, so a repeated call does nothing.
 */
#include "core/program/ProgramEnding.h"

#include "core/engine/jobs/RunLists.h"
#include "core/program/TAppCore.h"
#include "platform/Quitting.h"

namespace {

QString Duration(std::chrono::milliseconds span)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    // Whole minutes are shown as minutes: 600 seconds give "10 мин.", while 90 stay "90 сек.".
    if (seconds >= 60 && seconds % 60 == 0)
        return QStringLiteral("%1 мин.").arg(seconds / 60);
    return QStringLiteral("%1 сек.").arg(seconds);
}

} // namespace

TProgramEnding::TProgramEnding(TAppCore& core, std::chrono::milliseconds wait, std::chrono::milliseconds afterStop,
                               QObject* parent)
    : QObject(parent), core_(core), wait_(wait), afterStop_(afterStop)
{
    waitTimer_.setSingleShot(true);
    afterStopTimer_.setSingleShot(true);
    connect(&waitTimer_, &QTimer::timeout, this, &TProgramEnding::StopPrograms);
    connect(&afterStopTimer_, &QTimer::timeout, this, &TProgramEnding::Finish);
    connect(&core_.JobThreads(), &TJobThreads::AllEnded, this,
            [this] {
                // The count also falls to 0 in ordinary work, hence begun_. The call is queued, so
                // the count is asked again when it arrives.
                if (begun_ && JobsEnded())
                    Finish();
            },
            Qt::QueuedConnection);
}

bool TProgramEnding::JobsEnded() const
{
    return core_.JobThreads().Busy() == 0;
}

void TProgramEnding::Begin()
{
    if (begun_)
        return;
    begun_ = true;
    core_.BeginEnding();
    if (JobsEnded()) {
        // With nothing to wait for, Finished() is emitted inside Begin, so listeners must be
        // connected before it.
        Finish();
        return;
    }
    // A job that has only its last steps left (one that asked for the close)
    // is no news.
    if (core_.RunLists().AnyRunning())
        core_.WriteProgramLine(QStringLiteral("Завершение работы: новые задания не запускаются, ждём окончания "
                                              "выполняемых (не более %1)...")
                                   .arg(Duration(wait_)));
    waitTimer_.start(wait_);
}

void TProgramEnding::StopPrograms()
{
    if (!begun_)
        Begin();
    // Begin above may have finished the ending at once; then there is nothing left to stop.
    if (stopping_ || finished_)
        return;
    stopping_ = true;
    waitTimer_.stop();
    // Closed before the programs are stopped, or a runner still counted could start its next job
    // and with it another program.
    core_.JobThreads().CloseForAllWork();
    StopStartedPrograms();
    core_.WriteProgramLine(QStringLiteral("Ошибка! Задания не завершились до окончания работы программы: "
                                          "запущенные ими программы (конфигуратор 1С и другие) "
                                          "остановлены принудительно."),
                           TAppCore::TLineKind::Error);
    afterStopTimer_.start(afterStop_);
}

void TProgramEnding::Finish()
{
    if (finished_)
        return;
    // Two timers, the job threads and Begin can lead here; the flag lets Finished() go out once.
    finished_ = true;
    waitTimer_.stop();
    afterStopTimer_.stop();
    Q_EMIT Finished();
}
