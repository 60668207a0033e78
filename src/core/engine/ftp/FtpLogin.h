#pragma once

#include "core/engine/ftp/FtpSettings.h"

#include <QString>

class TFtpControlConnection;

// Where the control connection goes: the proxy for proxy types 1 to 5 when a
// proxy host is set, else the server itself.
struct TFtpEndpoint {
    QString host;
    int port = 0;
};
TFtpEndpoint FtpConnectionTarget(const TFtpSettings& settings);

// The login dialogue of the settings' proxy type, over a connection that has
// read the greeting. Throws TFtpError with the server's reply when refused.
void FtpLogIn(TFtpControlConnection& control, const TFtpSettings& settings);
