#pragma once

#include "core/engine/transport/TransferPace.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <optional>

class TFtpControlConnection;
class TFtpDataTls;
class TFtpDataTlsContext;

// The port of a PASV reply ("227 ... (h1,h2,h3,h4,p1,p2)"). The host part is
// read but not used: the data connection goes only to the control
// connection's peer, so a reply cannot send it to a third host.
std::optional<quint16> ParsePasvPort(const QString& replyText);
// The port of an EPSV reply ("229 ... (|||port|)").
std::optional<quint16> ParseEpsvPort(const QString& replyText);

// The data connection of one transfer. Passive: the client connects to the
// port the server named. Active: the client listens on the control
// connection's local address and accepts only the control peer. On an
// encrypted session the data connection is encrypted too (the client side of
// the handshake in either mode), resuming the control connection's session.
class TFtpDataChannel {
public:
    ~TFtpDataChannel();
    TFtpDataChannel(const TFtpDataChannel&) = delete;
    TFtpDataChannel& operator=(const TFtpDataChannel&) = delete;

    // Sends EPSV (when `useEpsv`) or PASV and connects. Returns nullptr when
    // the server refused EPSV, so that the caller can fall back to PASV.
    // The transfer must keep the pace of `floor`.
    static std::unique_ptr<TFtpDataChannel> OpenPassive(TFtpControlConnection& control, bool useEpsv,
                                                        const TTransferFloor& floor);
    // Listens and sends PORT (EPRT on IPv6).
    static std::unique_ptr<TFtpDataChannel> OpenActive(TFtpControlConnection& control, const TTransferFloor& floor);

    // After the transfer command: waits for the server's connection in active
    // mode, then runs the TLS handshake on an encrypted session.
    void Establish();

    // Each wait is bounded by the read time-out: a transfer ends when it makes
    // no progress for that long, when it falls below the floor's pace, or at
    // once when the program is ending. Failures throw TFtpError. The data goes
    // straight through the socket's descriptor, encrypted or not: Qt's
    // buffering would copy every byte once more.
    // Up to `size` bytes; 0 when the server has closed the data connection.
    qint64 Receive(char* buffer, qint64 size);
    void SendAll(const char* data, qint64 size);
    // The end of an upload: everything sent (with the TLS closing alert on an
    // encrypted session), our side half-closed so that the server sees the
    // end of the file, then a wait for the server to close (after its own
    // closing alert on an encrypted session), so that nothing it sends late
    // turns the close into a reset that loses the file's end.
    // A server that does not close within the read time-out of no progress
    // is left; its reply says whether it has the file.
    void FinishSending();
    // Gives up on the data connection.
    void Close();

private:
    TFtpDataChannel(const TFtpControlConnection& control, const TTransferFloor& floor);
    // Until the descriptor is ready for `events`, at most `timeoutMs`.
    void Wait(short events, int timeoutMs);
    // Throws when the transfer is too slow or the program is ending.
    void CheckPace();

    std::unique_ptr<QTcpServer> listener_;
    std::unique_ptr<QTcpSocket> socket_;
    QHostAddress peer_;
    int readTimeoutMs_;
    TTransferPace pace_;
    // Set on an encrypted session: its rules and the session to resume.
    const TFtpDataTlsContext* tlsContext_ = nullptr;
    QByteArray tlsSession_;
    // The encryption of the established connection; ends before the socket.
    std::unique_ptr<TFtpDataTls> tls_;
};
