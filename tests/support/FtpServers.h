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
        int breakAfter = -1;    // downloads fail after this many bytes
        int breakUploadAfter = -1;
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

// vsftpd in standalone mode, anonymous with upload, rooted at a folder.
class TVsftpdServer {
public:
    QString Start(const QString& root, const QString& workDir);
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

} // namespace testsupport
