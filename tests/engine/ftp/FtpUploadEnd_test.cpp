#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "TestCertificates.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"

#include <QDir>

using namespace testsupport;

namespace {

// The end of an upload's data connection, against a server that decides when
// its TLS records leave and whether it closes at all.
class FtpUploadEndTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs_));
        QDir().mkpath(Path("root"));
    }
    // Empty when the server started, else why not.
    QString Start(TUploadEndFtpServer& server, TUploadEndFtpServer::Options options, bool tls)
    {
        if (tls) {
            options.certFile = certs_.ServerCert;
            options.keyFile = certs_.ServerKey;
        }
        return server.Start(Path("root"), options);
    }
    TFtpSettings Settings(const TUploadEndFtpServer& server, bool passive, bool tls) const
    {
        TFtpSettings s = LoopbackSettings(server.Port(), passive);
        s.tls = tls;
        s.caFile = certs_.CaFile;
        return s;
    }

    TTestCertificates certs_;
};

// The server's session tickets come only after the client has handed the
// whole file to its kernel, while most of it still waits for the server to
// read. Closing then would make the tickets' arrival reset the connection and
// throw away the file's end (vsftpd: "426 Failure reading network stream").
TEST_F(FtpUploadEndTest, SessionTicketsSentLateCostNoPartOfTheFile)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TUploadEndFtpServer server;
    TUploadEndFtpServer::Options options;
    options.ticketDelayMs = 300;
    options.receiveBuffer = 64 << 10;
    const QString why = Start(server, options, true);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QByteArray payload = BinaryPayload(1 << 20);
    WriteFile(Path("local/out.zip"), payload);
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        QFile::remove(Path("root/AB0.zip"));
        TFtpClient client(Settings(server, passive, true));
        client.Connect();
        try {
            client.Upload(Path("local/out.zip"), "AB0.zip");
        } catch (const TFtpError& e) {
            ADD_FAILURE() << e.Message().toStdString();
        }
        EXPECT_EQ(ReadFile(Path("root/AB0.zip")).size(), payload.size());
        EXPECT_EQ(ReadFile(Path("root/AB0.zip")), payload);
        client.Disconnect();
    }
}

// A server that keeps the data connection open after the upload holds the
// job for one read time-out at most; then its reply decides: "226" means it
// has the file, no reply is a failed upload.
TEST_F(FtpUploadEndTest, ServerThatNeverClosesTheDataConnectionIsLeftAndItsReplyDecides)
{
    REQUIRE_TOOL("/usr/bin/python3");
    const QByteArray payload = BinaryPayload(300 << 10);
    WriteFile(Path("local/out.zip"), payload);
    struct Case {
        bool tls;
        bool replies;
    };
    for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
        SCOPED_TRACE(std::string(c.tls ? "TLS" : "plain") + (c.replies ? ", 226" : ", no reply"));
        TUploadEndFtpServer::Options options;
        options.neverClose = true;
        options.noFinalReply = !c.replies;
        TUploadEndFtpServer server;
        const QString why = Start(server, options, c.tls);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        TFtpClient client(Settings(server, true, c.tls));
        client.Connect();
        if (c.replies) {
            EXPECT_NO_THROW(client.Upload(Path("local/out.zip"), "AB0.zip"));
            EXPECT_TRUE(client.Connected());
        } else {
            EXPECT_THROW(client.Upload(Path("local/out.zip"), "AB0.zip"), TFtpError);
        }
        EXPECT_EQ(ReadFile(Path("root/AB0.zip")), payload);
    }
}

} // namespace
