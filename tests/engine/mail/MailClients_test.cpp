#include "MailTestSupport.h"
#include "core/engine/mail/MailError.h"
#include "core/engine/mail/Pop3Client.h"
#include "core/engine/mail/SmtpClient.h"

#include <QBuffer>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace mailtest;
using namespace testsupport;
using testsupport::ReadFile;

namespace {

// GoogleTest builds a new fixture for each TEST_F, so servers and letters of one test don't reach
// the next.
class MailServerTest : public testsupport::SandboxTest {
protected:
    void SetUp() override
    {
        // The base class goes first, so that the chmod below acts on the folder it has prepared.
        SandboxTest::SetUp();
        // Dovecot reads the mailbox as its own user when the tests run as root.
        ::chmod(QFile::encodeName(Path()).constData(), 0755);
    }

    // Settings for a server on this machine. An empty caFile adds no authority of its own, which
    // is how the certificate tests check that a private CA is not accepted by default.
    TMailServer Server(quint16 port, TMailTls tls = TMailTls::None, const QString& caFile = {}) const
    {
        TMailServer server;
        server.Host = "127.0.0.1";
        server.Port = port;
        server.Tls = tls;
        server.CAFile = caFile;
        // Ten seconds leaves room for a slow login on a busy machine. The test of the silent
        // server lowers it, because it has to wait the whole time out.
        server.TimeoutMs = 10000;
        return server;
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return. Without cert and
    // key the server is started for plain connections.
    void StartPop3(TPop3TestServer& server, const QString& cert = {}, const QString& key = {})
    {
        ASSERT_TRUE(server.Start(Path("pop"), cert, key)) << server.Error().toStdString();
    }
};

// A macro, so that REQUIRE_TOOL expands in the body of the test itself. The last line has no
// semicolon, since the caller writes it.
#define REQUIRE_MAIL_SERVERS()                 \
    REQUIRE_TOOL("/usr/sbin/dovecot");         \
    REQUIRE_TOOL("/usr/bin/python3");          \
    REQUIRE_TOOL("openssl")

// POP3 and SMTP end a letter with a line holding one dot, so a sender doubles a dot that starts a
// line and the receiver takes it off again. This body has the three cases: ".leading dot" travels
// as "..leading dot", "..two dots" as "...two dots", and the lone "." as "..". If the doubling
// were missed, the letter would end before "last line".
const QByteArray kStuffedLetter = Letter({"From: peer@example.org", "Subject: dots", "Date: Mon, 04 May 2026 08:00:00 +0000"},
                                         ".leading dot\r\n..two dots\r\n.\r\nlast line\r\n");

} // namespace

TEST_F(MailServerTest, Pop3CountsReadsRetrievesAndDeletes)
{
    REQUIRE_MAIL_SERVERS();
    TPop3TestServer dovecot;
    StartPop3(dovecot);
    // The order of adding gives the message numbers: this letter is 1 and kStuffedLetter is 2.
    dovecot.AddLetter(Letter({"Subject: first"}, "one\r\n"));
    dovecot.AddLetter(kStuffedLetter);

    TPop3Client client(Server(dovecot.Port()), "alice", "secret");
    client.Connect();
    EXPECT_EQ(client.MessageCount(), 2);
    EXPECT_TRUE(client.Headers(1).contains("Subject: first\r\n"));
    // Headers must stop at the blank line, so text from the body may not show up in it.
    EXPECT_FALSE(client.Headers(2).contains("last line"));
    QBuffer retrieved;
    retrieved.open(QIODevice::WriteOnly);
    ASSERT_TRUE(client.Retrieve(2, retrieved));
    EXPECT_EQ(retrieved.data(), kStuffedLetter);
    QBuffer none;
    none.open(QIODevice::WriteOnly);
    // A number the mailbox doesn't have is an ordinary false for Retrieve, with nothing written to
    // the device, but an exception for Headers just below.
    EXPECT_FALSE(client.Retrieve(7, none));
    EXPECT_TRUE(none.data().isEmpty());
    EXPECT_THROW(client.Headers(7), TMailError);
    EXPECT_TRUE(client.Delete(1));
    // POP3 carries out deletions when the session ends with QUIT. Once letter 1 is gone,
    // kStuffedLetter moves up to number 1, and the letter added below becomes number 2.
    client.Disconnect();

    // Dots at the starts of lines land on every kind of block boundary.
    QByteArray body;
    // Line beginnings that are easy to get wrong: one dot, two or three dots, a dot alone on its
    // line, a dot followed by a space, and a line without a dot for contrast.
    const QByteArray shapes[] = {".a\r\n", "..b\r\n", ".\r\n", "x\r\n", "...\r\n", ". .\r\n"};
    // The filler of 0 to 96 letters shifts where the next shape falls. Since 6 and 97 share no
    // factor, shape and filler repeat together only after 582 rounds, and 3 MB of this carries the
    // dots across many different offsets of a read block.
    for (int i = 0; body.size() < 3 * 1024 * 1024; ++i)
        body += shapes[i % 6] + QByteArray(i % 97, 'z') + "\r\n";
    const QByteArray dotted = Letter({"Subject: many dots"}, body);
    dovecot.AddLetter(dotted);
    TPop3Client big(Server(dovecot.Port()), "alice", "secret");
    big.Connect();
    QBuffer whole;
    whole.open(QIODevice::WriteOnly);
    ASSERT_TRUE(big.Retrieve(2, whole));
    // The sizes in the message show at once whether the letter was cut short, grew by undoubled
    // dots or differs at equal length.
    EXPECT_TRUE(whole.data() == dotted) << "retrieved " << whole.data().size() << " of " << dotted.size();
    big.Disconnect();

    TPop3Client again(Server(dovecot.Port()), "alice", "secret");
    again.Connect();
    // A third session proves that the deletion outlived the first one: the two letters left are
    // kStuffedLetter and the large one.
    EXPECT_EQ(again.MessageCount(), 2);
    EXPECT_TRUE(again.Headers(1).contains("Subject: dots"));
    again.Disconnect();
}

// The error has to name the refused command, PASS, without quoting its argument, because the text
// of the error may end up in a log.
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
    // MakeCertificates reports trouble through GoogleTest assertions, which end only that
    // function. The wrapper ends the test too, so no server is started with empty paths.
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    // One row trusts the server, and the other three break one condition each: the CA is not
    // given, the certificate is for another host, or it was signed by a CA other than the given
    // one.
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
        // A folder of its own for each round, pop1 to pop4, keeps the letter counted below
        // separate from those of earlier rounds.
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
                // ADD_FAILURE records the failure and lets the loop go on, where FAIL would leave
                // the remaining rows untested.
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
    // No server is started here, and nothing creates none.pem in the sandbox. A CA file that can't
    // be read has to stop the connection, not fall back to other authorities.
    TPop3Client client(Server(1, TMailTls::FromFirstByte, Path("none.pem")), "alice", "secret");
    EXPECT_THROW(client.Connect(), TMailError);
}

