/*
 * Runs FTP servers and a recording proxy as child processes for tests, each on its own free port.
 * Every Start returns an empty string once the port answers, and otherwise a text with the reason,
 * so callers test for emptiness and print the rest. The Python scripts are told their port on the
 * command line through one shared helper, while vsftpd reads it from a config file written just
 * before the launch.
 */
#include "FtpTestServers.h"

#include <QDir>
#include <QFile>

using namespace testsupport;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

QString StartOnFreePort(ChildProcess& process, int& port, const QString& program, QStringList args,
                        bool portArgument = true)
{
    port = FreePort();
    if (portArgument)
        args << QStringLiteral("--port") << QString::number(port);
    if (!process.Start(program, args))
        return QStringLiteral("%1 did not start: %2").arg(program, process.Error());
    // A started process is not yet a listening one, so a client could still be refused here. On
    // failure the child is stopped rather than left running, and its output becomes the reason.
    if (!WaitForPort(quint16(port))) {
        process.Stop();
        return QStringLiteral("%1 does not listen: %2").arg(program, QString::fromUtf8(process.Output()));
    }
    return {};
}

} // namespace

QString MissingPyftpdlib()
{
    const QString missing = MissingTool(kPython);
    if (!missing.isEmpty())
        return missing;
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
    // All three conditions count: an end within 20 seconds, no crash, and exit code 0, which
    // Python gives only if the import succeeded.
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
    // Zero is a real limit and is passed on; a negative value leaves the option out.
    if (o.breakAfter >= 0)
        args << QStringLiteral("--break-after") << QString::number(o.breakAfter);
    if (o.breakUploadAfter >= 0)
        args << QStringLiteral("--break-upload-after") << QString::number(o.breakUploadAfter);
    if (!o.perm.isEmpty())
        args << QStringLiteral("--perm") << o.perm;
    return StartOnFreePort(process_, port_, kPython, args);
}

QString TVsftpdServer::Start(const QString& root, const QString& workDir)
{
    const QString emptyDir = workDir + QStringLiteral("/empty");
    QDir().mkpath(emptyDir);
    QDir().mkpath(root);
    port_ = FreePort();
    // The port fills %1 first, then the three paths fill %2 to %4 in a single pass, so a percent
    // sign within a path is not taken for a placeholder. With background=NO vsftpd stays the
    // direct child that process_ can stop.
    const QString config = QStringLiteral(
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
        "run_as_launching_user=YES\nanonymous_enable=YES\nanon_root=%2\nno_anon_password=YES\n"
        "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
        "anon_world_readable_only=NO\nanon_umask=022\nlocal_enable=NO\nseccomp_sandbox=NO\nisolate=NO\n"
        "isolate_network=NO\nsecure_chroot_dir=%3\npasv_enable=YES\nconnect_from_port_20=NO\n"
        "check_shell=NO\nxferlog_enable=NO\nvsftpd_log_file=%4/vsftpd.log\n")
                               .arg(port_).arg(root, emptyDir, workDir);
    const QString configPath = workDir + QStringLiteral("/vsftpd.conf");
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return QStringLiteral("cannot write %1").arg(configPath);
    // Closing flushes the buffered text to disk, which must happen before vsftpd reads the file at
    // its start.
    file.close();
    const QString program = QStringLiteral("/usr/sbin/vsftpd");
    if (!process_.Start(program, {configPath}))
        return QStringLiteral("vsftpd did not start: %1").arg(process_.Error());
    if (!WaitForPort(quint16(port_))) {
        process_.Stop();
        return QStringLiteral("vsftpd does not listen: %1").arg(QString::fromUtf8(process_.Output()));
    }
    return {};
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
    return StartOnFreePort(process_, port_, kPython, args);
}

QStringList TRecordingFtpProxy::Commands() const
{
    // The log is read afresh on each call, so the result grows as the proxy writes. Skipping empty
    // parts drops the piece after the last line end.
    const QString text = QString::fromUtf8(ReadFile(log_));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TScriptedFtpServer::Start(const QStringList& arguments)
{
    return StartOnFreePort(process_, port_, kPython,
                           QStringList{ServerScript(QStringLiteral("ftp_scripted_server.py"))} + arguments);
}
