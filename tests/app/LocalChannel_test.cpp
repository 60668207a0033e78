/*
 * Checks the channel by which one start of the program passes messages to a running instance:
 * first the frame encoding alone, then servers and senders on real local sockets. The fixture
 * keeps a server listening in the sandbox and gathers what it emits in received_. A sender blocks
 * until it has its result, so where a server must reply the call runs on a std::async thread while
 * the test thread spins the Qt event loop that serves it.
 */
#include "TestSupport.h"
#include "app/LocalChannel.h"
#include "core/engine/jobs/Messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>

#include <future>

using namespace testsupport;

namespace {

// Spins the event loop until done() holds or the time is up.
template <class Condition>
bool WaitUntil(Condition done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // timeout. The 20 ms below caps a round of event handling and is no sleep: with nothing
    // pending, processEvents() returns at once and done() is polled again.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(ChannelFrame, RoundTripKeepsAllBitsOfTheParameters)
{
    // A negative number and eight different bytes make losses visible: cut to 32 bits, the last
    // value would come back as 0x55667788, and swapped bytes or a lost sign would differ too.
    const TChannelMessage message{msg::ReadWrite, -7, Q_INT64_C(0x1122334455667788)};
    const QByteArray frame = EncodeChannelFrame(message);
    ASSERT_EQ(frame.size(), kChannelFrameSize);
    EXPECT_EQ(DecodeChannelFrame(frame), message);
}

TEST(ChannelFrame, RefusesWhatIsNotAFrameOfAKnownMessage)
{
    const QByteArray good = EncodeChannelFrame({msg::Close, 0, 0});
    // Writing to the copy detaches it, so good stays a valid frame for the cases derived from it.
    QByteArray wrongTag = good;
    wrongTag[0] = 'X';
    // The length cases miss the frame size by a single byte, and the two range cases lie one below
    // and one above the known numbers, so an off-by-one in either check shows up.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"short", good.left(kChannelFrameSize - 1)},
        {"long", good + 'x'},
        {"wrong tag", wrongTag},
        {"below the first message", EncodeChannelFrame({msg::First - 1, 0, 0})},
        {"beyond the last message", EncodeChannelFrame({msg::Last + 1, 0, 0})},
        {"garbage", QByteArray(kChannelFrameSize, '\xff')},
    };
    for (const auto& [name, frame] : cases)
        EXPECT_FALSE(DecodeChannelFrame(frame).has_value()) << name;
}

class LocalChannelTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        path_ = Path("channel.sock");
        ASSERT_EQ(server_.Listen(path_), QString());
        // Connected without a context object, the lambda runs directly in the emitting thread. The
        // server lives in the test thread, so received_ needs no lock.
        QObject::connect(&server_, &TLocalChannelServer::MessageReceived,
                         [this](int m, qint64 w, qint64 l) { received_.push_back({m, w, l}); });
    }

    // The sender blocks, so it runs beside the event loop that serves it.
    bool Send(const TChannelMessage& message)
    {
        // The lambda borrows message and path_ by reference, which holds because Send() does not
        // return before get() has collected the result.
        auto sent = std::async(std::launch::async, [&] { return SendChannelMessage(path_, message, 3000); });
        // Polls with a zero wait instead of calling get() straight away, which would block the
        // event loop the server needs to reply. The 5000 ms default here is longer than the 3000
        // given to the sender.
        WaitUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return sent.get();
    }

    QString path_;
    TLocalChannelServer server_;
    std::vector<TChannelMessage> received_;
};

TEST_F(LocalChannelTest, DeliversMessagesInOrder)
{
    EXPECT_TRUE(Send({msg::Read, 5, 0}));
    EXPECT_TRUE(Send({msg::AllReadWrite, 0, 1}));
    EXPECT_TRUE(Send({msg::Close, 0, 0}));
    EXPECT_EQ(received_, (std::vector<TChannelMessage>{{msg::Read, 5, 0}, {msg::AllReadWrite, 0, 1}, {msg::Close, 0, 0}}));
}

