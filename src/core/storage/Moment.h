#pragma once

#include <QDateTime>
#include <QVariant>

// A moment as the settings database stores it: days since 30.12.1899 in local
// time, the time of day as the fraction. An empty (NULL) moment is day 0,
// 30.12.1899 00:00.
class TMoment {
public:
    TMoment() = default;
    explicit TMoment(double days) : days_(days) {}

    static TMoment FromDateTime(const QDateTime& dateTime);
    // The time of day alone, as stored for schedule times (day 0).
    static TMoment FromTime(const QTime& time);
    // A database value: NULL or a non-number reads as day 0.
    static TMoment FromVariant(const QVariant& value);

    double Days() const { return days_; }
    QDateTime ToDateTime() const;
    QDate Date() const { return ToDateTime().date(); }
    QTime Time() const { return ToDateTime().time(); }
    QVariant ToVariant() const { return days_; }

    friend bool operator==(const TMoment& a, const TMoment& b) { return a.days_ == b.days_; }
    friend auto operator<=>(const TMoment& a, const TMoment& b) { return a.days_ <=> b.days_; }

private:
    double days_ = 0.0;
};
