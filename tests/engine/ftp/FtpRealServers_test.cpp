#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "RecordingJob.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"
#include "core/engine/ftp/FtpTransport.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/OptionList.h"

#include <QDir>

using namespace testsupport;

namespace {

using TJobLine = TRecordingJob::TLine;

const QString kAbsent = "Файл \"%1\" отсутствует на FTP-сервере. Проверим, есть ли файл на диске...";
// A name as Windows peers give it: Cyrillic, with a space.
const QString kSpacedName = "Обмен 0A0.zip";

// The servers users meet besides the test set's pyftpdlib and vsftpd, each
// with the user "user" and the password "secret", remote paths relative to
// the served folder.
enum class TServer { ProFtpd, PureFtpd };

struct TServerCase {
    const char* name;
    TServer server;
    bool passive;
};

void PrintTo(const TServerCase& c, std::ostream* os)
{
    *os << c.name;
}

class FtpRealServerTest : public SandboxTest, public ::testing::WithParamInterface<TServerCase> {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        QDir().mkpath(Path("root/in"));
        QFile::setPermissions(Path("root/in"), QFileDevice::Permissions(0x7777));
        QDir().mkpath(Path("local"));
    }
    // Empty when started; the REQUIRE macros skip or fail first.
    QString Start()
    {
        if (GetParam().server == TServer::ProFtpd)
            return proftpd_.Start(Path("root"), Path("work"));
        return pureftpd_.Start(Path("root"), Path("work"));
    }
    int Port() const { return GetParam().server == TServer::ProFtpd ? proftpd_.Port() : pureftpd_.Port(); }
    TFtpSettings Settings() const
    {
        TFtpSettings s = LoopbackSettings(Port(), GetParam().passive);
        s.readTimeoutMs = 5000;
        return s;
    }
    ExchangeSettings Exchange(const QString& codes, const QString& remote) const
    {
        ExchangeSettings e;
        e.ID = 3;
        e.Name = "Филиал";
        e.BaseCode = codes;
        e.OneSPath = Path("base");
        e.RecDir = Path("local");
        e.RecFTPHost = "127.0.0.1";
        e.RecFTPPort = QString::number(Port());
        e.RecFtpLogin = "user";
        e.RecFTPPsw = "secret";
        e.RecFTPPassMode = GetParam().passive ? "p" : "a";
        e.RecFTPFile = remote;
        return e;
    }

    TProFtpdServer proftpd_;
    TPureFtpdServer pureftpd_;
};

#define START_SERVER()                                                                            \
    do {                                                                                          \
        if (GetParam().server == TServer::ProFtpd)                                                \
            REQUIRE_UNPACKED_SERVER("proftpd-core", "proftpd");                                   \
        else                                                                                      \
            REQUIRE_UNPACKED_SERVER("pure-ftpd", "pure-ftpd");                                    \
        const QString why = Start();                                                              \
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();                                          \
    } while (0)

TEST_P(FtpRealServerTest, UploadDownloadAndDeleteKeepBytesUnchanged)
{
    START_SERVER();
    const QByteArray payload = BinaryPayload(3 << 20);
    WriteFile(Path("local/out.zip"), payload);
    TFtpClient client(Settings());
    client.Connect();
    ASSERT_TRUE(client.Connected());
    client.Upload(Path("local/out.zip"), "in/" + kSpacedName);
    EXPECT_EQ(ReadFile(Path("root/in/" + kSpacedName)), payload);
    client.Download("in/" + kSpacedName, Path("local/back.zip"));
    EXPECT_EQ(ReadFile(Path("local/back.zip")), payload);
    client.Delete("in/" + kSpacedName);
    EXPECT_FALSE(QFile::exists(Path("root/in/" + kSpacedName)));
    client.Disconnect();
}

// ProFTPD opens the listing of a missing file and refuses it only after it
// sent nothing (450); Pure-FTPd reads a listing's argument as options and a
// pattern, so a name with a space lists nothing although the file is there.
// Asked whether a file exists, every server gives the same answers.
TEST_P(FtpRealServerTest, EveryServerTellsAPresentFileFromAMissingOne)
{
    START_SERVER();
    WriteFile(Path("root/in/AB1.zip"), "ab");
    WriteFile(Path("root/in/" + kSpacedName), "spaced");
    TFtpClient client(Settings());
    client.Connect();
    EXPECT_TRUE(client.FindFile("in/AB1.zip").exists);
    EXPECT_TRUE(client.FindFile("in/" + kSpacedName).exists);
    EXPECT_FALSE(client.FindFile("in/CD1.zip").exists);
    EXPECT_FALSE(client.FindFile("nowhere/CD1.zip").exists);
    // Each tells the size too, which a download is checked against.
    EXPECT_EQ(client.FindFile("in/AB1.zip").size, 2);
    EXPECT_EQ(client.FindFile("in/" + kSpacedName).size, 6);
    // An empty listing that ends in a refusal is an empty listing.
    EXPECT_TRUE(client.List("in/CD1.zip").isEmpty());
    // The session is still sound for the next file.
    client.Download("in/AB1.zip", Path("local/AB1.zip"));
    EXPECT_EQ(ReadFile(Path("local/AB1.zip")), "ab");
}

