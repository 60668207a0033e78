#pragma once

#include <QDateTime>
#include <QtGlobal>

// The date and time words of zip headers: local time, two-second steps,
// years 1980..2107.
struct TDosDateTime {
    quint16 date = 0;
    quint16 time = 0;
};

// An invalid QDateTime when the words name no real moment (month 0, day 31 of
// April, hour 25, ...).
QDateTime FromDosDateTime(TDosDateTime value);
// Moments before 1980 are stored as 01.01.1980 00:00, after 2107 as the last
// moment of 2107; seconds are rounded down to even.
TDosDateTime ToDosDateTime(const QDateTime& moment);
