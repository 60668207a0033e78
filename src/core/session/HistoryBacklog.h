#pragma once

#include "core/session/AttachProtocol.h"

#include <QDate>
#include <QObject>
#include <deque>

class THistory;

// The history lines shown today, the newest `capacity` of them, so that a
// window that attaches later shows the day from its beginning. Main thread.
class THistoryBacklog : public QObject {
    Q_OBJECT
public:
    static constexpr int kCapacity = 20000;

    explicit THistoryBacklog(THistory& history, int capacity = kCapacity, QObject* parent = nullptr);

    // Today's lines so far, oldest first; yesterday's are gone at midnight.
    // first gets the number of the first of them.
    QList<attach::THistoryLine> Today(qint64* first);

Q_SIGNALS:
    // Lines are numbered from 1 at the instance's start.
    void LineAdded(qint64 number, const attach::THistoryLine& line);

private:
    void Add(const QString& text, bool isError);
    void ForgetEarlierDays();

    int capacity_;
    QDate day_;
    std::deque<attach::THistoryLine> lines_;
    qint64 added_ = 0;
};
