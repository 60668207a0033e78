/*
 * Brings up a throwaway smbd in a folder of the test and learns from smbstatus which files it has
 * open. Start comes first: it sets the folder and port that the configuration path, the wrapper
 * script and HoldOpen depend on. HoldOpen then connects an smbclient to that port and polls
 * smbstatus, so true means the server itself lists the file, not merely that the client was told
 * to open it.
 */
#include "SambaTestServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace testsupport {

namespace {

// A failed start or a time-out is not told apart from an empty list: the caller gets whatever was
// printed so far, which HoldOpen's loop takes as "not open yet".
QByteArray Smbstatus(const QString& configuration)
{
    QProcess status;
    status.start(QStringLiteral("smbstatus"), {QStringLiteral("-s"), configuration, QStringLiteral("-L"), QStringLiteral("--json")});
    status.waitForFinished(15000);
    return status.readAllStandardOutput();
}

} // namespace

QString TSambaTestServer::Missing()
{
    // Looks in the two system folders instead of the PATH, which for many users leaves out
    // /usr/sbin, where Start takes smbd from.
    for (const char* tool : {"smbd", "smbclient", "smbstatus"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")}).isEmpty())
            return QStringLiteral("%1 is not installed (apt-get install samba smbclient)").arg(QLatin1String(tool));
    if (::geteuid() != 0)
        return QStringLiteral("smbstatus reads Samba's databases only as root");
    return {};
}

bool TSambaTestServer::Start(const QString& folder, const QMap<QString, QString>& shares, QString& error)
{
    folder_ = folder;
    for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "bin"})
        QDir().mkpath(folder_ + u'/' + QLatin1String(sub));
    // The script names /usr/bin/smbstatus in full: with this folder first on the PATH, a bare name
    // would find the script again and loop. "$@" hands on the caller's own arguments unchanged.
    WriteFile(BinFolder() + QStringLiteral("/smbstatus"),
              "#!/bin/sh\nexec /usr/bin/smbstatus -s '" + Configuration().toUtf8() + "' \"$@\"\n");
    QFile::setPermissions(BinFolder() + QStringLiteral("/smbstatus"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Called afresh for each attempt, so port_, the reported ports and smb.conf change together.
    // With port 20145, the file says "smb ports = 20145" and HoldOpen later passes -p 20145.
    const auto configure = [&](QList<quint16>& ports) {
        port_ = FreePort();
        ports = {port_};
        // %1 takes the port and %2 the folder; %m is no place marker for QString and reaches Samba
        // as its own variable. Unknown users become the guest, and the guest is root, so file
        // ownership in the shared folders does not get in the way.
        QString text = QStringLiteral("[global]\n"
                                      "  server role = standalone server\n"
                                      "  smb ports = %1\n"
                                      "  interfaces = 127.0.0.1\n"
                                      "  bind interfaces only = yes\n"
                                      "  private dir = %2/private\n"
                                      "  lock directory = %2/lock\n"
                                      "  state directory = %2/state\n"
                                      "  cache directory = %2/cache\n"
                                      "  pid directory = %2/pid\n"
                                      "  ncalrpc dir = %2/ncalrpc\n"
                                      "  log file = %2/log.%m\n"
                                      "  passdb backend = tdbsam:%2/private/passdb.tdb\n"
                                      "  map to guest = Bad User\n"
                                      "  guest account = root\n"
                                      "  load printers = no\n"
                                      "  printcap name = /dev/null\n"
                                      "  disable spoolss = yes\n"
                                      "  server min protocol = SMB2\n")
                           .arg(port_)
                           .arg(folder_);
        // One arg() call with both values fills them in a single pass, so a "%2" inside a share
        // name stays as it is.
        for (auto share = shares.begin(); share != shares.end(); ++share)
            text += QStringLiteral("[%1]\n  path = %2\n  read only = no\n  guest ok = yes\n").arg(share.key(), share.value());
        WriteFile(Configuration(), text.toUtf8());
        // A process group of its own: smbd ends its whole group when it ends.
        return QStringList{QStringLiteral("-F"), QStringLiteral("-s"),
                           Configuration(), QStringLiteral("--debug-stdout"), QStringLiteral("-d1")};
    };
    return StartOnFreePorts(server_, QStringLiteral("/usr/sbin/smbd"), configure, error);
}

bool TSambaTestServer::HoldOpen(const QString& share, const QString& path, QString& error)
{
    const QString before = QString::fromUtf8(Smbstatus(Configuration()));
    auto client = std::make_unique<ChildProcess>();
    if (!client->Start(QStringLiteral("smbclient"),
                       {QStringLiteral("//127.0.0.1/") + share, QStringLiteral("-p"), QString::number(port_),
                        QStringLiteral("-N"), QStringLiteral("-s"), Configuration()})) {
        error = client->Error();
        return false;
    }
    // smbclient keeps a file it opened until it is told to close it or ends.
    client->Process().write(QStringLiteral("open %1\n").arg(path).toUtf8());
    client->Process().waitForBytesWritten(5000);
    // Kept before the outcome is known: a client whose file never shows up still takes an index in
    // Client() and stays alive, while one that failed to start takes none. The error text below
    // also reads its output from here.
    clients_.push_back(std::move(client));
    // Compared as plain text with the JSON, so path must be spelled as smbstatus prints it,
    // relative to the share.
    const QString wanted = QStringLiteral("\"filename\": \"%1\"").arg(path);
    // At most 150 rounds with a pause of 100 ms; the time smbstatus itself takes comes on top of
    // the 15 s.
    for (int waited = 0; waited < 15000; waited += 100) {
        if (QString::fromUtf8(Smbstatus(Configuration())).contains(wanted))
            return true;
        ::usleep(100 * 1000);
    }
    error = QStringLiteral("smbstatus never showed %1 open: client said \"%2\", server said \"%3\"")
                .arg(path, QString::fromUtf8(clients_.back()->Output()), QString::fromUtf8(server_.Output()));
    return false;
}

} // namespace testsupport
