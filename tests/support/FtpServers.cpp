/*
 * Runs FTP servers and proxies as child processes for tests and finds out when each is ready. The
 * Python scripts bind a port of the system's choice and print it, which StartPythonServer reads;
 * the daemons must be told their port, so StartOnFreePort picks one, has the caller's callback
 * prepare the arguments, and polls for the greeting. Either way Start returns an empty string on
 * success and a reason otherwise, and Port is meaningful only after a success. The child belongs
 * to the server object, which therefore has to outlive its use by the test.
 */
#include "FtpServers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <functional>

#include <unistd.h>

namespace testsupport {

namespace {

// The probe in MissingPyftpdlib uses the same interpreter as the servers, so its answer holds for
// them.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Starts one of the Python servers with "--port 0" and reads the port the
// system gave it from its first line, so that servers of tests running in
// parallel can never pick the same port.
QString StartPythonServer(ChildProcess& process, int& port, const QStringList& args)
{
    if (!process.Start(kPython, args + QStringList{QStringLiteral("--port"), QStringLiteral("0")}))
        return QStringLiteral("%1 did not start: %2").arg(kPython, process.Error());
    QProcess& p = process.Process();
    // Lines read here leave the process buffer, so they are kept for the failure message, which
    // joins them with the remaining output.
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        // Only whole lines are looked at, so a port number that has arrived in part is never taken
        // for the full one.
        while (p.canReadLine()) {
            const QByteArray line = p.readLine();
            seen += line;
            if (line.startsWith("PORT ")) {
                // For "PORT 40123" and its newline, mid(5) leaves the digits and the newline,
                // trimmed drops the newline, and the port is 40123.
                port = line.mid(5).trimmed().toInt();
                return {};
            }
        }
        // Checked after the lines are drained, so a server that has ended does not use up the ten
        // seconds, and what it printed before is still read.
        if (p.state() == QProcess::NotRunning)
            break;
        // The wait also makes QProcess collect output, as no event loop runs here; 200 ms bounds
        // how late an exit or the time limit is noticed.
        p.waitForReadyRead(200);
    }
    process.Stop();
    return QStringLiteral("%1 does not listen: %2").arg(args.value(0), QString::fromUtf8(seen + process.Output()));
}

// The greeting of whatever listens on the port; empty when nothing answers.
QByteArray GreetingOn(int port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!probe.waitForConnected(200))
        return {};
    // Waits until a full line is there, a second passes without data, or the peer disconnects.
    // Only the first line is returned, so a banner to look for must be in the first line of the
    // greeting.
    while (!probe.canReadLine() && probe.waitForReadyRead(1000)) {
    }
    return probe.readLine();
}

// Without permissions the file keeps the ones it was created with. Truncate lets a retry write a
// new configuration over the last one.
bool WriteText(const QString& path, const QString& text, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        return false;
    file.close();
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

// Starts a server whose port is in its configuration: `configure` writes the
// configuration for a port that was free a moment ago, and when a server of
// a parallel test got it first (ours then ends, unable to bind), a fresh port
// is tried. Ready when the greeting holds `banner` and ours still runs.
QString StartOnFreePort(ChildProcess& process, int& port, const QString& program,
                        const std::function<QStringList(int port)>& configure, const QByteArray& banner)
{
    QString why;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt takes a new port and has the callback prepare for it, so the callback must
        // stand being called up to five times.
        port = FreePort();
        const QStringList arguments = configure(port);
        // An empty list is the callback's only way to report failure, so a program that needs no
        // arguments cannot be started through here. Neither this failure nor a failed start
        // depends on the port, so both return without another attempt.
        if (arguments.isEmpty())
            return QStringLiteral("cannot write the configuration of %1").arg(program);
        if (!process.Start(program, arguments))
            return QStringLiteral("%1 did not start: %2").arg(program, process.Error());
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && process.Process().state() == QProcess::Running) {
            // The banner alone proves little: a parallel test's server of the same kind may hold
            // the port and greet alike. Ours would then end, so it gets 100 ms to do so;
            // waitForFinished timing out with false means it still runs and the greeting is taken
            // as its own.
            if (GreetingOn(port).contains(banner) && !process.Process().waitForFinished(100))
                return {};
            QThread::msleep(20);
        }
        // The same ChildProcess is started again in the next attempt, so this one has to end
        // first. The reason of the last attempt is what the caller sees.
        process.Stop();
        why = QStringLiteral("%1 does not listen: %2").arg(program, QString::fromUtf8(process.Output()));
    }
    return why;
}

