#include "core/engine/transport/TransferMeter.h"

#include "core/engine/context/JobContext.h"

#include <QElapsedTimer>
#include <memory>

namespace {

QString Decimal(double value)
{
    return QString::number(value, 'f', 1).replace(u'.', u',');
}

QString SizeText(double bytes)
{
    constexpr double kilo = 1024, mega = kilo * 1024, giga = mega * 1024;
    if (bytes >= giga)
        return Decimal(bytes / giga) + QStringLiteral(" ГБ");
    if (bytes >= mega)
        return Decimal(bytes / mega) + QStringLiteral(" МБ");
    return Decimal(bytes / kilo) + QStringLiteral(" КБ");
}

} // namespace

QString TransferStateText(qint64 done, qint64 total, double bytesPerSecond)
{
    QString text = SizeText(double(done));
    if (total >= 0)
        text += QStringLiteral(" из ") + SizeText(double(total));
    return text + QStringLiteral(", ") + SizeText(bytesPerSecond) + QStringLiteral("/с");
}

QString TransferEndLine(qint64 bytes, qint64 elapsedMs)
{
    const double seconds = double(qMax<qint64>(elapsedMs, 1)) / 1000;
    return QStringLiteral("Передано %1 за %2 сек. (%3/с)")
        .arg(SizeText(double(bytes)), Decimal(seconds), SizeText(double(bytes) / seconds));
}

TTransferProgress JobTransferProgress(TJobContext& job)
{
    struct TMeter {
        QElapsedTimer clock;
        qint64 lastShownMs = -1;
    };
    auto meter = std::make_shared<TMeter>();
    return [&job, meter](qint64 done, qint64 total) {
        if (!meter->clock.isValid())
            meter->clock.start();
        const qint64 now = meter->clock.elapsed();
        if (total >= 0 && done >= total) {
            if (meter->lastShownMs >= 0)
                job.ShowTransferState(QString());
            if (now >= ShownAfterMs)
                job.WriteLog(TransferEndLine(done, now));
            // The same callback may serve the next transfer of the job.
            *meter = TMeter();
            return;
        }
        if (now < ShownAfterMs || (meter->lastShownMs >= 0 && now - meter->lastShownMs < ShownEveryMs))
            return;
        meter->lastShownMs = now;
        job.ShowTransferState(TransferStateText(done, total, double(done) * 1000 / double(qMax<qint64>(now, 1))));
    };
}
