/*
 * Drives the FTP client against a real pyftpdlib server in the sandbox and compares the files on
 * both sides after each transfer. The main fixture runs its tests twice, in passive and in active
 * mode; START_SERVER must come before Settings, which needs the server's port. Refusals and broken
 * transfers are checked by the TFtpError they raise, by what is left on disk and by whether the
 * session still works. Two further fixtures look at the data connection: which commands open it,
 * seen through a recording relay, and which host it goes to.
 */
#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"

#include <QDir>
#include <QRegularExpression>

#include <sys/stat.h>

using namespace testsupport;

namespace {

// Hidden and system entries are included so that a leftover temporary file shows up whatever its
// name.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The client against pyftpdlib, once in passive and once in active mode.
class FtpClientTest : public SandboxTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        QDir().mkpath(Path("server/in"));
        QDir().mkpath(Path("local"));
    }
    QString StartServer(const TPyFtpServer::Options& options = {})
    {
        return server_.Start(Path("server"), options);
    }
    // The test parameter is the passive flag: true for passive mode, false for active.
    TFtpSettings Settings() const { return LoopbackSettings(server_.Port(), GetParam()); }

    TPyFtpServer server_;
};

// This is a macro and not a function because ASSERT_TRUE returns only from the function it stands
// in; here that ends the test itself. The do-while makes it a single statement.
#define START_SERVER(...)                                          \
    do {                                                           \
        REQUIRE_PYFTPDLIB();                          \
        const QString why = StartServer(__VA_ARGS__);              \
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();           \
    } while (0)

TEST_P(FtpClientTest, UploadListDownloadDeleteKeepBytesUnchanged)
{
    START_SERVER();
    // 700 * 1024 + 13 is 716813 bytes, not a multiple of 1024, so the last block of a transfer is
    // a short one.
    const QByteArray payload = BinaryPayload(700 * 1024 + 13);
    WriteFile(Path("local/out.zip"), payload);

    TFtpClient client(Settings());
    client.Connect();
    ASSERT_TRUE(client.Connected());
    client.Upload(Path("local/out.zip"), "/in/base.zip");
    EXPECT_EQ(ReadFile(Path("server/in/base.zip")), payload);

    const QStringList listing = client.List("/in/base.zip");
    ASSERT_EQ(listing.size(), 1);
    EXPECT_TRUE(listing[0].endsWith("base.zip"));

    client.Download("/in/base.zip", Path("local/back.zip"));
    EXPECT_EQ(ReadFile(Path("local/back.zip")), payload);

    client.Delete("/in/base.zip");
    EXPECT_FALSE(QFile::exists(Path("server/in/base.zip")));
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
}

TEST_P(FtpClientTest, UploadReplacesTheRemoteFileAndDownloadReplacesTheLocalOne)
{
    START_SERVER();
    // In both directions the new content is shorter than the old: 200000 bytes over 300000, then 3
    // over 200000. Writing over the old file without cutting it would leave a tail behind.
    WriteFile(Path("server/in/base.zip"), QByteArray(200000, 'o'));
    WriteFile(Path("local/small.zip"), "new");
    WriteFile(Path("local/base.zip"), QByteArray(300000, 'x'));

    TFtpClient client(Settings());
    client.Connect();
    client.Download("/in/base.zip", Path("local/base.zip"));
    EXPECT_EQ(ReadFile(Path("local/base.zip")), QByteArray(200000, 'o'));
    client.Upload(Path("local/small.zip"), "/in/base.zip");
    EXPECT_EQ(ReadFile(Path("server/in/base.zip")), "new");
    EXPECT_EQ(FilesIn(Path("local")), QStringList({"base.zip", "small.zip"}));
}

TEST_P(FtpClientTest, RefusedCommandsCarryTheServersReplyAndLeaveTheSessionUsable)
{
    START_SERVER();
    WriteFile(Path("server/in/a.zip"), "a");
    TFtpClient client(Settings());
    client.Connect();

    // Runs one step that the server must refuse. The reply code has to be available as a number
    // and also open the message, so 550 means a text beginning with "550". A step that does not
    // throw is recorded as a failure, but the test goes on.
    const auto expectRefusal = [](const std::function<void()>& step, int code) {
        try {
            step();
            ADD_FAILURE() << "no refusal";
        } catch (const TFtpError& e) {
            EXPECT_EQ(e.ReplyCode(), code);
            EXPECT_TRUE(e.Message().startsWith(QString::number(code))) << e.Message().toStdString();
        }
    };
    expectRefusal([&] { client.List("/in/missing.zip"); }, 550);
    expectRefusal([&] { client.Download("/in/missing.zip", Path("local/missing.zip")); }, 550);
    expectRefusal([&] { client.Delete("/in/missing.zip"); }, 550);
    EXPECT_FALSE(QFile::exists(Path("local/missing.zip")));
    // Checking the whole folder also catches a partial file under another name, which the check
    // for missing.zip would not see.
    EXPECT_TRUE(FilesIn(Path("local")).isEmpty());

    // A successful listing after three refusals shows that replies and commands are still in step.
    EXPECT_EQ(client.List("/in/a.zip").size(), 1);
}