// "secret" hashed the way crypt(3) reads it, for the servers' user files.
const QString kSecretHash = QStringLiteral(
    "$6$quorvandeltest$UtTJMjLp.tnlcADGKyuoKk4kWl/E7nojXu7tK87X5uWzpx2KETpz5Zo3xCyQUPEq3aPkSOUq9.IXTGRa9DzFf0");

bool AsRoot()
{
    return ::geteuid() == 0;
}

} // namespace

// Only builds the path, without checking that it exists: package proftpd-core and program proftpd
// give a path ending in proftpd-core/usr/sbin/proftpd.
QString UnpackedServerProgram(const QString& package, const QString& program)
{
    return QStringLiteral("/opt/quorvandel-test-servers/%1/usr/sbin/%2").arg(package, program);
}

QString MissingPyftpdlib()
{
    const QString missing = MissingTool(kPython);
    if (!missing.isEmpty())
        return missing;
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
    // A failed import makes Python exit with 1. A start failure or a timeout shows as false from
    // waitForFinished, and a crash in the exit status.
    if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        return {};
    return QStringLiteral("pyftpdlib is not installed for %1 (scripts/install-deps installs python3-pyftpdlib)").arg(kPython);
}

// An option is passed on only when it is set, so the script's own default holds for the rest.
QString TPyFtpServer::Start(const QString& root, const Options& o)
{
    QStringList args{ServerScript(QStringLiteral("ftp_server.py")), QStringLiteral("--root"), root,
                     QStringLiteral("--user"), o.user, QStringLiteral("--password"), o.password};
    if (!o.masquerade.isEmpty())
        args << QStringLiteral("--masquerade") << o.masquerade;
    if (o.noEpsv)
        args << QStringLiteral("--no-epsv");
    if (o.listOnly)
        args << QStringLiteral("--list-only");
    // Unset is -1 because 0 is a real value here: it reaches the script as a break after no bytes
    // at all.
    if (o.breakAfter >= 0)
        args << QStringLiteral("--break-after") << QString::number(o.breakAfter);
    if (o.breakUploadAfter >= 0)
        args << QStringLiteral("--break-upload-after") << QString::number(o.breakUploadAfter);
    if (o.shortAfter >= 0)
        args << QStringLiteral("--short-after") << QString::number(o.shortAfter);
    // Here 0 is the unset value, meaning full speed, so only positive rates are passed.
    if (o.rate > 0)
        args << QStringLiteral("--rate") << QString::number(o.rate);
    if (!o.perm.isEmpty())
        args << QStringLiteral("--perm") << o.perm;
    return StartPythonServer(process_, port_, args);
}

// vsftpd needs its port in its configuration: it takes one that was free a
// moment ago, and when a server of a parallel test got it first (ours then
// ends, unable to bind), a fresh port is tried.
QString TVsftpdServer::Start(const QString& root, const QString& workDir, const Tls& tls)
{
    // Serves as secure_chroot_dir, which vsftpd expects to be an existing empty directory.
    const QString emptyDir = workDir + QStringLiteral("/empty");
    QDir().mkpath(emptyDir);
    QDir().mkpath(root);
    const QString configPath = workDir + QStringLiteral("/vsftpd.conf");
    // The callback captures locals by reference, which is fine as StartOnFreePort calls it only
    // before returning.
    return StartOnFreePort(process_, port_, QStringLiteral("/usr/sbin/vsftpd"), [&](int port) {
        // With background=NO vsftpd stays in the process that was started; if it detached, the
        // watched child would end and the start would count as failed. The port fills %1 first,
        // then the three paths fill %2 to %4 in one go, so a percent sign in a path is not taken
        // for a marker.
        QString config = QStringLiteral(
            "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
            "run_as_launching_user=YES\nanonymous_enable=YES\nanon_root=%2\nno_anon_password=YES\n"
            "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
            "anon_world_readable_only=NO\nanon_umask=022\nlocal_enable=NO\nseccomp_sandbox=NO\nisolate=NO\n"
            "isolate_network=NO\nsecure_chroot_dir=%3\npasv_enable=YES\nconnect_from_port_20=NO\n"
            "check_shell=NO\nxferlog_enable=NO\nvsftpd_log_file=%4/vsftpd.log\n")
                             .arg(port).arg(root, emptyDir, workDir);
        // Sessions are anonymous, so it is the force_anon settings that make TLS mandatory for
        // login and data.
        if (!tls.certFile.isEmpty())
            config += QStringLiteral("ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                                     "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\n"
                                     // An upload must end with our TLS closing alert,
                                     // and a download must answer the server's.
                                     "strict_ssl_read_eof=YES\nstrict_ssl_write_shutdown=YES\n"
                                     "rsa_cert_file=%1\n"
                                     "rsa_private_key_file=%2\n")
                          .arg(tls.certFile, tls.keyFile);
        return WriteText(configPath, config) ? QStringList{configPath} : QStringList();
    }, "vsFTPd");
}