TEST_F(MailServerTest, SilentServerTimesOut)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TFaultyPop3Server server;
    ASSERT_TRUE(server.Start(Path("box"), {"--hang"}));
    // A copy of the usual settings with a short wait, since the server run with --hang keeps
    // silent and the test lasts as long as the time out.
    TMailServer where = Server(server.Port());
    where.TimeoutMs = 300;
    TPop3Client client(where, "alice", "secret");
    try {
        client.Connect();
        FAIL() << "connected to a silent server";
    } catch (const TMailError& error) {
        // The text asked for means "does not respond", so a time out must read differently from a
        // refused connection.
        EXPECT_TRUE(error.Message().contains("не отвечает")) << error.what();
    }
}

TEST_F(MailServerTest, SmtpDeliversOverEveryKindOfConnection)
{
    REQUIRE_MAIL_SERVERS();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    // Each row pairs what the server offers with how the client is set up. The two AUTH rows
    // without TLS offer a single method each, so the client has to pick the one the server named,
    // and the last row makes it fall back from EHLO to HELO.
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
        // A new Maildir for each round, so that Delivered() holds the letter of this round alone.
        const QString maildir = Path(QStringLiteral("smtp%1/Maildir").arg(++round));
        ASSERT_TRUE(smtp.Start(maildir, c.options)) << c.what << smtp.Error().toStdString();
        // The login is handed over in every round, but the server is set up to ask for it only in
        // the rows where authenticate is true.
        TSmtpClient client(Server(smtp.Port(), c.tls, certs.CaFile), c.authenticate, "sender@example.org", "s3cret");
        QBuffer letter;
        // The data must be set before the buffer is opened, because QBuffer ignores setData on an
        // open device.
        letter.setData(kStuffedLetter);
        letter.open(QIODevice::ReadOnly);
        client.Connect();
        const TSmtpDelivery delivery = client.Send("sender@example.org", {"peer@example.org"}, letter, letter.size());
        EXPECT_TRUE(delivery.Sent && delivery.Refused.isEmpty()) << c.what;
        client.Disconnect();
        const QList<QByteArray> delivered = smtp.Delivered();
        ASSERT_EQ(delivered.size(), 1) << c.what;
        // Line ends are made equal on both sides, as the stored copy may use LF where the letter
        // has CR LF. replace changes its object, hence the copies.
        EXPECT_EQ(QByteArray(delivered[0]).replace("\r\n", "\n"), QByteArray(kStuffedLetter).replace("\r\n", "\n"))
            << c.what;
        // An envelope line starts with the sender and the recipient, split by tabs. value(0) gives
        // an empty string for an empty list, so a missing envelope fails the check instead of
        // stopping the program.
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
        // AUTH LOGIN and AUTH PLAIN carry the password in base64, so the encoded form would give
        // it away as well as the plain one.
        EXPECT_FALSE(error.Message().contains(QByteArray("Wrong-Pass-42").toBase64())) << error.what();
    }

    TSmtpClient client(Server(smtp.Port()), true, "sender@example.org", "s3cret");
    client.Connect();
    QBuffer letter;
    letter.setData(kStuffedLetter);
    letter.open(QIODevice::ReadOnly);
    // Put between the angle brackets of RCPT TO, this address would close the command and start a
    // second one for another recipient. Send has to throw instead of passing the line break on.
    EXPECT_THROW(client.Send("sender@example.org", {"peer@example.org>\r\nRCPT TO:<evil@example.org"}, letter, -1),
                 TMailError);
    client.Disconnect();
    // The session could still be closed in the normal way, and no letter came out of it.
    EXPECT_TRUE(smtp.Delivered().isEmpty());
}

