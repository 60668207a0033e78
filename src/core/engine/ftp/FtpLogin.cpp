#include "core/engine/ftp/FtpLogin.h"

#include "core/engine/ftp/FtpControlConnection.h"
#include "core/engine/ftp/FtpError.h"

namespace {

// USER, then PASS only when the server asks for it with 331; 230 at either
// step ends this login.
void UserAndPass(TFtpControlConnection& control, const QString& user, const QString& password)
{
    const TFtpReply userReply = control.Command(QStringLiteral("USER ") + user);
    if (userReply.code == 230)
        return;
    if (userReply.code != 331)
        ThrowRefused(userReply);
    const TFtpReply passReply = control.Command(QStringLiteral("PASS ") + password);
    if (passReply.code != 230 && passReply.code != 202)
        ThrowRefused(passReply);
}

void ProxyLogIn(TFtpControlConnection& control, const TFtpSettings& settings)
{
    if (!settings.proxyUser.isEmpty())
        UserAndPass(control, settings.proxyUser, settings.proxyPassword);
}

// SITE and OPEN only point the proxy at the server; their reply is not judged,
// so the same settings also work straight against a server that ignores them.
void PointProxyAt(TFtpControlConnection& control, const QString& verb, const QString& host)
{
    control.Command(verb + QLatin1Char(' ') + host);
}

// The server as a proxy is told it: the host, with ":" and the port when the
// port is not FTP's own, the form proxies read (a proxy that is not told the
// port goes to 21).
QString ServerForProxy(const TFtpSettings& s)
{
    return s.port == 21 ? s.host : s.host + QLatin1Char(':') + QString::number(s.port);
}

} // namespace

TFtpProxyType FtpProxyTypeFromIndex(int index)
{
    return index >= 0 && index <= 5 ? TFtpProxyType(index) : TFtpProxyType::None;
}

TFtpEndpoint FtpConnectionTarget(const TFtpSettings& settings)
{
    if (settings.proxyType != TFtpProxyType::None && !settings.proxyHost.isEmpty())
        return {settings.proxyHost, settings.proxyPort};
    return {settings.host, settings.port};
}

void FtpLogIn(TFtpControlConnection& control, const TFtpSettings& s)
{
    switch (s.proxyType) {
    case TFtpProxyType::None:
        UserAndPass(control, s.user, s.password);
        break;
    case TFtpProxyType::UserSite:
        ProxyLogIn(control, s);
        UserAndPass(control, s.user + QLatin1Char('@') + ServerForProxy(s), s.password);
        break;
    case TFtpProxyType::Site:
        ProxyLogIn(control, s);
        PointProxyAt(control, QStringLiteral("SITE"), ServerForProxy(s));
        UserAndPass(control, s.user, s.password);
        break;
    case TFtpProxyType::Open:
        ProxyLogIn(control, s);
        PointProxyAt(control, QStringLiteral("OPEN"), ServerForProxy(s));
        UserAndPass(control, s.user, s.password);
        break;
    case TFtpProxyType::UserPass:
        UserAndPass(control, s.user + QLatin1Char('@') + s.proxyUser + QLatin1Char('@') + ServerForProxy(s),
                    s.proxyPassword.isEmpty() ? s.password : s.password + QLatin1Char('@') + s.proxyPassword);
        break;
    case TFtpProxyType::Transparent:
        ProxyLogIn(control, s);
        UserAndPass(control, s.user, s.password);
        break;
    }
}
