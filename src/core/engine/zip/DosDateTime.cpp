#include "core/engine/zip/DosDateTime.h"

QDateTime FromDosDateTime(TDosDateTime value)
{
    const int year = 1980 + (value.date >> 9);
    const int month = (value.date >> 5) & 0x0F;
    const int day = value.date & 0x1F;
    const int hour = value.time >> 11;
    const int minute = (value.time >> 5) & 0x3F;
    const int second = (value.time & 0x1F) * 2;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // The bit fields can hold month 15 or minute 63, so the calendar check comes after unpacking.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::LocalTime);
}

TDosDateTime ToDosDateTime(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    QDate date = local.date();
    QTime time = local.time();
    // The range is checked on the local date, since that is what gets packed; an invalid moment
    // also becomes the earliest date.
    if (!local.isValid() || date.year() < 1980) {
        date = QDate(1980, 1, 1);
        time = QTime(0, 0);
    } else if (date.year() > 2107) {
        date = QDate(2107, 12, 31);
        time = QTime(23, 59, 58);
    }
    TDosDateTime result;
    result.date = quint16(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    result.time = quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    return result;
}