#define REQUIRE_EXIM()                 \
    REQUIRE_TOOL("/usr/sbin/exim4");   \
    REQUIRE_TOOL("/usr/bin/python3");  \
    REQUIRE_TOOL("openssl")

#define REQUIRE_MAILUTILS()            \
    REQUIRE_TOOL("/usr/sbin/pop3d");   \
    REQUIRE_TOOL("/usr/bin/python3");  \
    REQUIRE_TOOL("openssl")

TEST_F(MailServerTest, SmtpUpgradesWithStartTlsAndLogsInWithPlainOnly)
{
    REQUIRE_EXIM();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    TEximTestServer exim;
    ASSERT_TRUE(exim.Start(Path("exim"), {certs.ServerCert, certs.ServerKey})) << exim.Error().toStdString();

    // Upgrade connects in plain text and switches to TLS by STARTTLS before the login. The CA file
    // is needed for the certificate the server shows at that point.
    TSmtpClient client(Server(exim.Port(), TMailTls::Upgrade, certs.CaFile), true, "base@example.org", "s3cret");
    ASSERT_NO_THROW(client.Connect()) << exim.Log().toStdString();
    QBuffer letter;
    letter.setData(kStuffedLetter);
    letter.open(QIODevice::ReadOnly);
    const TSmtpDelivery delivery = client.Send("base@example.org", {"peer@example.org"}, letter, letter.size());
    client.Disconnect();
    EXPECT_TRUE(delivery.Sent);
    // Exim first takes the letter over and delivers it afterwards, so the end of the SMTP session
    // doesn't mean the letter is in place yet.
    const QList<QByteArray> letters = exim.WaitForLetters(1);
    ASSERT_EQ(letters.size(), 1) << exim.Log().toStdString();
    EXPECT_TRUE(letters[0].contains("Envelope-to: peer@example.org"));
    // In a Received header the ending "s" stands for TLS and "a" for a login, so this one word
    // proves both.
    EXPECT_TRUE(letters[0].contains("with esmtpsa")) << "encrypted and logged in";
    // The comparison leaves out the first 60 characters, as a server may add or move headers. With
    // LF line ends, From takes 23 and Subject 14, and 23 more reach into the Date line, so the
    // text compared starts at "08:00:00 +0000" and runs to the end of the body.
    EXPECT_TRUE(QByteArray(letters[0]).replace("\r\n", "\n").contains(QByteArray(kStuffedLetter).replace("\r\n", "\n").mid(60)));

    // Without TLS the server offers no login: the client says so and never
    // gets as far as a password.
    const struct {
        const char* what;
        TMailTls tls;
        // Part of the error text that tells the two refusals apart: one fails at the login step,
        // the other at the TLS handshake.
        const char* reason;
    } refusals[] = {
        {"no TLS asked for", TMailTls::None, "AUTH LOGIN"},
        {"TLS from the first byte on a plain port", TMailTls::FromFirstByte, "SSL/TLS"},
    };
    for (const auto& r : refusals) {
        TSmtpClient plain(Server(exim.Port(), r.tls, certs.CaFile), true, "base@example.org", "s3cret");
        try {
            plain.Connect();
            ADD_FAILURE() << r.what << ": logged in";
        } catch (const TMailError& error) {
            EXPECT_TRUE(error.Message().contains(r.reason)) << r.what << ": " << error.what();
            EXPECT_FALSE(error.Message().contains("s3cret")) << r.what;
        }
    }
}

