#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

using namespace testsupport;

namespace {

const QString kLogin = "USER=331 password please\\r\\n";
const QString kPass = "PASS=230 logged in\\r\\n";
const QString kType = "TYPE=200 binary\\r\\n";

struct TFaultCase {
    const char* name;
    QStringList script;        // ftp_scripted_server.py arguments
    bool connects;             // Connect() succeeds, the fault hits LIST
    const char* messagePart;   // what the error says
};

void PrintTo(const TFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class FtpFaultTest : public ::testing::TestWithParam<TFaultCase> {};

// Each fault ends in an error within the read time-out (1 s here), never a hang.
TEST_P(FtpFaultTest, EndsInAClearErrorWithinTheTimeOut)
{
    REQUIRE_TOOL("/usr/bin/python3");
    const TFaultCase& c = GetParam();
    TScriptedFtpServer server;
    const QString why = server.Start(c.script);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    QElapsedTimer timer;
    timer.start();
    TFtpClient client(LoopbackSettings(server.Port(), true));
    try {
        client.Connect();
        EXPECT_TRUE(c.connects);
        client.List("/in/base.zip");
        FAIL() << "no error";
    } catch (const TFtpError& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.messagePart))) << e.Message().toStdString();
    }
    EXPECT_LT(timer.elapsed(), 8000);
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FtpFaultTest,
    ::testing::Values(
        TFaultCase{"SilentFromTheStart", {"--greeting", ""}, false, "не ответил"},
        TFaultCase{"SilentAfterLogin", {"--reply", kLogin, "--reply", kPass, "--reply", kType}, true, "не ответил"},
        TFaultCase{"MegabyteGreetingLine", {"--greeting-junk", "1048576"}, false, "Слишком длинная строка"},
        TFaultCase{"MegabyteReplyLine",
                   {"--junk-reply", "USER=1048576"}, false, "Слишком длинная строка"},
        TFaultCase{"EndlessMultiLineReply",
                   {"--reply", kLogin, "--reply", kPass,
                    "--reply", "TYPE=" + QString("200-more\\r\\n").repeated(3000) + "200 ok\\r\\n"},
                   false, "Слишком длинный ответ"},
        // One byte every 50 ms: each byte came within the read time-out,
        // the greeting as a whole does not.
        TFaultCase{"DrippingGreeting",
                   {"--drip-ms", "50", "--greeting", "220 " + QString("a").repeated(60) + "\\r\\n"}, false,
                   "не ответил"},
        TFaultCase{"DrippingReplyAfterLogin",
                   {"--drip-ms", "30", "--greeting", "220 ok\\r\\n", "--reply", kLogin, "--reply", kPass,
                    "--reply", "TYPE=200 " + QString("b").repeated(50) + "\\r\\n"},
                   false, "не ответил"},
        TFaultCase{"GarbageInsteadOfAReply", {"--greeting", "hello there\\r\\n"}, false, "Непонятный ответ"},
        TFaultCase{"LoginRefusedWith421", {"--reply", "USER=421 closing\\r\\n"}, false, "421 closing"},
        TFaultCase{"PasvWithoutAPort",
                   {"--reply", kLogin, "--reply", kPass, "--reply", kType, "--reply", "FEAT=211 no features\\r\\n",
                    "--reply", "PASV=227 none today\\r\\n"},
                   true, "пассивного режима"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FtpReplies, MultiLineRepliesAreReadToTheirLastLine)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TScriptedFtpServer server;
    // Inner lines that look like replies of another code, or of the same code
    // without the blank, do not end the reply.
    const QString why = server.Start(
        {"--greeting", "220-Welcome\\r\\n230 not the end\\r\\n220-still\\r\\n 220 indented\\r\\n220 ready\\r\\n",
         "--reply", "USER=331-first\\r\\n331-second\\r\\n331 send the password\\r\\n",
         "--reply", "PASS=230-news\\r\\n\\r\\n230 in\\r\\n",
         "--reply", "TYPE=200 binary\\r\\n",
         "--reply", "DELE=250-gone\\r\\n250 deleted\\r\\n",
         "--reply", "QUIT=221 bye\\r\\n"});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    TFtpClient client(LoopbackSettings(server.Port(), true));
    client.Connect();
    EXPECT_TRUE(client.Connected());
    client.Delete("/in/base.zip");
    EXPECT_TRUE(client.Connected());
    client.Disconnect();
}

