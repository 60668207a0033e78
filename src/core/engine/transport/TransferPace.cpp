#include "core/engine/transport/TransferPace.h"

#include "core/engine/context/JobContext.h"
#include "core/storage/ProgramSettings.h"
#include "platform/Quitting.h"

TTransferFloor JobTransferFloor(const TJobContext& job)
{
    return {job.Settings().TransferFloorBytes(), job.Settings().TransferFloorSeconds() * 1000};
}

QString NetworkStopReason()
{
    if (!NetworkTransfersMustStop())
        return {};
    return QStringLiteral("Передача прервана: программа завершает работу");
}

TTransferPace::TTransferPace(const TTransferFloor& floor) : floor_(floor)
{
    clock_.start();
}

QString TTransferPace::Failure()
{
    QString stop = NetworkStopReason();
    if (!stop.isEmpty())
        return stop;
    const qint64 nowMs = clock_.elapsed();
    const qint64 spanMs = nowMs - windowStartMs_;
    if (floor_.bytesPerSecond <= 0 || floor_.windowMs <= 0 || spanMs < floor_.windowMs)
        return {};
    const qint64 rate = moved_ * 1000 / spanMs;
    if (rate < floor_.bytesPerSecond)
        return QStringLiteral("Передача идёт слишком медленно: %1 байт/с за последние %2 с при наименьшей "
                              "допустимой скорости %3 байт/с")
            .arg(rate)
            .arg(spanMs / 1000.0, 0, 'f', 1)
            .arg(floor_.bytesPerSecond);
    windowStartMs_ = nowMs;
    moved_ = 0;
    return {};
}
