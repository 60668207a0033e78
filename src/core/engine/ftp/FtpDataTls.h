#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>

#include <openssl/ssl.h>

struct TSslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct TSslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The TLS rules of a session's data connections, taken from its control
// connection: the same trusted roots, TLS 1.2 or later, the certificate
// checked for the control connection's host. The data connections run TLS on
// OpenSSL itself: Qt's TLS socket neither answers the server's closing alert
// after a download (servers that insist on a clean close then fail the
// transfer) nor lets it be sent, and it copies each byte several times.
class TFtpDataTlsContext {
public:
    // Throws TFtpError when OpenSSL cannot be set up.
    TFtpDataTlsContext(const QList<QSslCertificate>& roots, const QString& peerName);

    SSL_CTX* Context() const { return context_.get(); }
    const QString& PeerName() const { return peerName_; }

private:
    std::unique_ptr<SSL_CTX, TSslContextFree> context_;
    QString peerName_;
};

// One encrypted data connection over the non-blocking descriptor of a
// connected socket, which stays the caller's. `wait` blocks until the
// descriptor is ready for the poll events given, within the milliseconds
// given, or throws (time-out, a transfer below its floor, the program
// ending); every failure here throws TFtpError with a Russian line.
class TFtpDataTls {
public:
    using Wait = std::function<void(short events, int timeoutMs)>;

    // The client handshake, resuming `session` (the control connection's
    // TLS session as DER, may be empty), within `timeoutMs` in all.
    TFtpDataTls(const TFtpDataTlsContext& context, int fd, const QByteArray& session, int timeoutMs, Wait wait);

    // Up to `size` bytes, as many as have arrived once one has; 0 at the end
    // of the data, which the server's closing alert marks and ours answers
    // at once (a server that closes the connection without one ends it as
    // well: its reply judges the transfer).
    qint64 Read(char* buffer, qint64 size);
    // Sends from `data`, up to `size` bytes, waiting while the socket takes
    // nothing: how many were sent, one record at least. The last of them may
    // wait in a buffer for more, or for the closing alert.
    qint64 Write(const char* data, qint64 size);
    // Everything written and our closing alert sent, at the end of an
    // upload; false when the server has ended the connection already.
    bool SendClose();
    // What the server still sends after our closing alert (late session
    // tickets, its own alert), read and dropped without waiting: the bytes
    // dropped, 0 once the server has ended, -1 when nothing has arrived.
    qint64 DropIncoming(char* buffer, qint64 size);

private:
    // Waits as a failed call's `error` asks and returns true; false when the
    // error is not one to wait on.
    bool WaitFor(int error, int timeoutMs);
    // Sends what waits in the buffer; false when the connection is gone.
    bool Flush();

    std::unique_ptr<SSL, TSslFree> ssl_;
    Wait wait_;
    int timeoutMs_;
    // Set once the server has ended the data.
    bool ended_ = false;
};
