/*
 * Checks which commands a client sends to log in through an FTP proxy, and that the session is
 * usable afterwards. A recording proxy stands between the client and a real server and logs each
 * command; the tests compare that log with the dialogue expected for the proxy kind. The start
 * order is fixed: the server first, because the proxy needs its port, then the proxy, because the
 * client settings need the proxy's. The last test does without a proxy and has a scripted server
 * answer the login.
 */
#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"

#include <QDir>

using namespace testsupport;

namespace {

struct TProxyCase {
    const char* name;
    TFtpProxyType type;
    QString proxyUser;
    QString proxyPassword;
    bool viaProxyHost;       // false: the proxy host is empty, the client goes to the server's address
    QStringList expected;    // the commands up to and including TYPE I
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name in
// failure messages instead of dumping its bytes.
void PrintTo(const TProxyCase& c, std::ostream* os)
{
    *os << c.name;
}

class FtpProxyLoginTest : public SandboxTest, public ::testing::WithParamInterface<TProxyCase> {};

// Each proxy kind speaks its exact dialogue; then the session works through
// the proxy: a passive download and QUIT.
TEST_P(FtpProxyLoginTest, SpeaksTheDialogueOfItsKindAndThenWorks)
{
    REQUIRE_PYFTPDLIB();
    const TProxyCase& c = GetParam();
    QDir().mkpath(Path("server/in"));
    WriteFile(Path("server/in/base.zip"), "through the proxy");
    TPyFtpServer server;
    QString why = server.Start(Path("server"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    TRecordingFtpProxy proxy;
    // The login given here is the one the client uses below, so a case with an empty proxyUser
    // runs against a proxy started without one.
    why = proxy.Start(server.Port(), Path("proxy.log"), c.proxyUser, c.proxyPassword, !c.viaProxyHost);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    // With an empty proxy host the client connects to settings.host and settings.port, so that
    // port has to be the proxy's own for the dialogue to reach the recorder.
    TFtpSettings settings = LoopbackSettings(c.viaProxyHost ? server.Port() : proxy.Port(), true);
    settings.proxyType = c.type;
    settings.proxyHost = c.viaProxyHost ? QStringLiteral("127.0.0.1") : QString();
    settings.proxyPort = proxy.Port();
    settings.proxyUser = c.proxyUser;
    settings.proxyPassword = c.proxyPassword;
    settings.readTimeoutMs = 3000;

    TFtpClient client(settings);
    client.Connect();
    ASSERT_TRUE(client.Connected());
    client.Download("/in/base.zip", Path("base.zip"));
    client.Disconnect();
    EXPECT_EQ(ReadFile(Path("base.zip")), "through the proxy");

    // The server is not on port 21, so the proxy is told its port.
    QStringList expected = c.expected;
    // Ports are known only once the servers run, so the table holds a placeholder, filled in here
    // on a copy. In SiteWithoutProxyHost settings.port is the proxy's port, and that is the number
    // SITE then names.
    expected.replaceInStrings("%port", QString::number(settings.port));
    const QStringList commands = CommandsThroughQuit(proxy);
    // Stops a dialogue that is too short here, which also keeps last() below from being called on
    // an empty list.
    ASSERT_GE(commands.size(), expected.size()) << commands.join(" | ").toStdString();
    EXPECT_EQ(commands.mid(0, expected.size()), expected) << commands.join(" | ").toStdString();
    EXPECT_EQ(commands.last(), "QUIT");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FtpProxyLoginTest,
    ::testing::Values(
        TProxyCase{"UserSite", TFtpProxyType::UserSite, "puser", "ppass", true,
                   {"USER puser", "PASS ppass", "USER user@127.0.0.1:%port", "PASS secret", "TYPE I"}},
        TProxyCase{"UserSiteWithoutProxyLogin", TFtpProxyType::UserSite, "", "", true,
                   {"USER user@127.0.0.1:%port", "PASS secret", "TYPE I"}},
        TProxyCase{"Site", TFtpProxyType::Site, "puser", "ppass", true,
                   {"USER puser", "PASS ppass", "SITE 127.0.0.1:%port", "USER user", "PASS secret", "TYPE I"}},
        TProxyCase{"SiteWithoutProxyHost", TFtpProxyType::Site, "", "", false,
                   {"SITE 127.0.0.1:%port", "USER user", "PASS secret", "TYPE I"}},
        TProxyCase{"Open", TFtpProxyType::Open, "puser", "ppass", true,
                   {"USER puser", "PASS ppass", "OPEN 127.0.0.1:%port", "USER user", "PASS secret", "TYPE I"}},
        TProxyCase{"UserPass", TFtpProxyType::UserPass, "puser", "ppass", true,
                   {"USER user@puser@127.0.0.1:%port", "PASS secret@ppass", "TYPE I"}},
        TProxyCase{"UserPassWithoutProxyPassword", TFtpProxyType::UserPass, "puser", "", true,
                   {"USER user@puser@127.0.0.1:%port", "PASS secret", "TYPE I"}},
        TProxyCase{"Transparent", TFtpProxyType::Transparent, "puser", "ppass", true,
                   {"USER puser", "PASS ppass", "USER user", "PASS secret", "TYPE I"}},
        TProxyCase{"TransparentWithoutProxyLogin", TFtpProxyType::Transparent, "", "", true,
                   {"USER user", "PASS secret", "TYPE I"}}),
    [](const auto& info) { return std::string(info.param.name); });

class FtpProxySettingsTest : public SandboxTest {};

// Without a proxy kind the proxy host is ignored: the client goes to the server.
TEST_F(FtpProxySettingsTest, NoProxyKindIgnoresTheProxyHost)
{
    REQUIRE_PYFTPDLIB();
    QDir().mkpath(Path("server"));
    TPyFtpServer server;
    QString why = server.Start(Path("server"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    TRecordingFtpProxy proxy;
    why = proxy.Start(server.Port(), Path("proxy.log"), "puser", "ppass");
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    // proxyType keeps its default while every other proxy setting is valid, so a client that went
    // by the host alone would log in through the proxy and leave commands in its log.
    TFtpSettings settings = LoopbackSettings(server.Port(), true);
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = proxy.Port();
    settings.proxyUser = "puser";
    settings.proxyPassword = "ppass";
    TFtpClient client(settings);
    client.Connect();
    EXPECT_TRUE(client.Connected());
    client.Disconnect();
    EXPECT_TRUE(proxy.Commands().isEmpty()) << proxy.Commands().join(" | ").toStdString();
}

// With the Site kind the proxy login comes before SITE, so a refused proxy password has to stop
// the dialogue there.
TEST_F(FtpProxySettingsTest, WrongProxyPasswordIsRefusedBeforeTheServerLogin)
{
    REQUIRE_PYFTPDLIB();
    QDir().mkpath(Path("server"));
    TPyFtpServer server;
    QString why = server.Start(Path("server"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    TRecordingFtpProxy proxy;
    why = proxy.Start(server.Port(), Path("proxy.log"), "puser", "ppass");
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    TFtpSettings settings = LoopbackSettings(server.Port(), true);
    settings.proxyType = TFtpProxyType::Site;
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = proxy.Port();
    settings.proxyUser = "puser";
    settings.proxyPassword = "wrong";
    TFtpClient client(settings);
    EXPECT_THROW(client.Connect(), TFtpError);
    EXPECT_FALSE(client.Connected());
    // The whole log is compared, not just its start: after the refusal no SITE, no server user and
    // no server password may follow.
    EXPECT_EQ(proxy.Commands(), QStringList({"USER puser", "PASS wrong"}));
}

// A 230 answer to USER ends the login: no PASS follows.
TEST(FtpLoginDialogue, LoginAnsweredAtUserSendsNoPassword)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TScriptedFtpServer server;
    // PASS is scripted to answer 503, an error reply, so a client that still sent it after the 230
    // would be refused instead of connected. The doubled backslashes hand the line end over as the
    // text \r\n, not as control characters.
    const QString why = server.Start({"--reply", "USER=230 welcome, no password needed\\r\\n",
                                      "--reply", "TYPE=200 binary\\r\\n", "--reply", "PASS=503 no PASS expected\\r\\n"});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    TFtpClient client(LoopbackSettings(server.Port(), true));
    client.Connect();
    EXPECT_TRUE(client.Connected());
}

} // namespace
