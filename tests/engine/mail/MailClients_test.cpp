#include "MailTestSupport.h"
#include "engine/mail/MailError.h"
#include "engine/mail/Pop3Client.h"
#include "engine/mail/SmtpClient.h"

#include <QBuffer>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace mailtest;
using namespace testsupport;
using testsupport::ReadFile;

namespace {

class MailServerTest : public testsupport::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // Dovecot reads the mailbox as its own user when the tests run as root.
        ::chmod(QFile::encodeName(Path()).constData(), 0755);
    }

    TMailServer Server(quint16 port, TMailTls tls = TMailTls::None, const QString& caFile = {}) const
    {
        TMailServer server;
        server.Host = "127.0.0.1";
        server.Port = port;
        server.Tls = tls;
        server.CAFile = caFile;
        server.TimeoutMs = 10000;
        return server;
    }

    void StartPop3(TPop3TestServer& server, const QString& cert = {}, const QString& key = {})
    {
        ASSERT_TRUE(server.Start(Path("pop"), cert, key)) << server.Error().toStdString();
    }
};

#define REQUIRE_MAIL_SERVERS()                 \
    REQUIRE_TOOL("/usr/sbin/dovecot");         \
    REQUIRE_TOOL("/usr/bin/python3");          \
    REQUIRE_TOOL("openssl")

const QByteArray kStuffedLetter = Letter({"From: peer@example.org", "Subject: dots", "Date: Mon, 04 May 2026 08:00:00 +0000"},
                                         ".leading dot\r\n..two dots\r\n.\r\nlast line\r\n");

} // namespace

TEST_F(MailServerTest, Pop3CountsReadsRetrievesAndDeletes)
{
    REQUIRE_MAIL_SERVERS();
    TPop3TestServer dovecot;
    StartPop3(dovecot);
    dovecot.AddLetter(Letter({"Subject: first"}, "one\r\n"));
    dovecot.AddLetter(kStuffedLetter);

    TPop3Client client(Server(dovecot.Port()), "alice", "secret");
    client.Connect();
    EXPECT_EQ(client.MessageCount(), 2);
    EXPECT_TRUE(client.Headers(1).contains("Subject: first\r\n"));
    EXPECT_FALSE(client.Headers(2).contains("last line"));
    QBuffer retrieved;
    retrieved.open(QIODevice::WriteOnly);
    ASSERT_TRUE(client.Retrieve(2, retrieved));
    EXPECT_EQ(retrieved.data(), kStuffedLetter);
    QBuffer none;
    none.open(QIODevice::WriteOnly);
    EXPECT_FALSE(client.Retrieve(7, none));
    EXPECT_TRUE(none.data().isEmpty());
    EXPECT_THROW(client.Headers(7), TMailError);
    EXPECT_TRUE(client.Delete(1));
    client.Disconnect();

    // Dots at the starts of lines land on every kind of block boundary.
    QByteArray body;
    const QByteArray shapes[] = {".a\r\n", "..b\r\n", ".\r\n", "x\r\n", "...\r\n", ". .\r\n"};
    for (int i = 0; body.size() < 3 * 1024 * 1024; ++i)
        body += shapes[i % 6] + QByteArray(i % 97, 'z') + "\r\n";
    const QByteArray dotted = Letter({"Subject: many dots"}, body);
    dovecot.AddLetter(dotted);
    TPop3Client big(Server(dovecot.Port()), "alice", "secret");
    big.Connect();
    QBuffer whole;
    whole.open(QIODevice::WriteOnly);
    ASSERT_TRUE(big.Retrieve(2, whole));
    EXPECT_TRUE(whole.data() == dotted) << "retrieved " << whole.data().size() << " of " << dotted.size();
    big.Disconnect();

    TPop3Client again(Server(dovecot.Port()), "alice", "secret");
    again.Connect();
    EXPECT_EQ(again.MessageCount(), 2);
    EXPECT_TRUE(again.Headers(1).contains("Subject: dots"));
    again.Disconnect();
}

TEST_F(MailServerTest, Pop3RefusedLoginNamesNoPassword)
{
    REQUIRE_MAIL_SERVERS();
    TPop3TestServer dovecot;
    StartPop3(dovecot);
    TPop3Client client(Server(dovecot.Port()), "alice", "Wrong-Pass-42");
    try {
        client.Connect();
        FAIL() << "login accepted";
    } catch (const TMailError& error) {
        EXPECT_FALSE(error.Message().contains("Wrong-Pass-42")) << error.what();
        EXPECT_TRUE(error.Message().contains("PASS")) << error.what();
    }
}

