#include "FtpServers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

namespace testsupport {

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// Starts one of the Python servers with "--port 0" and reads the port the
// system gave it from its first line, so that servers of tests running in
// parallel can never pick the same port.
QString StartPythonServer(ChildProcess& process, int& port, const QStringList& args)
{
    if (!process.Start(kPython, args + QStringList{QStringLiteral("--port"), QStringLiteral("0")}))
        return QStringLiteral("%1 did not start: %2").arg(kPython, process.Error());
    QProcess& p = process.Process();
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        while (p.canReadLine()) {
            const QByteArray line = p.readLine();
            seen += line;
            if (line.startsWith("PORT ")) {
                port = line.mid(5).trimmed().toInt();
                return {};
            }
        }
        if (p.state() == QProcess::NotRunning)
            break;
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
    while (!probe.canReadLine() && probe.waitForReadyRead(1000)) {
    }
    return probe.readLine();
}

} // namespace

QString MissingPyftpdlib()
{
    const QString missing = MissingTool(kPython);
    if (!missing.isEmpty())
        return missing;
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
    if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        return {};
    return QStringLiteral("pyftpdlib is not installed for %1 (scripts/install-deps installs python3-pyftpdlib)").arg(kPython);
}

QString TPyFtpServer::Start(const QString& root, const Options& o)
{
    QStringList args{ServerScript(QStringLiteral("ftp_server.py")), QStringLiteral("--root"), root,
                     QStringLiteral("--user"), o.user, QStringLiteral("--password"), o.password};
    if (!o.masquerade.isEmpty())
        args << QStringLiteral("--masquerade") << o.masquerade;
    if (o.noEpsv)
        args << QStringLiteral("--no-epsv");
    if (o.breakAfter >= 0)
        args << QStringLiteral("--break-after") << QString::number(o.breakAfter);
    if (o.breakUploadAfter >= 0)
        args << QStringLiteral("--break-upload-after") << QString::number(o.breakUploadAfter);
    if (!o.perm.isEmpty())
        args << QStringLiteral("--perm") << o.perm;
    return StartPythonServer(process_, port_, args);
}

// vsftpd needs its port in its configuration: it takes one that was free a
// moment ago, and when a server of a parallel test got it first (ours then
// ends, unable to bind), a fresh port is tried.
QString TVsftpdServer::Start(const QString& root, const QString& workDir)
{
    const QString emptyDir = workDir + QStringLiteral("/empty");
    QDir().mkpath(emptyDir);
    QDir().mkpath(root);
    const QString configPath = workDir + QStringLiteral("/vsftpd.conf");
    QString why;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        const QString config = QStringLiteral(
            "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
            "run_as_launching_user=YES\nanonymous_enable=YES\nanon_root=%2\nno_anon_password=YES\n"
            "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
            "anon_world_readable_only=NO\nanon_umask=022\nlocal_enable=NO\nseccomp_sandbox=NO\nisolate=NO\n"
            "isolate_network=NO\nsecure_chroot_dir=%3\npasv_enable=YES\nconnect_from_port_20=NO\n"
            "check_shell=NO\nxferlog_enable=NO\nvsftpd_log_file=%4/vsftpd.log\n")
                                   .arg(port_).arg(root, emptyDir, workDir);
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
            return QStringLiteral("cannot write %1").arg(configPath);
        file.close();
        if (!process_.Start(QStringLiteral("/usr/sbin/vsftpd"), {configPath}))
            return QStringLiteral("vsftpd did not start: %1").arg(process_.Error());
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && process_.Process().state() == QProcess::Running) {
            // Another test's vsftpd may answer on the port while ours fails to
            // bind; ours must still be running after the greeting.
            if (GreetingOn(port_).contains("vsFTPd") && !process_.Process().waitForFinished(100))
                return {};
            QThread::msleep(20);
        }
        process_.Stop();
        why = QStringLiteral("vsftpd does not listen: %1").arg(QString::fromUtf8(process_.Output()));
    }
    return why;
}

QString TRecordingFtpProxy::Start(int upstreamPort, const QString& logPath, const QString& proxyUser,
                                  const QString& proxyPassword, bool relay)
{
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
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TScriptedFtpServer::Start(const QStringList& arguments)
{
    return StartPythonServer(process_, port_,
                             QStringList{ServerScript(QStringLiteral("ftp_scripted_server.py"))} + arguments);
}

} // namespace testsupport