TEST_F(MailServerTest, SmtpDeclaresTheSizeSoAnOversizedLetterIsRefusedBeforeItIsSent)
{
    REQUIRE_EXIM();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    TEximTestServer exim;
    TEximTestServer::TOptions options{certs.ServerCert, certs.ServerKey};
    // The limit lies well below the 300 KB letter that follows, and Exim announces it in its reply
    // to EHLO.
    options.SizeLimit = "100K";
    ASSERT_TRUE(exim.Start(Path("exim"), options)) << exim.Error().toStdString();
    TSmtpClient client(Server(exim.Port(), TMailTls::Upgrade, certs.CaFile), true, "base@example.org", "s3cret");
    client.Connect();
    QBuffer letter;
    // Turns 307200 letters into 307 lines of 998 characters plus CR LF, with 200 characters left
    // over. The size stays the same, and no line exceeds the 1000 bytes SMTP allows, so size is
    // the one reason left to refuse the letter.
    letter.setData(Letter({"Subject: big"}, QByteArray(300 * 1024, 'x').replace(QByteArray(1000, 'x'), QByteArray(998, 'x') + "\r\n")));
    letter.open(QIODevice::ReadOnly);
    try {
        client.Send("base@example.org", {"peer@example.org"}, letter, letter.size());
        ADD_FAILURE() << "an oversized letter was accepted";
    } catch (const TMailError& error) {
        // The refusal must come in reply to MAIL FROM, where the size is declared. 552 is the SMTP
        // reply for a letter over the size limit.
        EXPECT_TRUE(error.Message().contains("MAIL FROM")) << error.what();
        EXPECT_TRUE(error.Message().contains("552")) << error.what();
    }
    EXPECT_EQ(letter.pos(), 0) << "nothing of the letter was sent";
    client.Disconnect();
}

