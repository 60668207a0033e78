#pragma once

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

// The slowest pace a network transfer (an FTP data connection, a letter
// fetched or sent) may keep: fewer than `bytesPerSecond` on average over a
// window of `windowMs` fails it, so that a server trickling a byte now and
// then cannot hold a job (and with it every other job) for hours.
struct TTransferFloor {
    qint64 bytesPerSecond = 1024;
    int windowMs = 60000;
};

class TJobContext;
// The floor of the program settings as the job reads them now.
TTransferFloor JobTransferFloor(const TJobContext& job);

// Network waits go in slices of this length, so that a stop of the program
// breaks them off at once.
constexpr int kNetworkWaitSliceMs = 100;

// Why a network wait must end now: the program is ending. Empty otherwise.
QString NetworkStopReason();

// A Qt socket wait (waitForReadyRead, waitForBytesWritten, ...) cut into
// slices, `check` (which may throw) run before each: true once the wait
// succeeds; false when the socket failed or was closed, or when `deadline`
// passed (the socket is then still connected).
template <typename Wait, typename Check>
bool WaitInSlices(QAbstractSocket& socket, const QDeadlineTimer& deadline, Wait&& wait, Check&& check)
{
    for (;;) {
        check();
        const qint64 left = deadline.remainingTime();
        if (wait(int(left < 0 ? kNetworkWaitSliceMs : qMin<qint64>(left, kNetworkWaitSliceMs))))
            return true;
        if (deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        // Under load Qt may end a read wait early, after a read notification
        // that brought nothing, without data and without an error: the slice
        // ran out, like one that timed out.
        const QAbstractSocket::SocketError error = socket.error();
        if (error != QAbstractSocket::SocketTimeoutError && error != QAbstractSocket::UnknownSocketError)
            return false;
    }
}

// Watches one transfer against its floor: each window of the floor's length
// must have moved at least its share of bytes.
class TTransferPace {
public:
    explicit TTransferPace(const TTransferFloor& floor);
    void Count(qint64 bytes) { moved_ += bytes; }
    // Empty while the transfer keeps the pace and the program goes on;
    // else the reason to break it off, with the rate it reached.
    QString Failure();

private:
    TTransferFloor floor_;
    QElapsedTimer clock_;
    qint64 windowStartMs_ = 0;
    qint64 moved_ = 0;
};
