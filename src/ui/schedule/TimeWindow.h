#pragma once

#include <QString>
#include <QTime>

// The time-window part of an every-N-minutes schedule entry, which only the
// "Границы времени" dialog edits.
struct TTimeWindow {
    bool TimeBorder = false;
    QTime From = QTime(0, 0, 0);
    QTime To = QTime(23, 59, 59);
    QString DaysBorder = QStringLiteral("d1d2d3d4d5d6d7");
    bool PrecTime = false;
};