TEST_P(FtpClientTest, WrongPasswordIsRefusedWithTheServersReply)
{
    START_SERVER();
    TFtpSettings settings = Settings();
    settings.password = "wrong";
    TFtpClient client(settings);
    try {
        client.Connect();
        FAIL() << "logged in with a wrong password";
    } catch (const TFtpError& e) {
        EXPECT_EQ(e.ReplyCode(), 530);
        // The password used must not appear in the error text.
        EXPECT_FALSE(e.Message().contains("wrong"));
    }
    EXPECT_FALSE(client.Connected());
}

TEST_P(FtpClientTest, BrokenDownloadLeavesTheGoodLocalFileAndNoPartialFile)
{
    TPyFtpServer::Options breaking;
    // The server breaks off after 300000 bytes while base.zip has 1048576, so the failure comes in
    // the middle of the data. small.zip stays below the limit and can pass later.
    breaking.breakAfter = 300000;
    START_SERVER(breaking);
    WriteFile(Path("server/in/base.zip"), BinaryPayload(1 << 20));
    WriteFile(Path("server/in/small.zip"), "small");
    WriteFile(Path("local/base.zip"), "good old archive");

    TFtpClient client(Settings());
    client.Connect();
    EXPECT_THROW(client.Download("/in/base.zip", Path("local/base.zip")), TFtpError);
    // The old archive must be untouched, so the incoming data may not be written over it before
    // the transfer is complete.
    EXPECT_EQ(ReadFile(Path("local/base.zip")), "good old archive");
    EXPECT_EQ(FilesIn(Path("local")), QStringList{"base.zip"});

    // The session survives the broken transfer.
    client.Download("/in/small.zip", Path("local/small.zip"));
    EXPECT_EQ(ReadFile(Path("local/small.zip")), "small");
}

TEST_P(FtpClientTest, LocalFolderThatCannotBeWrittenFailsBeforeTheTransfer)
{
    START_SERVER();
    WriteFile(Path("server/in/base.zip"), "data");
    WriteFile(Path("local/notafolder"), "x");
    TFtpClient client(Settings());
    client.Connect();
    // The first target's folder does not exist; the second has a regular file where the folder
    // should be. The message must name the target in both cases.
    for (const QString& target : {Path("local/missing/base.zip"), Path("local/notafolder/base.zip")}) {
        try {
            client.Download("/in/base.zip", target);
            ADD_FAILURE() << "wrote into " << target.toStdString();
        } catch (const TFtpError& e) {
            EXPECT_TRUE(e.Message().contains(target)) << e.Message().toStdString();
        }
    }
    // The control session must remain usable after the local failure.
    EXPECT_EQ(client.List("/in/base.zip").size(), 1);
}

// A missing file, or a FIFO in the archive's place (which would block a plain
// open until a writer came), fails at once with the reason and sends nothing.
TEST_P(FtpClientTest, UploadOfAMissingOrNonRegularLocalFileFailsAndSendsNothing)
{
    START_SERVER();
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("local/fifo.zip")).constData(), 0644), 0);
    // Each reason is compared as the beginning of the message, so further detail may follow it.
    const struct {
        const char* name;
        QString reason;
    } cases[] = {
        {"none.zip", "Файл для отправки не открыт: не удалось открыть файл \"" + Path("local/none.zip") + "\""},
        {"fifo.zip", "Файл для отправки не открыт: \"" + Path("local/fifo.zip") + "\" не является обычным файлом"},
    };
    TFtpClient client(Settings());
    client.Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        try {
            client.Upload(Path("local/" + name), "/in/" + name);
            ADD_FAILURE() << "uploaded";
        } catch (const TFtpError& e) {
            EXPECT_TRUE(e.Message().startsWith(c.reason)) << e.Message().toStdString();
        }
        EXPECT_FALSE(QFile::exists(Path("server/in/" + name)));
        // The local file is at fault, so the session stays open and the second case can use the
        // same client.
        EXPECT_TRUE(client.Connected());
    }
}