TEST_F(LocalChannelTest, GarbageIsDroppedAndTheChannelStaysUsable)
{
    // Each entry fails for a different reason: the right length with no valid content, plain text,
    // and a well-formed frame whose message number is not a known one.
    const std::vector<QByteArray> garbage = {
        QByteArray(kChannelFrameSize, '\0'),
        QByteArray("GET / HTTP/1.0\r\n\r\nmore than one frame of text"),
        EncodeChannelFrame({0x0500, 1, 1}),
    };
    for (const QByteArray& bytes : garbage) {
        QLocalSocket socket;
        socket.connectToServer(path_);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.flush();
        // Both ends live in this thread: waitForReadyRead() drives the client socket, and the
        // event loop inside WaitUntil() lets the server accept, read and hang up.
        EXPECT_TRUE(WaitUntil([&] {
            socket.waitForReadyRead(10);
            return socket.state() == QLocalSocket::UnconnectedState;
        })) << bytes.toHex().toStdString();
        EXPECT_EQ(socket.readAll(), QByteArray()) << "garbage must not be answered";
    }
    EXPECT_TRUE(received_.empty());
    EXPECT_TRUE(Send({msg::Write, 3, 0}));
    EXPECT_EQ(received_, (std::vector<TChannelMessage>{{msg::Write, 3, 0}}));
}

TEST_F(LocalChannelTest, AnIdleOrHalfSentConnectionIsClosed)
{
    // Set before the client connects, so that the short limit covers this connection; 200 ms fits
    // easily into the 5000 ms that WaitUntil() allows.
    server_.SetConnectionTimeout(200);
    QLocalSocket socket;
    socket.connectToServer(path_);
    ASSERT_TRUE(socket.waitForConnected(2000));
    // The bytes are the start of a valid frame, so the server has no wrong content to reject and
    // must close on time alone.
    socket.write(EncodeChannelFrame({msg::Read, 1, 0}).left(10));
    socket.flush();
    EXPECT_TRUE(WaitUntil([&] {
        socket.waitForReadyRead(10);
        return socket.state() == QLocalSocket::UnconnectedState;
    }));
    EXPECT_TRUE(received_.empty());
}

TEST_F(LocalChannelTest, ListeningAgainReplacesALeftOverSocketFile)
{
    // The fixture's server_ still has its socket at this path when the successor listens there.
    // Send() connects by path, so the message must now arrive at the successor.
    TLocalChannelServer successor;
    EXPECT_EQ(successor.Listen(path_), QString());
    TChannelMessage got;
    QObject::connect(&successor, &TLocalChannelServer::MessageReceived,
                     [&](int m, qint64 w, qint64 l) { got = {m, w, l}; });
    EXPECT_TRUE(Send({msg::ExchangeListChanged, 0, 0}));
    EXPECT_EQ(got, (TChannelMessage{msg::ExchangeListChanged, 0, 0}));
}

TEST(LocalChannel, AChannelOpenedAMomentLaterStillGetsTheMessage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("late.sock");
    // Declared after dir and path on purpose: if an assertion leaves the test early, the future's
    // destructor waits for the thread while the path it uses still exists.
    auto sent = std::async(std::launch::async, [&] { return SendChannelMessage(path, {msg::Read, 4, 0}, 3000); });
    // The socket appears about 400 ms into the 3000 given to the sender, so a sender that gave up
    // at its first failed connection would fail here.
    QThread::msleep(400);
    TLocalChannelServer server;
    std::vector<TChannelMessage> received;
    QObject::connect(&server, &TLocalChannelServer::MessageReceived,
                     [&](int m, qint64 w, qint64 l) { received.push_back({m, w, l}); });
    ASSERT_EQ(server.Listen(path), QString());
    WaitUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(received, (std::vector<TChannelMessage>{{msg::Read, 4, 0}}));
}

TEST(LocalChannel, NobodyListeningIsNotDelivered)
{
    QTemporaryDir dir;
    // Called directly on the test thread, since there is no server that would need the event loop
    // meanwhile.
    EXPECT_FALSE(SendChannelMessage(dir.filePath("none.sock"), {msg::Close, 0, 0}, 500));
}

} // namespace

namespace {

// A start of the same session asks the instance for its window: one with a
// window takes it and raises it on the main thread; one without (headless)
// says so, and the start falls back to "Кворвандел уже запущен.".
TEST_F(LocalChannelTest, AShowRequestIsTakenOnlyByAnInstanceWithAWindow)
{
    bool showsWindow = false;
    int shown = 0;
    server_.SetShowHandler([&] {
        if (!showsWindow)
            return TChannelAnswer::NoWindow;
        ++shown;
        return TChannelAnswer::Accepted;
    });
    // The first round answers NoWindow before reaching the counter, the second increments it, so
    // two requests leave shown at 1.
    for (const bool window : {false, true}) {
        showsWindow = window;
        auto asked = std::async(std::launch::async, [&] { return RequestShowWindow(path_, 3000); });
        WaitUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_EQ(asked.get(), window ? TChannelAnswer::Accepted : TChannelAnswer::NoWindow);
    }
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(received_.empty()) << "a show request is no message of the core";
}

} // namespace