TEST_F(MailServerTest, SmtpDeliversToEveryAcceptedRecipientAndNamesTheRefusedOnes)
{
    REQUIRE_EXIM();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    TEximTestServer exim;
    TEximTestServer::TOptions options{certs.ServerCert, certs.ServerKey};
    options.Refused = {"gone@example.org", "moved@example.org"};
    ASSERT_TRUE(exim.Start(Path("exim"), options)) << exim.Error().toStdString();
    TSmtpClient client(Server(exim.Port(), TMailTls::Upgrade, certs.CaFile), true, "base@example.org", "s3cret");
    client.Connect();
    QBuffer letter;
    letter.setData(kStuffedLetter);
    letter.open(QIODevice::ReadOnly);
    // The refused address stands between two good ones, which shows that Send goes on with the
    // list after a refusal.
    const TSmtpDelivery some = client.Send(
        "base@example.org", {"a@example.org", "gone@example.org", "b@example.org"}, letter, letter.size());
    EXPECT_TRUE(some.Sent);
    ASSERT_EQ(some.Refused.size(), 1);
    EXPECT_EQ(some.Refused[0].Address, "gone@example.org");
    EXPECT_TRUE(some.Refused[0].Reply.startsWith("550")) << some.Refused[0].Reply.toStdString();

    // Nobody accepted: no letter, and the session is fit for the next one.
    letter.seek(0);
    // Both recipients are refused, so Send reports it through Sent and Refused and doesn't throw.
    // The next Send on the same connection proves that the unfinished transaction was cleared.
    const TSmtpDelivery none = client.Send("base@example.org", {"gone@example.org", "moved@example.org"}, letter, letter.size());
    EXPECT_FALSE(none.Sent);
    EXPECT_EQ(none.Refused.size(), 2);
    letter.seek(0);
    EXPECT_TRUE(client.Send("base@example.org", {"c@example.org"}, letter, letter.size()).Sent);
    client.Disconnect();

    // Three files are expected: a and b from the first Send, c from the last, and none from the
    // one in between.
    const QList<QByteArray> letters = exim.WaitForLetters(3);
    ASSERT_EQ(letters.size(), 3) << exim.Log().toStdString();
    QStringList to;
    // "Envelope-to: " is 13 characters long, so the cut starts right at the address and ends with
    // its line.
    for (const QByteArray& l : letters)
        to << QString::fromLatin1(l.mid(l.indexOf("Envelope-to: ") + 13).split('\n').first().trimmed());
    // The order in which Exim finishes its deliveries is not fixed, so the addresses are sorted
    // before the comparison.
    to.sort();
    EXPECT_EQ(to, QStringList({"a@example.org", "b@example.org", "c@example.org"}));
}

