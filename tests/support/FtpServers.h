#pragma once

#include "TestSupport.h"

#include <QString>
#include <QStringList>

namespace testsupport {

// Empty when /usr/bin/python3 can import pyftpdlib, else why not.
QString MissingPyftpdlib();

// Skips the test (fails it on CI) when pyftpdlib is not there.
#define REQUIRE_PYFTPDLIB()                                                  \
    do {                                                                     \
        const QString why_ = ::testsupport::MissingPyftpdlib();              \
        if (!why_.isEmpty()) {                                               \
            if (::testsupport::OnCi()) FAIL() << why_.toStdString();         \
            else GTEST_SKIP() << why_.toStdString();                         \
        }                                                                    \
    } while (0)

// The real and scripted FTP servers the tests talk to, each a child process
// on a free loopback port, stopped with the object.

// pyftpdlib serving one user from a folder.
class TPyFtpServer {
public:
    struct Options {
        QString user = QStringLiteral("user");
        QString password = QStringLiteral("secret");
        QString masquerade;     // host named in PASV replies
        bool noEpsv = false;
        bool listOnly = false;  // no MLST nor SIZE: files are found by LIST
        int breakAfter = -1;    // downloads fail after this many bytes
        int breakUploadAfter = -1;
        int shortAfter = -1;    // downloads end here, the server says all went well
        int rate = 0;           // bytes a second of every transfer; 0: full speed
        QString perm;           // pyftpdlib permissions; empty: all
    };
    // Empty on success, else why it did not start.
    QString Start(const QString& root, const Options& options);
    QString Start(const QString& root) { return Start(root, Options()); }
    int Port() const { return port_; }

private:
    ChildProcess process_;
    int port_ = 0;
};

// A test server's certificate and key; empty for a server without TLS.
struct TFtpServerTls {
    QString certFile;
    QString keyFile;
    // The TLS versions ProFTPD offers, in its TLSProtocol form.
    QString protocols = QStringLiteral("TLSv1.2 TLSv1.3");
};

// vsftpd in standalone mode, anonymous with upload, rooted at a folder.
// With a certificate and key it demands explicit TLS on the control and the
// data connections, that the data connections resume the control
// connection's TLS session, that an upload ends with the client's TLS
// closing alert and that a download's end is answered with one.

class TVsftpdServer {
public:
    using Tls = TFtpServerTls;
    QString Start(const QString& root, const QString& workDir, const Tls& tls = {});
    int Port() const { return port_; }

private:
    ChildProcess process_;
    int port_ = 0;
};

// Where scripts/install-deps unpacks the FTP servers that conflict with
// vsftpd as Debian packages.
QString UnpackedServerProgram(const QString& package, const QString& program);

// Skips the test (fails it on CI) when an unpacked server is missing.
#define REQUIRE_UNPACKED_SERVER(package, program) \
    REQUIRE_TOOL(::testsupport::UnpackedServerProgram(package, program))

// ProFTPD serving user "user", password "secret" from a folder (its root).
// With a certificate and key it loads mod_tls and demands explicit TLS on
// the control and the data connections, the data connections resuming the
// control connection's TLS session.
class TProFtpdServer {
public:
    QString Start(const QString& root, const QString& workDir, const TFtpServerTls& tls = {});
    int Port() const { return port_; }

private:
    ChildProcess process_;
    int port_ = 0;
};

// Pure-FTPd serving the virtual user "user", password "secret", chrooted
// into a folder. Needs root, as the server drops to the user's id.
class TPureFtpdServer {
public:
    QString Start(const QString& root, const QString& workDir);
    int Port() const { return port_; }

private:
    ChildProcess process_;
    int port_ = 0;
};

// The ftp-proxy package's proxy: reads "USER user@host[:port]" and connects
// there (without a port to 21).
class TFtpProxyDaemon {
public:
    QString Start(const QString& workDir);
    int Port() const { return port_; }

private:
    ChildProcess process_;
    int port_ = 0;
};

// The recording proxy in front of a server on upstreamPort.
class TRecordingFtpProxy {
public:
    QString Start(int upstreamPort, const QString& logPath, const QString& proxyUser,
                  const QString& proxyPassword, bool relay = false);
    int Port() const { return port_; }
    // The command lines the proxy received, in order.
    QStringList Commands() const;

private:
    ChildProcess process_;
    QString log_;
    int port_ = 0;
};

// A control connection that follows a script (see ftp_scripted_server.py).
class TScriptedFtpServer {
public:
    QString Start(const QStringList& arguments);
    int Port() const { return port_; }

private:
    ChildProcess process_;
    int port_ = 0;
};

// A server for the end of uploads (see ftp_tls_upload_server.py): plain, or
// with explicit TLS when given a certificate, each upload stored in `root`.
class TUploadEndFtpServer {
public:
    struct Options {
        QString certFile;
        QString keyFile;
        int ticketDelayMs = 0;   // the data connections' session tickets held back
        int receiveBuffer = 0;   // SO_RCVBUF of the data connections; 0: the system's
        bool neverClose = false; // the data connection stays open after an upload
        bool noFinalReply = false;
    };
    QString Start(const QString& root, const Options& options);
    int Port() const { return port_; }

private:
    ChildProcess process_;
    int port_ = 0;
};

} // namespace testsupport