// sendfile refuses files such as those under /proc; they go through a buffer.
TEST_P(FtpClientTest, UploadOfAFileTheSystemCannotSendDirectlyStillArrives)
{
    START_SERVER();
    TFtpClient client(Settings());
    client.Connect();
    // Files under /proc report a size of 0 although they have content, so an upload that trusted
    // the size would send nothing.
    client.Upload("/proc/version", "/in/version.txt");
    const QByteArray expected = ReadFile("/proc/version");
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(ReadFile(Path("server/in/version.txt")), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpClientTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// The commands that open the data connection, as a relay in front of the
// server records them: PORT with the control connection's local address in
// active mode; in passive mode EPSV when FEAT lists it, else PASV.
class FtpDataCommandsTest : public SandboxTest {};

TEST_F(FtpDataCommandsTest, FollowTheModeAndTheServersFeatures)
{
    REQUIRE_PYFTPDLIB();
    // Each pattern describes the whole session after login, with '|' between commands. The last
    // two numbers of PORT are the port's high and low byte: 200,10 means 200 * 256 + 10 = 51210.
    struct {
        bool passive;
        bool serverHasEpsv;
        QString pattern;
    } const cases[] = {
        {false, true, "^TYPE I\\|PORT 127,0,0,1,\\d+,\\d+\\|RETR /in/a.zip\\|QUIT$"},
        {true, true, "^TYPE I\\|FEAT\\|EPSV\\|RETR /in/a.zip\\|EPSV\\|RETR /in/a.zip\\|QUIT$"},
        {true, false, "^TYPE I\\|FEAT\\|PASV\\|RETR /in/a.zip\\|PASV\\|RETR /in/a.zip\\|QUIT$"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        // Every case has its own server folder, log and local names, so nothing from an earlier
        // case can satisfy a later one.
        const QString root = Path(QString("server%1").arg(n));
        QDir().mkpath(root + "/in");
        WriteFile(root + "/in/a.zip", "a");
        TPyFtpServer server;
        TPyFtpServer::Options options;
        options.noEpsv = !c.serverHasEpsv;
        QString why = server.Start(root, options);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        TRecordingFtpProxy relay;
        why = relay.Start(server.Port(), Path(QString("relay%1.log").arg(n)), {}, {}, true);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();

        TFtpClient client(LoopbackSettings(relay.Port(), c.passive));
        client.Connect();
        client.Download("/in/a.zip", Path(QString("a%1.zip").arg(n)));
        // The second passive download shows that FEAT is asked once per session, while EPSV or
        // PASV is sent anew for each transfer.
        if (c.passive)
            client.Download("/in/a.zip", Path(QString("b%1.zip").arg(n)));
        // The relay's log is read up to QUIT, so the client has to disconnect first.
        client.Disconnect();
        // mid(2) drops the first two commands, those of the login, so the patterns can begin at
        // TYPE.
        const QString afterLogin = CommandsThroughQuit(relay).mid(2).join('|');
        EXPECT_TRUE(QRegularExpression(c.pattern).match(afterLogin).hasMatch()) << afterLogin.toStdString();
        ++n;
    }
}

class FtpPassiveAddressTest : public SandboxTest {};

// A PASV reply may name any host; the data connection still goes only to the
// server the control connection talks to.
TEST_F(FtpPassiveAddressTest, PasvReplyNamingAnotherHostIsNotFollowed)
{
    REQUIRE_PYFTPDLIB();
    QDir().mkpath(Path("server/in"));
    WriteFile(Path("server/in/base.zip"), "payload");
    TPyFtpServer server;
    TPyFtpServer::Options options;
    options.masquerade = "192.0.2.7";
    // An EPSV reply carries only a port and no host, so it has to be off for the false address to
    // be sent at all.
    options.noEpsv = true;
    const QString why = server.Start(Path("server"), options);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    TFtpSettings settings = LoopbackSettings(server.Port(), true);
    // A client that did follow the false address would give up after a second instead of holding
    // up the test.
    settings.connectTimeoutMs = 1000;
    TFtpClient client(settings);
    client.Connect();
    client.Download("/in/base.zip", Path("base.zip"));
    EXPECT_EQ(ReadFile(Path("base.zip")), "payload");
}

} // namespace
