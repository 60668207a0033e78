#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <optional>

class TFtpControlConnection;

// The port of a PASV reply ("227 ... (h1,h2,h3,h4,p1,p2)"). The host part is
// read but not used: the data connection goes only to the control
// connection's peer, so a reply cannot send it to a third host.
std::optional<quint16> ParsePasvPort(const QString& replyText);
// The port of an EPSV reply ("229 ... (|||port|)").
std::optional<quint16> ParseEpsvPort(const QString& replyText);

// The data connection of one transfer. Passive: the client connects to the
// port the server named. Active: the client listens on the control
// connection's local address and accepts only the control peer.
class TFtpDataChannel {
public:
    // Sends EPSV (when `useEpsv`) or PASV and connects. Returns nullptr when
    // the server refused EPSV, so that the caller can fall back to PASV.
    static std::unique_ptr<TFtpDataChannel> OpenPassive(TFtpControlConnection& control, bool useEpsv);
    // Listens and sends PORT (EPRT on IPv6).
    static std::unique_ptr<TFtpDataChannel> OpenActive(TFtpControlConnection& control);

    // Waits for the server's connection in active mode; nothing in passive mode.
    void Establish();

    // The bulk data goes straight through the connected socket's descriptor:
    // Qt's buffering would copy every byte once more. Each wait is bounded by
    // the read time-out; failures throw TFtpError.
    // Up to `size` bytes; 0 when the server has closed the data connection.
    qint64 Receive(char* buffer, qint64 size);
    void SendAll(const char* data, qint64 size);
    // Sends an open file from its start to its end without copying it through
    // the program. False, with nothing sent, where the system cannot do that
    // for this file.
    bool SendFile(int fileDescriptor);
    // Ends the data connection: the end of an upload, or giving up on a transfer.
    void Close();

private:
    TFtpDataChannel(const QHostAddress& peer, int readTimeoutMs);
    void Wait(short events);

    std::unique_ptr<QTcpServer> listener_;
    std::unique_ptr<QTcpSocket> socket_;
    QHostAddress peer_;
    int readTimeoutMs_;
};
