#pragma once

#include "engine/ftp/FtpReply.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

// The control connection of an FTP session, used in blocking mode on the
// calling thread: commands out, replies in, each wait bounded by a time-out.
// After a time-out or a reply it cannot read, the connection is marked broken
// (the next reply could belong to an earlier command) and refuses further use.
class TFtpControlConnection {
public:
    TFtpControlConnection(int connectTimeoutMs, int readTimeoutMs);
    ~TFtpControlConnection();
    TFtpControlConnection(const TFtpControlConnection&) = delete;
    TFtpControlConnection& operator=(const TFtpControlConnection&) = delete;

    // Connects and reads the greeting; throws TFtpError.
    void Open(const QString& host, int port);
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
    QByteArray ReadLine(int timeoutMs);
    TFtpReply ReadReplyFor(int timeoutMs);
    [[noreturn]] void Fail(const QString& message);

    QTcpSocket socket_;
    QByteArray buffer_;
    int connectTimeoutMs_;
    int readTimeoutMs_;
    bool broken_ = false;
};