// Several codes: the peer that has not sent yet is "absent", not an error,
// and the others still arrive; a remote name with a space is found.
TEST_P(FtpRealServerTest, ReceiveOfSeveralCodesReportsTheMissingOneAsAbsent)
{
    START_SERVER();
    QDir().mkpath(Path("base/PC"));
    WriteFile(Path("root/in/AB1.zip"), "ab");
    WriteFile(Path("root/in/EF1.zip"), "ef");
    ExchangeSettings e = Exchange("AB,CD,EF", "in/");
    TRecordingJob job;
    QStringList fetched;
    const TReceiveResult result =
        FtpReceive(job, e, SplitCodes(e.BaseCode), [&](const QString& code) { fetched << code; });
    EXPECT_FALSE(result.EndsJob);
    EXPECT_EQ(fetched, QStringList({"AB", "EF"}));
    EXPECT_TRUE(job.ErrorTexts().isEmpty()) << job.Dump();
    EXPECT_TRUE(job.Has(kAbsent.arg("in/CD1.zip"))) << job.Dump();
    EXPECT_EQ(ReadFile(Path("base/PC/EF1.zip")), "ef");

    WriteFile(Path("root/in/" + kSpacedName), "spaced");
    TRecordingJob one(false);
    const TReceiveResult single = FtpReceive(one, Exchange({}, "in/" + kSpacedName), {});
    EXPECT_FALSE(single.EndsJob) << one.Dump();
    EXPECT_EQ(ReadFile(Path("local/" + kSpacedName)), "spaced");
    EXPECT_TRUE(one.Has("Файл загружен с FTP.")) << one.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpRealServerTest,
    ::testing::Values(TServerCase{"ProFtpdPassive", TServer::ProFtpd, true},
                      TServerCase{"ProFtpdActive", TServer::ProFtpd, false},
                      TServerCase{"PureFtpdPassive", TServer::PureFtpd, true},
                      TServerCase{"PureFtpdActive", TServer::PureFtpd, false}),
    [](const auto& info) { return std::string(info.param.name); });

class FtpExistenceFallbackTest : public SandboxTest {};

// A server without MLST and SIZE is asked by its listing: lines mean the
// file is there, an empty listing that it is not; a listing refused before
// any data is a failure, as before.
TEST_F(FtpExistenceFallbackTest, ServerWithoutMlstOrSizeIsAskedByItsListing)
{
    REQUIRE_PYFTPDLIB();
    WriteFile(Path("server/in/base.zip"), "x");
    QDir().mkpath(Path("server/empty"));
    TPyFtpServer server;
    TPyFtpServer::Options options;
    options.listOnly = true;
    const QString why = server.Start(Path("server"), options);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    TFtpClient client(LoopbackSettings(server.Port(), true));
    client.Connect();
    EXPECT_TRUE(client.FindFile("/in/base.zip").exists);
    EXPECT_EQ(client.FindFile("/in/base.zip").size, 1) << "from the listing";
    EXPECT_FALSE(client.FindFile("/empty").exists);
    try {
        client.FindFile("/in/missing.zip");
        ADD_FAILURE() << "no refusal";
    } catch (const TFtpError& e) {
        EXPECT_EQ(e.ReplyCode(), 550);
    }
    EXPECT_TRUE(client.FindFile("/in/base.zip").exists);
}

class FtpRealProxyTest : public SandboxTest {};

// A real proxy reads "USER user@host:port"; without the port it goes to 21,
// where no server of this test listens.
TEST_F(FtpRealProxyTest, UserSiteReachesAServerOnAnotherPortThan21)
{
    REQUIRE_PYFTPDLIB();
    REQUIRE_TOOL("/usr/sbin/ftp-proxy");
    WriteFile(Path("server/in/base.zip"), "through ftp-proxy");
    TPyFtpServer server;
    QString why = server.Start(Path("server"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    TFtpProxyDaemon proxy;
    why = proxy.Start(Path("proxy"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        TFtpSettings settings = LoopbackSettings(server.Port(), passive);
        settings.readTimeoutMs = 5000;
        settings.proxyType = TFtpProxyType::UserSite;
        settings.proxyHost = "127.0.0.1";
        settings.proxyPort = proxy.Port();
        TFtpClient client(settings);
        client.Connect();
        ASSERT_TRUE(client.Connected());
        EXPECT_TRUE(client.FindFile("/in/base.zip").exists);
        client.Download("/in/base.zip", Path("base.zip"));
        EXPECT_EQ(ReadFile(Path("base.zip")), "through ftp-proxy");
        client.Disconnect();
    }
}

} // namespace
