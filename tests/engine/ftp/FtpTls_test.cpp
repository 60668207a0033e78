#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "RecordingJob.h"
#include "TestCertificates.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"
#include "core/engine/ftp/FtpTransport.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"

#include <QDir>

using namespace testsupport;

namespace {

// vsftpd demanding explicit TLS for the login and the data, that each data
// connection resume the control connection's TLS session, and that both ends
// of each data connection close it with their TLS closing alerts.
class FtpTlsTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs_));
        QDir().mkpath(Path("root/in"));
        // Each hex digit 7 is read, write and execute (4 + 2 + 1), here for owner, user, group and
        // other alike, so uploads into the folder are not stopped by its mode.
        QFile::setPermissions(Path("root/in"), QFileDevice::Permissions(0x7777));
    }
    QString StartVsftpd(const QString& cert, const QString& key)
    {
        return vsftpd_.Start(Path("root"), Path("work"), {cert, key});
    }
    TFtpSettings Settings(bool passive) const
    {
        TFtpSettings s = LoopbackSettings(vsftpd_.Port(), passive, "anonymous", "quorvandel@localhost");
        // Replaces the one second of LoopbackSettings with five, leaving more time for the TLS
        // handshakes and the large transfers.
        s.readTimeoutMs = 5000;
        s.tls = true;
        s.caFile = certs_.CaFile;
        return s;
    }

    TTestCertificates certs_;
    TVsftpdServer vsftpd_;
};

TEST_F(FtpTlsTest, EveryOperationWorksOverTlsInBothModes)
{
    REQUIRE_TOOL("/usr/sbin/vsftpd");
    const QString why = StartVsftpd(certs_.ServerCert, certs_.ServerKey);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QByteArray payload = BinaryPayload(5 << 20);
    WriteFile(Path("local/out.zip"), payload);
    // By address, and by name: then the name also goes to the server, and
    // the data connections' sessions must still resume under it.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(std::string(host) + (passive ? ", passive" : ", active"));
            TFtpSettings settings = Settings(passive);
            settings.host = host;
            TFtpClient client(settings);
            client.Connect();
            ASSERT_TRUE(client.Connected());
            client.Upload(Path("local/out.zip"), "in/AB0.zip");
            EXPECT_EQ(ReadFile(Path("root/in/AB0.zip")), payload);
            EXPECT_TRUE(client.FindFile("in/AB0.zip").exists);
            EXPECT_FALSE(client.FindFile("in/CD0.zip").exists);
            EXPECT_EQ(client.List("in/AB0.zip").size(), 1);
            client.Download("in/AB0.zip", Path("local/in.zip"));
            EXPECT_EQ(ReadFile(Path("local/in.zip")), payload);
            client.Delete("in/AB0.zip");
            client.Disconnect();
        }
    }
}

// ProFTPD's mod_tls demanding TLS for the login and the data, with the data
// connections resuming the control connection's session, offering TLS 1.2
// only, TLS 1.3 only (its session tickets come after the handshake) or
// both: a larger file each way in both modes, every byte kept.
TEST_F(FtpTlsTest, ProFtpdOverTlsKeepsEveryByteInBothModes)
{
    REQUIRE_UNPACKED_SERVER("proftpd-core", "proftpd");
    const QByteArray payload = BinaryPayload(8 << 20);
    WriteFile(Path("local/out.zip"), payload);
    for (const char* protocols : {"TLSv1.2 TLSv1.3", "TLSv1.2", "TLSv1.3"}) {
        SCOPED_TRACE(protocols);
        TProFtpdServer proftpd;
        const QString why = proftpd.Start(Path("root"), Path("work"), {certs_.ServerCert, certs_.ServerKey, protocols});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(passive ? "passive" : "active");
            TFtpSettings settings = LoopbackSettings(proftpd.Port(), passive);
            settings.readTimeoutMs = 5000;
            settings.tls = true;
            settings.caFile = certs_.CaFile;
            TFtpClient client(settings);
            client.Connect();
            ASSERT_TRUE(client.Connected());
            client.Upload(Path("local/out.zip"), "in/AB0.zip");
            EXPECT_EQ(ReadFile(Path("root/in/AB0.zip")), payload);
            EXPECT_EQ(client.List("in/AB0.zip").size(), 1);
            client.Download("in/AB0.zip", Path("local/in.zip"));
            EXPECT_EQ(ReadFile(Path("local/in.zip")), payload);
            client.Delete("in/AB0.zip");
            client.Disconnect();
        }
    }
}