namespace {

// mod_tls comes from its own unpacked package, proftpd-mod-crypto.
QString ProFtpdTlsConfig(const TFtpServerTls& tls, const QString& workDir)
{
    // The result ends the ProFTPD configuration, so an empty string simply leaves the server
    // without TLS.
    if (tls.certFile.isEmpty())
        return {};
    // Markers are filled by number, not by position: %4, the protocols, stands first in the text
    // but takes the last argument.
    return QStringLiteral(
               "<IfModule mod_dso.c>\nModulePath /opt/quorvandel-test-servers/proftpd-mod-crypto/usr/lib/proftpd\n"
               "LoadModule mod_tls.c\n</IfModule>\nTLSEngine on\nTLSRequired on\nTLSProtocol %4\n"
               "TLSRSACertificateFile %1\nTLSRSACertificateKeyFile %2\nTLSVerifyClient off\nTLSLog %3/tls.log\n")
        .arg(tls.certFile, tls.keyFile, workDir, tls.protocols);
}

} // namespace

QString TProFtpdServer::Start(const QString& root, const QString& workDir, const TFtpServerTls& tls)
{
    QDir().mkpath(root);
    QDir().mkpath(workDir);
    // The user is the launching one, so that the session reaches the folder
    // whatever the folders above it allow; root's sessions need RootLogin.
    const QString uid = QString::number(::getuid());
    const QString gid = QString::number(::getgid());
    const QString users = workDir + QStringLiteral("/passwd");
    // A passwd line whose home is the served folder, to which "DefaultRoot ~" confines the
    // session. ProFTPD rejects a world-readable AuthUserFile, hence the owner-only permissions.
    // The shell /bin/false is accepted because of "RequireValidShell off".
    if (!WriteText(users, QStringLiteral("user:%1:%2:%3::%4:/bin/false\n").arg(kSecretHash, uid, gid, root),
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("cannot write %1").arg(users);
    const QString configPath = workDir + QStringLiteral("/proftpd.conf");
    const QString program = UnpackedServerProgram(QStringLiteral("proftpd-core"), QStringLiteral("proftpd"));
    return StartOnFreePort(process_, port_, program, [&](int port) {
        // After the port, %2 takes the root-only lines or nothing, %3 the work folder in each of
        // its places, %4 the user file and %5 the TLS part. The pid, scoreboard and log files land
        // in the work folder, so servers running together need separate ones.
        const QString config = QStringLiteral(
            "ServerType standalone\nServerName \"Quorvandel test\"\nDefaultServer on\nPort %1\n"
            "DefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n%2"
            "PidFile %3/proftpd.pid\nScoreboardFile %3/proftpd.scoreboard\nDelayTable none\nWtmpLog off\n"
            "UseReverseDNS off\nAuthOrder mod_auth_file.c\nAuthUserFile %4\nRequireValidShell off\n"
            "DefaultRoot ~\nAllowOverwrite on\nUmask 022\nTransferLog none\nSystemLog %3/proftpd.log\n%5")
                                   .arg(port)
                                   .arg(AsRoot() ? QStringLiteral("User nobody\nGroup nogroup\nRootLogin on\n")
                                                 : QString(),
                                        workDir, users, ProFtpdTlsConfig(tls, workDir));
        // The -n option keeps ProFTPD in the foreground, so that the started process is the server
        // itself.
        return WriteText(configPath, config) ? QStringList{QStringLiteral("-n"), QStringLiteral("-c"), configPath}
                                             : QStringList();
    }, "ProFTPD");
}

QString TPureFtpdServer::Start(const QString& root, const QString& workDir)
{
    if (!AsRoot())
        return QStringLiteral("Pure-FTPd serves virtual users only when started as root");
    QDir().mkpath(root);
    QDir().mkpath(workDir);
    // The digits are hexadecimal, one each for owner, user, group and other, and 7 is read, write
    // and execute. The session runs as id 65534, not as root who made the folder, and could not
    // write there otherwise.
    QFile::setPermissions(root, QFileDevice::Permissions(0x7777));
    const QString users = workDir + QStringLiteral("/pureftpd.passwd");
    const QString database = workDir + QStringLiteral("/pureftpd.pdb");
    // "/./" chroots the user into the folder.
    if (!WriteText(users, QStringLiteral("user:%1:65534:65534::%2/./::::::::::::\n").arg(kSecretHash, root),
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("cannot write %1").arg(users);
    // Pure-FTPd reads the compiled database, not the text file. The port is not part of it, so it
    // is built once, ahead of the attempts.
    QProcess mkdb;
    mkdb.start(QStringLiteral("/opt/quorvandel-test-servers/pure-ftpd/usr/bin/pure-pw"),
               {QStringLiteral("mkdb"), database, QStringLiteral("-f"), users});
    if (!mkdb.waitForFinished(20000) || mkdb.exitCode() != 0)
        return QStringLiteral("pure-pw mkdb failed: %1").arg(QString::fromUtf8(mkdb.readAllStandardError()));
    const QString program = UnpackedServerProgram(QStringLiteral("pure-ftpd"), QStringLiteral("pure-ftpd"));
    // The port goes on the command line, so no file is written here and the list is never empty.
    // -E refuses anonymous logins, -H skips host name lookups and -A chroots every user.
    return StartOnFreePort(process_, port_, program, [&](int port) {
        return QStringList{QStringLiteral("-S"), QStringLiteral("127.0.0.1,%1").arg(port),
                           QStringLiteral("-l"), QStringLiteral("puredb:") + database,
                           QStringLiteral("-E"), QStringLiteral("-H"), QStringLiteral("-A")};
    }, "Pure-FTPd");
}

QString TFtpProxyDaemon::Start(const QString& workDir)
{
    QDir().mkpath(workDir);
    const QString configPath = workDir + QStringLiteral("/ftp-proxy.conf");
    return StartOnFreePort(process_, port_, QStringLiteral("/usr/sbin/ftp-proxy"), [&](int port) {
        // The User and Group lines are added for root only, since another user could not switch to
        // them. AllowMagicUser lets the client name its destination in the user name; the
        // Destination settings apply when it names none.
        const QString config = QStringLiteral(
            "[-Global-]\nServerType standalone\nListen 127.0.0.1\nPort %1\nPidFile %2/ftp-proxy.pid\n%3"
            "AllowMagicUser yes\nDestinationAddress 127.0.0.1\nDestinationPort 21\nSameAddress no\n")
                                   .arg(port)
                                   .arg(workDir, AsRoot() ? QStringLiteral("User nobody\nGroup nogroup\n") : QString());
        return WriteText(configPath, config) ? QStringList{QStringLiteral("-d"), QStringLiteral("-n"),
                                                           QStringLiteral("-f"), configPath}
                                             : QStringList();
    }, "FTP server (Version 1.9");
}

QString TRecordingFtpProxy::Start(int upstreamPort, const QString& logPath, const QString& proxyUser,
                                  const QString& proxyPassword, bool relay)
{
    // Kept so that Commands reads the very file the script is told to write.
    log_ = logPath;
    QStringList args{ServerScript(QStringLiteral("ftp_proxy.py")), QStringLiteral("--upstream-port"),
                     QString::number(upstreamPort), QStringLiteral("--log"), logPath,
                     QStringLiteral("--proxy-user"), proxyUser, QStringLiteral("--proxy-password"), proxyPassword};
    if (relay)
        args << QStringLiteral("--relay");
    return StartPythonServer(process_, port_, args);
}

QStringList TRecordingFtpProxy::Commands() const
{
    const QString text = QString::fromUtf8(ReadFile(log_));
    // The file is read anew on each call, so the result holds what was logged up to then. Skipping
    // empty parts drops the one after the last newline: two logged lines give two entries, not
    // three.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TScriptedFtpServer::Start(const QStringList& arguments)
{
    // StartPythonServer adds the port option itself, so the arguments need none.
    return StartPythonServer(process_, port_,
                             QStringList{ServerScript(QStringLiteral("ftp_scripted_server.py"))} + arguments);
}

QString TUploadEndFtpServer::Start(const QString& root, const Options& o)
{
    QStringList args{ServerScript(QStringLiteral("ftp_tls_upload_server.py")), QStringLiteral("--root"), root};
    // The certificate alone switches TLS on, so keyFile must be set along with it.
    if (!o.certFile.isEmpty())
        args << QStringLiteral("--cert") << o.certFile << QStringLiteral("--key") << o.keyFile;
    if (o.ticketDelayMs > 0)
        args << QStringLiteral("--ticket-delay-ms") << QString::number(o.ticketDelayMs);
    if (o.receiveBuffer > 0)
        args << QStringLiteral("--receive-buffer") << QString::number(o.receiveBuffer);
    if (o.neverClose)
        args << QStringLiteral("--never-close");
    if (o.noFinalReply)
        args << QStringLiteral("--no-final-reply");
    return StartPythonServer(process_, port_, args);
}

} // namespace testsupport
