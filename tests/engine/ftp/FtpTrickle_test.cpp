#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"
#include "platform/Quitting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <future>
#include <thread>

using namespace testsupport;

namespace {

// pyftpdlib sending and taking 200 bytes a second.
class FtpTrickleTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        REQUIRE_PYFTPDLIB();
        ASSERT_TRUE(QDir().mkpath(Path("server/in")));
        TPyFtpServer::Options trickling;
        trickling.rate = 200;
        const QString why = server_.Start(Path("server"), trickling);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
    void TearDown() override
    {
        ResetStartedProgramsStop();
        SandboxTest::TearDown();
    }
    // The read time-out is far away: the trickle never stops for it.
    TFtpSettings Settings(const TTransferFloor& floor) const
    {
        TFtpSettings settings = LoopbackSettings(server_.Port(), true);
        settings.readTimeoutMs = 30000;
        settings.floor = floor;
        return settings;
    }

    TPyFtpServer server_;
};

// Under the floor (1 KiB/s over a second here) a download or an upload fails,
// naming the rate it reached, and the old local file stays.
TEST_F(FtpTrickleTest, TransferBelowTheFloorFailsNamingItsRate)
{
    WriteFile(Path("server/in/base.zip"), BinaryPayload(64 << 10));
    WriteFile(Path("upload.zip"), BinaryPayload(8 << 20));
    WriteFile(Path("base.zip"), "previous archive");
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TFtpClient client(Settings({1024, 1000}));
        client.Connect();
        QElapsedTimer timer;
        timer.start();
        try {
            if (upload)
                client.Upload(Path("upload.zip"), "/in/up.zip");
            else
                client.Download("/in/base.zip", Path("base.zip"));
            ADD_FAILURE() << "the trickle was accepted";
        } catch (const TFtpError& e) {
            EXPECT_TRUE(e.Message().contains("Передача идёт слишком медленно")) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains("наименьшей допустимой скорости 1024 байт/с"))
                << e.Message().toStdString();
        }
        EXPECT_LT(timer.elapsed(), 15000);
        EXPECT_EQ(ReadFile(Path("base.zip")), "previous archive");
        client.Disconnect();
    }
}

// A stop of the program breaks a transfer off at once, however steadily
// the server still sends or takes: a download, and an upload that waits for
// room in the socket.
TEST_F(FtpTrickleTest, StopOfTheProgramCutsATransferAtOnce)
{
    WriteFile(Path("server/in/base.zip"), BinaryPayload(64 << 10));
    WriteFile(Path("upload.zip"), BinaryPayload(16 << 20));
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TFtpClient client(Settings({0, 1000}));
        client.Connect();
        std::promise<QString> ended;
        std::thread transferring([&] {
            try {
                if (upload)
                    client.Upload(Path("upload.zip"), "/in/up.zip");
                else
                    client.Download("/in/base.zip", Path("base.zip"));
                ended.set_value("finished");
            } catch (const TFtpError& e) {
                ended.set_value(e.Message());
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QElapsedTimer timer;
        timer.start();
        StopNetworkTransfers();
        std::future<QString> message = ended.get_future();
        const bool cut = message.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        ResetStartedProgramsStop();
        transferring.join();
        ASSERT_TRUE(cut);
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_EQ(message.get(), "Передача прервана: программа завершает работу");
        EXPECT_FALSE(QFile::exists(Path("base.zip")));
        EXPECT_LT(QFileInfo(Path("server/in/up.zip")).size(), 16 << 20);
        client.Disconnect();
    }
}

} // namespace
