/*
 * Keeps the current day's history lines in a bounded queue, dropping earlier days on the next add
 * or read, not by a timer.
 */
#include "core/session/HistoryBacklog.h"

#include "core/engine/history/History.h"
#include "platform/Clock.h"

THistoryBacklog::THistoryBacklog(THistory& history, int capacity, QObject* parent)
    : QObject(parent), capacity_(capacity), day_(Clock().Now().date())
{
    connect(&history, &THistory::LineShown, this, &THistoryBacklog::Add);
}

void THistoryBacklog::ForgetEarlierDays()
{
    const QDate today = Clock().Now().date();
    if (today == day_)
        return;
    lines_.clear();
    day_ = today;
}

void THistoryBacklog::Add(const QString& text, bool isError)
{
    ForgetEarlierDays();
    lines_.push_back({text, isError});
    ++added_;
    while (int(lines_.size()) > capacity_)
        lines_.pop_front();
    Q_EMIT LineAdded(added_, lines_.back());
}

QList<attach::THistoryLine> THistoryBacklog::Today(qint64* first)
{
    // With 25000 lines added and 20000 kept, first is 5001; with none kept it is the number the
    // next line will get.
    ForgetEarlierDays();
    *first = added_ - qint64(lines_.size()) + 1;
    return QList<attach::THistoryLine>(lines_.begin(), lines_.end());
}
