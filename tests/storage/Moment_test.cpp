#include "core/storage/Moment.h"

#include <gtest/gtest.h>

TEST(Moment, EpochAndKnownDays)
{
    EXPECT_EQ(TMoment().ToDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    const QDateTime noon(QDate(2011, 5, 3), QTime(12, 0));
    const TMoment m = TMoment::FromDateTime(noon);
    EXPECT_DOUBLE_EQ(m.Days(), 40666.5);
    EXPECT_EQ(m.ToDateTime(), noon);
}

TEST(Moment, RoundTripKeepsMilliseconds)
{
    // The first value lies one millisecond before midnight, where careless rounding would tip into
    // the next day; the last lies before the epoch, so its count is negative.
    for (const QDateTime& dt : {QDateTime(QDate(2026, 12, 20), QTime(23, 59, 59, 999)),
                                QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 1)),
                                QDateTime(QDate(1899, 12, 29), QTime(6, 0))})
        EXPECT_EQ(TMoment::FromDateTime(dt).ToDateTime(), dt) << dt.toString().toStdString();
}

TEST(Moment, NullAndGarbageReadAsEpoch)
{
    EXPECT_EQ(TMoment::FromVariant(QVariant()).Days(), 0.0);
    EXPECT_EQ(TMoment::FromVariant(QVariant(QStringLiteral("abc"))).Days(), 0.0);
    EXPECT_EQ(TMoment::FromTime(QTime(6, 0)).Days(), 0.25);
}