TEST_F(MailServerTest, Pop3OverTlsVerifiesTheCertificate)
{
    REQUIRE_MAIL_SERVERS();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    const struct {
        const char* what;
        QString cert, key, caFile;
        bool connects;
    } cases[] = {
        {"trusted through CAFile", certs.ServerCert, certs.ServerKey, certs.CaFile, true},
        {"private CA not added", certs.ServerCert, certs.ServerKey, QString(), false},
        {"another host name", certs.OtherHostCert, certs.OtherHostKey, certs.CaFile, false},
        {"unknown CA", certs.UnknownCaCert, certs.UnknownCaKey, certs.CaFile, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        TPop3TestServer dovecot;
        ASSERT_TRUE(dovecot.Start(Path(QStringLiteral("pop%1").arg(++round)), c.cert, c.key))
            << dovecot.Error().toStdString();
        dovecot.AddLetter(Letter({"Subject: tls"}, "secret data\r\n"));
        TPop3Client client(Server(dovecot.TlsPort(), TMailTls::FromFirstByte, c.caFile), "alice", "secret");
        if (c.connects) {
            client.Connect();
            EXPECT_EQ(client.MessageCount(), 1) << c.what;
            client.Disconnect();
        } else {
            try {
                client.Connect();
                ADD_FAILURE() << c.what << ": connected";
            } catch (const TMailError& error) {
                EXPECT_TRUE(error.Message().contains("SSL/TLS")) << c.what << ": " << error.what();
            }
        }
    }
}

TEST_F(MailServerTest, MissingCaFileFailsTheConnection)
{
    REQUIRE_MAIL_SERVERS();
    TPop3Client client(Server(1, TMailTls::FromFirstByte, Path("none.pem")), "alice", "secret");
    EXPECT_THROW(client.Connect(), TMailError);
}

TEST_F(MailServerTest, SilentServerTimesOut)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TFaultyPop3Server server;
    ASSERT_TRUE(server.Start(Path("box"), {"--hang"}));
    TMailServer where = Server(server.Port());
    where.TimeoutMs = 300;
    TPop3Client client(where, "alice", "secret");
    try {
        client.Connect();
        FAIL() << "connected to a silent server";
    } catch (const TMailError& error) {
        EXPECT_TRUE(error.Message().contains("не отвечает")) << error.what();
    }
}

TEST_F(MailServerTest, SmtpDeliversOverEveryKindOfConnection)
{
    REQUIRE_MAIL_SERVERS();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    const struct {
        const char* what;
        TSmtpTestServer::TOptions options;
        TMailTls tls;
        bool authenticate;
    } cases[] = {
        {"plain", TSmtpTestServer::TOptions(), TMailTls::None, false},
        {"implicit TLS", TSmtpTestServer::TOptions().WithTls(certs.ServerCert, certs.ServerKey), TMailTls::FromFirstByte, false},
        {"AUTH LOGIN", TSmtpTestServer::TOptions().WithLogin("sender@example.org", "s3cret").Offering("LOGIN"), TMailTls::None, true},
        {"AUTH PLAIN", TSmtpTestServer::TOptions().WithLogin("sender@example.org", "s3cret").Offering("PLAIN"), TMailTls::None, true},
        {"TLS and AUTH LOGIN", TSmtpTestServer::TOptions().WithTls(certs.ServerCert, certs.ServerKey).WithLogin("sender@example.org", "s3cret").Offering("LOGIN"), TMailTls::FromFirstByte, true},
        {"HELO only", TSmtpTestServer::TOptions().WithoutEhlo(), TMailTls::None, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        TSmtpTestServer smtp;
        const QString maildir = Path(QStringLiteral("smtp%1/Maildir").arg(++round));
        ASSERT_TRUE(smtp.Start(maildir, c.options)) << c.what << smtp.Error().toStdString();
        TSmtpClient client(Server(smtp.Port(), c.tls, certs.CaFile), c.authenticate, "sender@example.org", "s3cret");
        QBuffer letter;
        letter.setData(kStuffedLetter);
        letter.open(QIODevice::ReadOnly);
        client.Connect();
        const TSmtpDelivery delivery = client.Send("sender@example.org", {"peer@example.org"}, letter, letter.size());
        EXPECT_TRUE(delivery.Sent && delivery.Refused.isEmpty()) << c.what;
        client.Disconnect();
        const QList<QByteArray> delivered = smtp.Delivered();
        ASSERT_EQ(delivered.size(), 1) << c.what;
        EXPECT_EQ(QByteArray(delivered[0]).replace("\r\n", "\n"), QByteArray(kStuffedLetter).replace("\r\n", "\n"))
            << c.what;
        EXPECT_TRUE(smtp.Envelopes().value(0).startsWith("sender@example.org\tpeer@example.org\t")) << c.what;
    }
}

TEST_F(MailServerTest, SmtpRefusedLoginAndAddressesThatWouldInjectCommands)
{
    REQUIRE_MAIL_SERVERS();
    TSmtpTestServer smtp;
    ASSERT_TRUE(smtp.Start(Path("smtp/Maildir"), TSmtpTestServer::TOptions().WithLogin("sender@example.org", "s3cret")))
        << smtp.Error().toStdString();
    TSmtpClient refused(Server(smtp.Port()), true, "sender@example.org", "Wrong-Pass-42");
    try {
        refused.Connect();
        FAIL() << "login accepted";
    } catch (const TMailError& error) {
        EXPECT_FALSE(error.Message().contains("Wrong-Pass-42")) << error.what();
        EXPECT_FALSE(error.Message().contains(QByteArray("Wrong-Pass-42").toBase64())) << error.what();
    }

    TSmtpClient client(Server(smtp.Port()), true, "sender@example.org", "s3cret");
    client.Connect();
    QBuffer letter;
    letter.setData(kStuffedLetter);
    letter.open(QIODevice::ReadOnly);
    EXPECT_THROW(client.Send("sender@example.org", {"peer@example.org>\r\nRCPT TO:<evil@example.org"}, letter, -1),
                 TMailError);
    client.Disconnect();
    EXPECT_TRUE(smtp.Delivered().isEmpty());
}
