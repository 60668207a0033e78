/*
 * Runs whole receive and send jobs over FTP against a live loopback server whose root is the
 * sandbox folder "ftp", so a test can place or inspect the server's files through the local disk.
 * Each test sets up infobases with the simulator, points an exchange at the server with UseFtp,
 * saves it and runs a job by the id that Save returned. Outcomes are read from the recorded lines,
 * the simulator's data, the stamps and the files left behind. UseFtp copies the port that SetUp
 * found, so it works only after the server has started.
 */
#include "FtpServers.h"
#include "RecSendFixture.h"
#include "ZipToolCheck.h"

#include "core/engine/jobs/RunLists.h"

#include <QDir>
#include <QFileInfo>

using namespace testsupport;

namespace {

// The jobs with their FTP transport against pyftpdlib serving the folder "ftp".
class FtpJobs : public RecSendTest {
protected:
    void SetUp() override
    {
        RecSendTest::SetUp();
        REQUIRE_PYFTPDLIB();
        // This folder becomes the server's root: "/CB-0A.zip" on the server is ftp/CB-0A.zip on
        // disk.
        ASSERT_TRUE(QDir().mkpath(Path("ftp")));
        const QString why = server_.Start(Path("ftp"));
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        port_ = quint16(server_.Port());
    }

    void UseFtp(ExchangeSettings& e) const
    {
        e.RecMailFTP = kTransportFtp;
        e.SendMailFTP = kTransportFtp;
        for (QString* host : {&e.RecFTPHost, &e.SendFTPHost})
            *host = "127.0.0.1";
        e.RecFTPPort = e.SendFTPPort = QString::number(port_);
        e.RecFtpLogin = e.SendFTPLogin = "user";
        e.RecFTPPsw = e.SendFTPPsw = "secret";
        e.RecFTPPassMode = e.SendFTPPassMode = "p";
        e.RecFTPProxyType = e.SendFTPProxyType = 0;
    }

    TPyFtpServer server_;
    quint16 port_ = 0;
};

} // namespace

TEST_F(FtpJobs, OneCodeBothWays)
{
    InitInfobase("cb", {"--code=CB", "--peer=0A", "--write=" + Path("ftp/CB-0A.zip"), "--read=" + Path("ftp/0A-CB.zip"),
                        QStringLiteral("--record=товар=Стол")});
    InitInfobase("0a", {"--code=0A", "--peer=CB", "--read=" + Path("0a/in/CB-0A.zip"),
                        "--write=" + Path("0a/out/0A-CB.zip"), "--record=заказ=42"});
    // CB writes its archive straight into the server's folder, so the download below has something
    // to fetch.
    PeerSends("cb", "0A");
    ASSERT_TRUE(QDir().mkpath(Path("0a/in")));
    ExchangeSettings e = NewExchange("0a", "CB");
    UseFtp(e);
    e.RecFTPFile = "/CB-0A.zip";
    e.RecDir = Path("0a/in");
    e.RecCheckOldFile = "y";
    e.SendFile = Path("0a/out/0A-CB.zip");
    e.SendFTPFile = "/0A-CB.zip";
    const int id = Save(e);

    Receive(id);
    EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
    EXPECT_TRUE(Store("0a").contains(QStringLiteral("товар=Стол")));
    EXPECT_GT(Stamp(id, "LastRecDate").Days(), 0.0) << "the age test read the downloaded archive";

    // Drops the receive's lines, so the error check below covers the send alone.
    host_->lines.Clear();
    Send(id);
    EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
    EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0);
    ASSERT_TRUE(QFileInfo::exists(Path("ftp/0A-CB.zip")));
    REQUIRE_TOOL("unzip");
    EXPECT_EQ(TestArchiveWithTool("unzip", Path("ftp/0A-CB.zip"), ZipPassword), 0);
}

TEST_F(FtpJobs, SeveralCodesRecordWhatWasDownloaded)
{
    InitInfobase("cb", {"--code=CB", "--peer=0A,0B"});
    InitInfobase("0b", {"--code=0B", "--peer=CB", "--write=" + Path("ftp/in/0B1.zip"), "--read=" + Path("0b/in.zip"),
                        "--record=from0B=1"});
    // Only 0B sends: of the two codes in the exchange, 0A has no archive on the server and must
    // get no status item.
    PeerSends("0b", "CB");
    ExchangeSettings e = NewExchange("cb", "0A,0B");
    UseFtp(e);
    // With several codes this is a folder, and the archive in it is named by the code and "1",
    // here 0B1.zip.
    e.RecFTPFile = "/in/";
    const int id = Save(e);
    Receive(id);
    EXPECT_FALSE(host_->lists.HasStatusItem(id, "0A"));
    EXPECT_TRUE(host_->lists.HasStatusItem(id, "0B")) << Texts().join('\n').toStdString();
    EXPECT_TRUE(Store("cb").contains("from0B=1"));
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
}

// The server refuses one code's upload: the other code's archive is there,
// and the job fails naming the code left without, so that it is tried again.
TEST_F(FtpJobs, SeveralCodesSendFailsForTheCodeNotUploaded)
{
    InitInfobase("cb", {"--code=CB", "--peer=0A,0B"});
    // A folder already holds the name 0B0.zip, so the upload for 0B cannot be stored, while
    // 0A0.zip beside it is free.
    ASSERT_TRUE(QDir().mkpath(Path("ftp/out/0B0.zip")));
    ExchangeSettings e = NewExchange("cb", "0A,0B");
    UseFtp(e);
    e.SendFTPFile = "/out/";
    const int id = Save(e);
    Send(id);
    EXPECT_TRUE(QFileInfo(Path("ftp/out/0A0.zip")).isFile()) << Texts().join('\n').toStdString();
    EXPECT_TRUE(ErrorTexts().contains("Ошибка! Невозможно загрузить файл на FTP."));
    EXPECT_EQ(ErrorTexts().last(), "Ошибка! Не доставлены данные для ИБ \"0B\".") << Texts().join('\n').toStdString();
    EXPECT_EQ(Stamp(id, "LastDoWrite").Days(), 0.0);
}
