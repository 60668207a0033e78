#pragma once

#include <QSslConfiguration>
#include <QString>

class QSslSocket;

// The TLS set-up of an FTP session: TLS 1.2 or later, the server certificate
// verified against the system roots plus the PEM roots of `caFile` (none when
// empty), and sessions kept so that the data connections can resume the
// control connection's session, as many servers demand. Throws TFtpError when
// `caFile` cannot be used.
QSslConfiguration FtpTlsConfiguration(const QString& caFile);

// Runs the client handshake on a connected socket and waits for it within
// `timeoutMs` in all. Throws TFtpError naming `what` and the reasons.
void FtpStartClientTls(QSslSocket& socket, const QSslConfiguration& config, const QString& peerName, int timeoutMs,
                       const QString& what);
