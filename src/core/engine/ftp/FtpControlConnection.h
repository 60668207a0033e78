#pragma once

#include "core/engine/ftp/FtpDataTls.h"
#include "core/engine/ftp/FtpReply.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>

#include <memory>

// The control connection of an FTP session, used in blocking mode on the
// calling thread: commands out, replies in. Each reply as a whole must arrive
// within the read time-out, so a server that drips a byte now and then cannot
// hold the session. After a time-out or a reply it cannot read, the
// connection is marked broken (the next reply could belong to an earlier
// command) and refuses further use.
class TFtpControlConnection {
public:
    TFtpControlConnection(int connectTimeoutMs, int readTimeoutMs);
    ~TFtpControlConnection();
    TFtpControlConnection(const TFtpControlConnection&) = delete;
    TFtpControlConnection& operator=(const TFtpControlConnection&) = delete;

    // Connects and reads the greeting; throws TFtpError.
    void Open(const QString& host, int port);
    // AUTH TLS and the handshake, the certificate checked for `peerName`;
    // throws TFtpError when the server refuses or the check fails.
    void StartTls(const QSslConfiguration& config, const QString& peerName);
    // The TLS rules of the data connections; null on a plain session.
    const TFtpDataTlsContext* DataTls() const { return dataTls_.get(); }
    // The TLS session the server gave, as DER, for the data connections to
    // resume: asked afresh for each, since a server may send it only after
    // the handshake and replace it later.
    QByteArray TlsSession() const { return socket_.sslConfiguration().sessionTicket(); }
    bool IsUsable() const;
    void MarkBroken();
    // Drops the connection without a word to the server.
    void Close();

    // Sends one command and reads its reply. Throws TFtpError only when no
    // reply could be read; a refusal is returned for the caller to judge.
    TFtpReply Command(const QString& command);
    void Send(const QString& command);
    TFtpReply ReadReply();
    // Reads a reply only when one arrives within `timeoutMs`; else marks the
    // connection broken and returns a reply with code 0.
    TFtpReply ReadReplyWithin(int timeoutMs);

    QHostAddress PeerAddress() const { return socket_.peerAddress(); }
    QHostAddress LocalAddress() const { return socket_.localAddress(); }
    int ConnectTimeoutMs() const { return connectTimeoutMs_; }
    int ReadTimeoutMs() const { return readTimeoutMs_; }

    // Limits on what a server may send as one reply.
    static constexpr int kMaxLineLength = 8192;
    static constexpr int kMaxReplyLines = 2000;
    static constexpr int kMaxReplyBytes = 1 << 20;

private:
    QByteArray ReadLine(const QDeadlineTimer& deadline, int timeoutMs);
    TFtpReply ReadReplyFor(int timeoutMs);
    [[noreturn]] void Fail(const QString& message);
    // Drops the connection and fails once the program is ending.
    void FailOnStop();

    QSslSocket socket_;
    QByteArray buffer_;
    std::unique_ptr<TFtpDataTlsContext> dataTls_;
    int connectTimeoutMs_;
    int readTimeoutMs_;
    bool broken_ = false;
};
