#pragma once

#include "core/engine/transport/TransferPace.h"
#include "core/engine/transport/TransportCallbacks.h"

#include <QString>
#include <QtGlobal>

// How a connection is encrypted: not at all, from the first byte, or after
// the protocol's upgrade command (STLS, STARTTLS) on a plain connection.
enum class TMailTls { None, FromFirstByte, Upgrade };

// The mode of a direction's settings: the TLS flag, then its upgrade flag.
inline TMailTls MailTlsMode(bool tls, bool upgrade)
{
    if (!tls)
        return TMailTls::None;
    return upgrade ? TMailTls::Upgrade : TMailTls::FromFirstByte;
}

// How to reach a POP3 or SMTP server.
struct TMailServer {
    QString Host;
    quint16 Port = 0;
    TMailTls Tls = TMailTls::None;
    // The stored method number 0..3. OpenSSL 3 offers neither SSL 2 nor SSL 3,
    // so every method negotiates the best protocol it has (TLS 1.2 or later).
    int TlsMethod = 0;
    // Extra trusted root certificates (PEM) besides the system's; may be empty.
    QString CAFile;
    // The longest the server may stay silent while an answer is awaited.
    int TimeoutMs = 60000;
    // The slowest pace a letter may arrive or leave at.
    TTransferFloor Floor;
    // Told of each letter fetched or sent as it goes; may be empty.
    TTransferProgress Progress;
};

// The port of a setting's text; 0 (refused when connecting) for anything but
// a number from 1 to 65535, so that a mistyped 70000 does not reach port 4464.
inline quint16 MailPortFromText(const QString& text)
{
    bool ok = false;
    const uint port = text.trimmed().toUInt(&ok);
    return ok && port <= 65535 ? quint16(port) : quint16(0);
}
