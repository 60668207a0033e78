#include "core/storage/Moment.h"

#include <cmath>

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
} // namespace

TMoment TMoment::FromDateTime(const QDateTime& dateTime)
{
    const QDateTime local = dateTime.toLocalTime();
    const double day = double(kEpoch.daysTo(local.date()));
    const double fraction = local.time().msecsSinceStartOfDay() / kMsPerDay;
    // Days before the epoch keep the time of day as a positive fraction of a
    // negative whole day count, as the classic date-time type does.
    return TMoment(day >= 0 ? day + fraction : day - fraction);
}

TMoment TMoment::FromTime(const QTime& time)
{
    return TMoment(time.msecsSinceStartOfDay() / kMsPerDay);
}

TMoment TMoment::FromVariant(const QVariant& value)
{
    bool ok = false;
    const double days = value.toDouble(&ok);
    return TMoment(ok && std::isfinite(days) ? days : 0.0);
}

QDateTime TMoment::ToDateTime() const
{
    const double whole = std::trunc(days_);
    const double fraction = std::fabs(days_ - whole);
    qint64 ms = std::llround(fraction * kMsPerDay);
    QDate date = kEpoch.addDays(qint64(whole));
    if (ms >= qint64(kMsPerDay)) {
        ms -= qint64(kMsPerDay);
        date = date.addDays(1);
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}
