#pragma once

#include "core/engine/transport/TransferPace.h"
#include "core/engine/transport/TransportCallbacks.h"

#include <QString>

// The kinds of FTP proxy, in the order of the stored proxy-type index 0..5.
enum class TFtpProxyType {
    None = 0,        // USER user, PASS password
    UserSite = 1,    // USER user@host
    Site = 2,        // SITE host, then the login
    Open = 3,        // OPEN host, then the login
    UserPass = 4,    // USER user@proxyuser@host, PASS pass@proxypass
    Transparent = 5, // proxy login, then the plain login
};

// Everything the FTP client needs to reach and log in to a server.
struct TFtpSettings {
    QString host;
    int port = 21;
    QString user;
    QString password;
    bool passive = false;

    TFtpProxyType proxyType = TFtpProxyType::None;
    QString proxyHost;
    int proxyPort = 0;
    QString proxyUser;
    QString proxyPassword;

    // FTP over explicit TLS: AUTH TLS before the login, the data channel
    // protected too, the certificate checked against the system roots and
    // `caFile` (extra trusted roots, PEM; empty for none).
    bool tls = false;
    QString caFile;

    // How long the client waits for connecting (host lookup included), for
    // each reply as a whole and for progress of a transfer. Finite, so that
    // no server can hold a job forever, however slowly it sends.
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 60000;
    // The slowest pace a download, upload or listing may keep.
    TTransferFloor floor;
    // Told of each download and upload as it goes; may be empty.
    TTransferProgress progress;
};

// The stored proxy-type index as a type; an index outside 0..5 reads as no proxy.
TFtpProxyType FtpProxyTypeFromIndex(int index);