TEST_F(MailServerTest, Pop3UpgradesWithStlsBeforeTheLogin)
{
    REQUIRE_MAILUTILS();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    TMailutilsPop3TestServer mailutils;
    ASSERT_TRUE(mailutils.Start(Path("mu"), certs.ServerCert, certs.ServerKey)) << mailutils.Error().toStdString();
    mailutils.AddLetter(kStuffedLetter);

    // The two ports belong to the same mailbox. The last row connects without TLS to the port that
    // demands STLS and must fail.
    const struct {
        const char* what;
        quint16 port;
        TMailTls tls;
        bool works;
    } cases[] = {
        {"STLS", mailutils.Port(), TMailTls::Upgrade, true},
        {"TLS from the first byte", mailutils.TlsPort(), TMailTls::FromFirstByte, true},
        {"no TLS where the server insists on it", mailutils.Port(), TMailTls::None, false},
    };
    for (const auto& c : cases) {
        TPop3Client client(Server(c.port, c.tls, certs.CaFile), "alice@localhost", "secret");
        if (!c.works) {
            EXPECT_THROW(client.Connect(), TMailError) << c.what;
            continue;
        }
        ASSERT_NO_THROW(client.Connect()) << c.what << mailutils.Transcript().toStdString();
        EXPECT_EQ(client.MessageCount(), 1) << c.what;
        // The size the server reports has to match the letter byte for byte, CR LF included.
        EXPECT_EQ(client.Size(1), kStuffedLetter.size()) << c.what;
        QBuffer retrieved;
        retrieved.open(QIODevice::WriteOnly);
        ASSERT_TRUE(client.Retrieve(1, retrieved)) << c.what;
        EXPECT_EQ(retrieved.data(), kStuffedLetter) << c.what;
        client.Disconnect();
    }
    const QString transcript = mailutils.Transcript();
    // indexOf gives the first place of each command, so this compares the first STLS with the
    // first USER: the name may not be sent before the upgrade.
    EXPECT_LT(transcript.indexOf("C: STLS"), transcript.indexOf("C: USER")) << transcript.toStdString();
}

TEST_F(MailServerTest, UpgradeRefusedByTheServerSendsNoLogin)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TFaultyPop3Server pop3;
    ASSERT_TRUE(pop3.Start(Path("box"), {}));
    TPop3Client client(Server(pop3.Port(), TMailTls::Upgrade), "alice", "secret");
    try {
        client.Connect();
        FAIL() << "connected without TLS";
    } catch (const TMailError& error) {
        EXPECT_TRUE(error.Message().contains("STLS")) << error.what();
    }
    // The whole list is compared, so a USER or PASS sent in plain text after the refused STLS
    // would fail the test.
    EXPECT_EQ(pop3.Commands(), QStringList({"STLS"}));

    TSmtpTestServer smtp; // offers no STARTTLS
    ASSERT_TRUE(smtp.Start(Path("smtp/Maildir"), TSmtpTestServer::TOptions().WithLogin("sender@example.org", "s3cret")))
        << smtp.Error().toStdString();
    TSmtpClient smtpClient(Server(smtp.Port(), TMailTls::Upgrade), true, "sender@example.org", "s3cret");
    try {
        smtpClient.Connect();
        FAIL() << "connected without TLS";
    } catch (const TMailError& error) {
        // The login is ready to use on this server, yet the client has to stop at the missing
        // STARTTLS and name it.
        EXPECT_TRUE(error.Message().contains("STARTTLS")) << error.what();
    }
}

TEST_F(MailServerTest, ServerWithOnlyOldTlsGetsAPlainReason)
{
    REQUIRE_TOOL("/usr/bin/python3");
    REQUIRE_TOOL("openssl");
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    TFaultyPop3Server old;
    ASSERT_TRUE(old.Start(Path("box"), {"--old-tls", certs.ServerCert, certs.ServerKey}));
    TPop3Client client(Server(old.Port(), TMailTls::FromFirstByte, certs.CaFile), "alice", "secret");
    try {
        client.Connect();
        FAIL() << "TLS below 1.2 was spoken";
    } catch (const TMailError& error) {
        // The text says that the server has only outdated versions of SSL/TLS, below TLS 1.2. A
        // general handshake error would not tell the user what to change.
        EXPECT_TRUE(error.Message().contains("только устаревшие версии SSL/TLS (ниже TLS 1.2)")) << error.what();
    }
    // The handshake failed first, so no POP3 command, and with it no login, reached the server.
    EXPECT_TRUE(old.Commands().isEmpty());
}
