#include "core/engine/transport/TransferPace.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <memory>

namespace {

// A connected loopback pair: the program's side and the server's side.
class SlicedWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.listen(QHostAddress::LocalHost));
        ours_.connectToHost(QHostAddress::LocalHost, server_.serverPort());
        ASSERT_TRUE(ours_.waitForConnected(5000));
        ASSERT_TRUE(server_.waitForNewConnection(5000));
        peer_.reset(server_.nextPendingConnection());
        ASSERT_TRUE(peer_);
    }

    void PeerSends(const QByteArray& data)
    {
        peer_->write(data);
        ASSERT_TRUE(peer_->waitForBytesWritten(5000));
    }

    // Waits for data on our side; the first `earlyEnds` slices end at once
    // without data and without an error, as Qt's read wait does after a read
    // notification that brought nothing.
    bool WaitForData(int timeoutMs, int earlyEnds = 0)
    {
        return WaitInSlices(
            ours_, QDeadlineTimer(timeoutMs),
            [&](int ms) {
                if (earlyEnds > 0) {
                    --earlyEnds;
                    return false;
                }
                return ours_.waitForReadyRead(ms);
            },
            [] {});
    }

    QTcpServer server_;
    QTcpSocket ours_;
    std::unique_ptr<QTcpSocket> peer_;
};

} // namespace

TEST_F(SlicedWaitTest, ASliceEndedEarlyWithoutAnErrorKeepsWaiting)
{
    PeerSends("+OK\r\n");
    EXPECT_TRUE(WaitForData(20000, 3));
    EXPECT_EQ(ours_.readAll(), "+OK\r\n");
}

TEST_F(SlicedWaitTest, AClosedConnectionEndsTheWait)
{
    peer_->disconnectFromHost();
    EXPECT_FALSE(WaitForData(20000, 1));
    EXPECT_NE(ours_.state(), QAbstractSocket::ConnectedState);
}

TEST_F(SlicedWaitTest, SilenceEndsTheWaitAtTheDeadlineStillConnected)
{
    EXPECT_FALSE(WaitForData(300, 1));
    EXPECT_EQ(ours_.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(ours_.error(), QAbstractSocket::SocketTimeoutError);
}
