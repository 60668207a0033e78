#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpClient.h"

#include <QDir>

using namespace testsupport;

namespace {

// The client against a second, independent server: vsftpd, anonymous with
// upload. Started as the launching user it does not chroot, so remote paths
// are relative to its anonymous root.
class FtpVsftpdTest : public SandboxTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        QDir().mkpath(Path("root/in"));
        QFile::setPermissions(Path("root/in"), QFileDevice::Permissions(0x7777));
    }
    TFtpSettings Settings() const
    {
        TFtpSettings s = LoopbackSettings(server_.Port(), GetParam(), "anonymous", "quorvandel@localhost");
        s.readTimeoutMs = 5000;
        return s;
    }
    TVsftpdServer server_;
};

#define START_VSFTPD()                                                    \
    do {                                                                  \
        REQUIRE_TOOL("/usr/sbin/vsftpd");                                 \
        const QString why = server_.Start(Path("root"), Path("work"));    \
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();                  \
    } while (0)

TEST_P(FtpVsftpdTest, UploadAndDownloadKeepBytesUnchanged)
{
    START_VSFTPD();
    const QByteArray payload = BinaryPayload(1 << 20);
    WriteFile(Path("local/out.zip"), payload);
    WriteFile(Path("local/in.zip"), "older archive");

    TFtpClient client(Settings());
    client.Connect();
    ASSERT_TRUE(client.Connected());
    client.Upload(Path("local/out.zip"), "in/AB0.zip");
    EXPECT_EQ(ReadFile(Path("root/in/AB0.zip")), payload);
    client.Download("in/AB0.zip", Path("local/in.zip"));
    EXPECT_EQ(ReadFile(Path("local/in.zip")), payload);
    client.Delete("in/AB0.zip");
    EXPECT_FALSE(QFile::exists(Path("root/in/AB0.zip")));
    client.Disconnect();
}

// vsftpd answers the listing of a missing file with an empty listing, where
// pyftpdlib refuses it: the transport tells the two apart.
TEST_P(FtpVsftpdTest, MissingFileGivesAnEmptyListing)
{
    START_VSFTPD();
    WriteFile(Path("root/in/there.zip"), "x");
    TFtpClient client(Settings());
    client.Connect();
    EXPECT_TRUE(client.List("in/missing.zip").isEmpty());
    EXPECT_EQ(client.List("in/there.zip").size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpVsftpdTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

} // namespace
