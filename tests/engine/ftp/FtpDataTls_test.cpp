/*
 * Checks which server certificates the FTP data channel accepts when it makes a full handshake of
 * its own. For each case StartServer runs openssl's TLS server with one certificate, and Handshake
 * connects to it and returns the failure text, or nothing on success. The two share port_, so the
 * server has to be started first.
 */
#include "TestCertificates.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpDataTls.h"
#include "core/engine/ftp/FtpError.h"
#include "core/engine/ftp/FtpTls.h"

#include <QTcpSocket>

#include <poll.h>

using namespace testsupport;

namespace {

// A data connection checks the server's certificate itself when the server
// does not resume the control connection's session: openssl's own TLS
// server presents each test certificate to a fresh handshake.
class FtpDataTlsTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // A failed assertion inside MakeCertificates would return only from that function; this
        // wrapper stops the set-up as well.
        ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs_));
    }
    // Empty when the server started, else why not.
    QString StartServer(ChildProcess& server, const QString& cert, const QString& key)
    {
        QString error;
        StartOnFreePorts(server, QStringLiteral("openssl"), [&](QList<quint16>& ports) {
            ports = {FreePort()};
            // Set inside the callback, so that port_ is the port of the command line built with
            // it.
            port_ = ports[0];
            return QStringList{"s_server", "-quiet", "-accept", QStringLiteral("127.0.0.1:%1").arg(ports[0]),
                               "-cert", cert, "-key", key};
        }, error);
        return error;
    }
    // The handshake's failure line; empty when the handshake succeeded.
    QString Handshake(const QString& caFile, const QString& peerName)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port_));
        if (!socket.waitForConnected(3000))
            return QStringLiteral("not connected: ") + socket.errorString();
        // The socket keeps ownership of the descriptor. It is declared before the TLS object and
        // so outlives it.
        const int fd = int(socket.socketDescriptor());
        try {
            const TFtpDataTlsContext context(FtpTlsConfiguration(caFile).caCertificates(), peerName);
            // Constructing the object performs the handshake, so reaching the return below means
            // success. The callback waits until the descriptor is ready; poll gives 0 on a
            // time-out and -1 on an error, and both end the handshake with an exception.
            TFtpDataTls tls(context, fd, {}, 5000, [fd](short events, int ms) {
                pollfd ready{fd, events, 0};
                if (::poll(&ready, 1, ms) <= 0)
                    throw TFtpError(QStringLiteral("time-out"));
            });
            return {};
        } catch (const TFtpError& e) {
            return e.Message();
        }
    }

    TTestCertificates certs_;
    int port_ = 0;
};

TEST_F(FtpDataTlsTest, CertificateMustNameTheControlHostAndComeFromATrustedRoot)
{
    REQUIRE_TOOL("openssl");
    struct Case {
        const char* what;
        QString cert, key;
        bool trustCa;
        const char* peerName;
        const char* reason; // nullptr: accepted
    };
    // The same certificate is accepted by address and by name. The others each break one
    // condition: the host does not match, or the issuing root is not among the trusted ones.
    const Case cases[] = {
        {"the control host's address", certs_.ServerCert, certs_.ServerKey, true, "127.0.0.1", nullptr},
        {"the control host's name", certs_.ServerCert, certs_.ServerKey, true, "localhost", nullptr},
        {"another host", certs_.OtherHostCert, certs_.OtherHostKey, true, "127.0.0.1", "IP address mismatch"},
        {"another host by name", certs_.OtherHostCert, certs_.OtherHostKey, true, "localhost", "hostname mismatch"},
        {"a root nobody trusts", certs_.UnknownCaCert, certs_.UnknownCaKey, true, "127.0.0.1", "local issuer"},
        {"the private root left out", certs_.ServerCert, certs_.ServerKey, false, "127.0.0.1", "local issuer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess server;
        const QString why = StartServer(server, c.cert, c.key);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        // An empty path leaves the test's private root out, so even the correct server certificate
        // has no trusted issuer.
        const QString failure = Handshake(c.trustCa ? certs_.CaFile : QString(), c.peerName);
        if (!c.reason) {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            continue;
        }
        // The beginning of the message must say that the data channel failed, and the text must
        // also contain openssl's own reason.
        EXPECT_TRUE(failure.startsWith("Не удалось установить защищённое соединение TLS (канал данных FTP): "))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(c.reason)) << failure.toStdString();
    }
}

} // namespace