// A certificate that names another host, or one the client does not trust,
// ends the connection before the login.
TEST_F(FtpTlsTest, CertificateThatFailsTheCheckEndsTheConnection)
{
    REQUIRE_TOOL("/usr/sbin/vsftpd");
    const QString why = StartVsftpd(certs_.OtherHostCert, certs_.OtherHostKey);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    // The server shows the other host's certificate both times. With the CA file set the host name
    // is what fails; with it cleared the issuer is unknown as well.
    for (const bool trusted : {true, false}) {
        TFtpSettings settings = Settings(true);
        if (!trusted)
            settings.caFile.clear();
        TFtpClient client(settings);
        try {
            client.Connect();
            ADD_FAILURE() << "connected";
        } catch (const TFtpError& e) {
            EXPECT_TRUE(e.Message().contains("TLS")) << e.Message().toStdString();
        }
        EXPECT_FALSE(client.Connected());
    }
}

// A server that does not take AUTH TLS is left without the login: the
// password never travels in the clear when TLS was asked for.
class FtpTlsRefusedTest : public SandboxTest {};

TEST_F(FtpTlsRefusedTest, ServerWithoutTlsNeverSeesTheLogin)
{
    REQUIRE_PYFTPDLIB();
    QDir().mkpath(Path("server"));
    TPyFtpServer server;
    QString why = server.Start(Path("server"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    TRecordingFtpProxy relay;
    // The proxy user and password are empty because the relay flag is on: the client talks to this
    // port as if it were the server, and the log keeps its commands.
    why = relay.Start(server.Port(), Path("relay.log"), {}, {}, true);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    TFtpSettings settings = LoopbackSettings(relay.Port(), true);
    settings.tls = true;
    TFtpClient client(settings);
    EXPECT_THROW(client.Connect(), TFtpError);
    EXPECT_FALSE(client.Connected());
    // Comparing the whole list, not just looking for AUTH TLS, is what proves that neither USER
    // nor PASS followed the refusal.
    EXPECT_EQ(relay.Commands(), QStringList{"AUTH TLS"});
}

// The send columns' TLS flag and the program's CAFile reach the client.
TEST_F(FtpTlsTest, SendWithTheTlsFlagUploadsOverTls)
{
    REQUIRE_TOOL("/usr/sbin/vsftpd");
    const QString why = StartVsftpd(certs_.ServerCert, certs_.ServerKey);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    WriteFile(Path("local/out.zip"), "outgoing");
    ExchangeSettings e;
    e.Name = "Склад";
    e.SendFile = Path("local/out.zip");
    e.SendFTPHost = "127.0.0.1";
    e.SendFTPPort = QString::number(vsftpd_.Port());
    e.SendFTPLogin = "anonymous";
    e.SendFTPPsw = "quorvandel@localhost";
    e.SendFTPPassMode = "p";
    e.SendFTPFile = "in/AB0.zip";
    e.SendFTPTLS = "y";
    TRecordingJob job(false);
    job.settings.SetCAFile(certs_.CaFile);
    EXPECT_FALSE(FtpSend(job, e, {}, {}, {3000, 5000}).EndsJob) << job.Dump();
    EXPECT_EQ(ReadFile(Path("root/in/AB0.zip")), "outgoing");

    e.SendFTPTLS = "n";
    TRecordingJob plain(false);
    plain.settings.SetCAFile(certs_.CaFile);
    EXPECT_TRUE(FtpSend(plain, e, {}, {}, {3000, 5000}).EndsJob);
    EXPECT_TRUE(plain.HasError("Ошибка! Проблемы при работе с FTP.")) << plain.Dump();
}

// The archive task's TLS flag secures the upload of a dump.
TEST_F(FtpTlsTest, ArchiveUploadWithTheTlsFlagStoresTheDump)
{
    REQUIRE_TOOL("/usr/sbin/vsftpd");
    const QString why = StartVsftpd(certs_.ServerCert, certs_.ServerKey);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QByteArray dump = BinaryPayload(1 << 20);
    WriteFile(Path("local/2024-03-05_14-07-09_05.zip"), dump);
    ArchiveTask task;
    task.Name = "Ночной архив";
    task.FTPHost = "127.0.0.1";
    task.FTPPort = vsftpd_.Port();
    task.FTPLogin = "anonymous";
    task.FTPPsw = "quorvandel@localhost";
    task.FTPMode = "a";
    // The value ends in a slash and the dump's own name is added to it, giving
    // in/2024-03-05_14-07-09_05.zip under the server's root.
    task.FTPFile = "in/";
    task.FTPTLS = "y";
    TRecordingJob job(false);
    job.settings.SetCAFile(certs_.CaFile);
    // The result reads the other way round from FtpSend: true means that the dump was stored.
    EXPECT_TRUE(FtpArchiveUpload(job, task, Path("local/2024-03-05_14-07-09_05.zip"), {3000, 5000})) << job.Dump();
    EXPECT_EQ(ReadFile(Path("root/in/2024-03-05_14-07-09_05.zip")), dump);
    EXPECT_TRUE(job.ErrorTexts().isEmpty()) << job.Dump();
}

} // namespace
