#pragma once

#include "core/engine/mail/MailServer.h"
#include "core/engine/transport/TransferPace.h"

#include <QByteArray>
#include <memory>
#include <optional>

class QIODevice;
class QSslSocket;

// A blocking line-oriented connection to a mail server on the calling thread,
// plain, with TLS from the first byte, or upgraded later by StartTls. Every
// wait is bounded by the server's time-out and ends at once when the program
// is ending; every failure throws TMailError. Closed (aborted) on destruction.
class TMailConnection {
public:
    explicit TMailConnection(TMailServer server);
    ~TMailConnection();
    TMailConnection(const TMailConnection&) = delete;
    TMailConnection& operator=(const TMailConnection&) = delete;

    // Connects and, with TLS from the first byte, completes the handshake with
    // the certificate verified against the system roots, the CA file and the
    // host name. TLS 1.2 or later only.
    void Open();
    // Starts TLS on the open plain connection once the server agreed to it
    // (STLS, STARTTLS), with the same checks as Open.
    void StartTls();
    bool IsOpen() const;
    // One line without its CR LF; a line longer than any server line may be fails.
    QByteArray ReadLine();
    // The next piece of a line of any length: the whole rest of the line
    // without its CR LF (complete true), or a long piece of it (complete false).
    QByteArray ReadLinePiece(bool& complete);
    // Whatever has arrived (waiting for at least one byte), up to a bounded size.
    QByteArray ReadSome();
    // Sends text + CR LF.
    void WriteLine(const QByteArray& text);
    // Sends raw bytes, waiting while the socket holds more than a small backlog.
    void Write(const QByteArray& data);
    // Waits until everything written has left.
    void Flush();
    // Between these two a letter moves: its bytes must keep the pace of the
    // server's floor, else the wait fails naming the rate.
    void BeginTransfer() { pace_.emplace(server_.Floor); }
    void EndTransfer() { pace_.reset(); }
    // Says goodbye to the socket; never throws.
    void Close();
    // Drops the connection at once, saying nothing more; never throws.
    void Abort();

    // "host:port", for messages.
    QString Peer() const;
    TMailTls Tls() const { return server_.Tls; }
    // Whom to tell how far a letter is (may be empty).
    const TTransferProgress& Progress() const { return server_.Progress; }

private:
    void WaitForData();
    void WaitForBytesWritten(const QString& failure);
    // Throws when the program is ending or a letter falls below the floor.
    void CheckPace();
    void WaitForHandshake();
    [[noreturn]] void FailWithSocketError(const QString& what);

    TMailServer server_;
    std::unique_ptr<QSslSocket> socket_;
    std::optional<TTransferPace> pace_;
};