// The session ends with QUIT and no wait for its answer, which a server may
// give only after it has written an uploaded file back to disk: a server
// that never answers does not hold the disconnection, and QUIT still
// reaches it.
TEST(FtpReplies, DisconnectSendsQuitWithoutWaitingForTheAnswer)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TScriptedFtpServer server;
    const QString why = server.Start({"--reply", kLogin, "--reply", kPass, "--reply", kType});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    QTemporaryDir dir;
    TRecordingFtpProxy relay;
    const QString relayWhy = relay.Start(server.Port(), dir.filePath("relay.log"), {}, {}, true);
    ASSERT_TRUE(relayWhy.isEmpty()) << relayWhy.toStdString();
    TFtpSettings settings = LoopbackSettings(relay.Port(), true);
    settings.readTimeoutMs = 5000;
    TFtpClient client(settings);
    client.Connect();
    QElapsedTimer timer;
    timer.start();
    client.Disconnect();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(CommandsThroughQuit(relay).last(), "QUIT");
}

TEST(FtpReplies, NobodyListeningIsAConnectError)
{
    TFtpSettings settings = LoopbackSettings(FreePort(), true);
    TFtpClient client(settings);
    try {
        client.Connect();
        FAIL() << "connected to nothing";
    } catch (const TFtpError& e) {
        EXPECT_TRUE(e.Message().contains("Не удалось соединиться с 127.0.0.1")) << e.Message().toStdString();
    }
    EXPECT_FALSE(client.Connected());
}

// A data connection that goes quiet ends the transfer after the read time-out;
// nothing is left where the download was to go.
TEST(FtpDataChannel, StalledTransfersEndAfterTheReadTimeOut)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TScriptedFtpServer server;
    const QString why = server.Start({"--reply", kLogin, "--reply", kPass, "--reply", kType,
                                      "--reply", "FEAT=211 no features\\r\\n", "--passive-stall"});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    QTemporaryDir dir;
    WriteFile(dir.filePath("big.zip"), BinaryPayload(64 << 20));

    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        QElapsedTimer timer;
        timer.start();
        TFtpClient client(LoopbackSettings(server.Port(), true));
        client.Connect();
        try {
            if (download)
                client.Download("/in/base.zip", dir.filePath("base.zip"));
            else
                client.Upload(dir.filePath("big.zip"), "/in/base.zip");
            ADD_FAILURE() << "the stalled transfer succeeded";
        } catch (const TFtpError& e) {
            EXPECT_TRUE(e.Message().contains("за 1000 мс")) << e.Message().toStdString();
        }
        EXPECT_LT(timer.elapsed(), 8000);
        // The final reply never came, so the session is not trusted any more.
        EXPECT_FALSE(client.Connected());
        EXPECT_FALSE(QFile::exists(dir.filePath("base.zip")));
    }
}

// A server that never completes the connection is given up after the
// connect time-out. A listener whose accept queue is full drops new SYNs.
TEST(FtpReplies, ConnectingIsBoundedByTheConnectTimeOut)
{
    QTcpServer full;
    full.setListenBacklogSize(0);
    ASSERT_TRUE(full.listen(QHostAddress::LocalHost, 0));
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, full.serverPort());
    ASSERT_TRUE(filler.waitForConnected(2000));

    TFtpSettings settings = LoopbackSettings(full.serverPort(), true);
    settings.connectTimeoutMs = 500;
    QElapsedTimer timer;
    timer.start();
    TFtpClient client(settings);
    try {
        client.Connect();
        FAIL() << "connected through a full accept queue";
    } catch (const TFtpError& e) {
        EXPECT_TRUE(e.Message().contains("нет ответа за 500 мс")) << e.Message().toStdString();
    }
    EXPECT_LT(timer.elapsed(), 5000);
}

// In active mode a data connection from any host but the server is refused;
// the server's own connection still delivers.
TEST(FtpActiveMode, DataConnectionFromAStrangerIsRefused)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TScriptedFtpServer server;
    const QString why = server.Start({"--reply", kLogin, "--reply", kPass, "--reply", kType, "--active-intruder"});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    QTemporaryDir dir;
    TFtpClient client(LoopbackSettings(server.Port(), false));
    client.Connect();
    client.Download("/in/base.zip", dir.filePath("base.zip"));
    EXPECT_EQ(ReadFile(dir.filePath("base.zip")), "genuine data");
}

} // namespace
