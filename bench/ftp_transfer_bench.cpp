// Download and upload of a large file over loopback against vsftpd: the
// program's FTP client against curl on the same server, file and run.
// QUORVANDEL_FTP_BENCH_MIB sets the file size (default 1024 MiB);
// QUORVANDEL_FTP_BENCH_TLS=1 runs every transfer over explicit TLS.
#include "core/engine/ftp/FtpClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "Comparison.h"
#include "RandomFile.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

struct TBenchServer {
    QTemporaryDir dir;
    QProcess vsftpd;
    int port = 0;
    qint64 size = 0;
    bool tls = false;

    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Url(const QString& name) const { return QStringLiteral("ftp://127.0.0.1:%1/root/%2").arg(port).arg(name); }
};

std::unique_ptr<TBenchServer> gServer;

int FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool StartServer(qint64 size)
{
    gServer = std::make_unique<TBenchServer>();
    TBenchServer& s = *gServer;
    s.size = size;
    QDir(s.dir.path()).mkpath("root");
    QDir(s.dir.path()).mkpath("empty");
    QFile::setPermissions(s.Path("root"), QFileDevice::Permissions(0x7777));
    if (!WriteRandomFile(s.Path("root/big.bin"), size))
        return false;

    s.tls = qEnvironmentVariableIntValue("QUORVANDEL_FTP_BENCH_TLS") == 1;
    if (s.tls
        && QProcess::execute(QStringLiteral("openssl"),
                             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", s.Path("key.pem"), "-out",
                              s.Path("cert.pem")})
               != 0)
        return false;
    s.port = FreePort();
    const QString config = QStringLiteral(
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
        "run_as_launching_user=YES\nanonymous_enable=YES\nanon_root=%2\nno_anon_password=YES\n"
        "write_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\nanon_world_readable_only=NO\n"
        "anon_umask=022\nlocal_enable=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
        "secure_chroot_dir=%3\npasv_enable=YES\nconnect_from_port_20=NO\ncheck_shell=NO\nxferlog_enable=NO\n")
                               .arg(s.port).arg(s.dir.path(), s.Path("empty"))
        + (s.tls ? QStringLiteral("ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                                  "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nstrict_ssl_read_eof=YES\n"
                                  "strict_ssl_write_shutdown=YES\nrsa_cert_file=%1\n"
                                  "rsa_private_key_file=%2\n")
                       .arg(s.Path("cert.pem"), s.Path("key.pem"))
                 : QString());
    QFile conf(s.Path("vsftpd.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write(config.toUtf8()) < 0)
        return false;
    conf.close();
    s.vsftpd.start(QStringLiteral("/usr/sbin/vsftpd"), {s.Path("vsftpd.conf")});
    if (!s.vsftpd.waitForStarted(5000))
        return false;
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(s.port));
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

TFtpSettings Settings()
{
    TFtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = gServer->port;
    s.user = QStringLiteral("anonymous");
    s.password = QStringLiteral("bench@localhost");
    s.passive = true;
    s.readTimeoutMs = 20000;
    s.tls = gServer->tls;
    s.caFile = gServer->tls ? gServer->Path("cert.pem") : QString();
    return s;
}

// Every transfer starts with no dirty pages left by the one before, so that
// neither side pays for the other's write-back.
void SettleDisk()
{
    ::sync();
}

QString Label(const char* what)
{
    return QStringLiteral("FTP %1 %2 MiB%3").arg(QLatin1String(what)).arg(gServer->size >> 20).arg(gServer->tls ? " TLS" : "");
}

TPeerRun Curl(const QStringList& args, const QString& then = {})
{
    QStringList command{"curl", "-s", "-S", "--fail"};
    if (gServer->tls)
        command << "--ssl-reqd" << "--cacert" << gServer->Path("cert.pem");
    command += args;
    QStringList quoted;
    for (const QString& arg : command)
        quoted << QLatin1Char('\'') + arg + QLatin1Char('\'');
    SettleDisk();
    return RunPeerShell(quoted.join(u' ') + then);
}

// Our client's transfer, timed from the connection to the disconnection as
// curl's run is.
template <typename Transfer>
TOwnRun Ours(Transfer&& transfer)
{
    SettleDisk();
    return MeasureOwn([&] {
        TFtpClient client(Settings());
        client.Connect();
        transfer(client);
        client.Disconnect();
        return true;
    });
}

void BM_Download(benchmark::State& state)
{
    int run = 0;
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun curl, curlSynced;
        TakeTurns(
            run++,
            [&] {
                ours = Ours([](TFtpClient& client) {
                    client.Download(QStringLiteral("root/big.bin"), gServer->Path("down.bin"));
                });
            },
            [&] {
                curl = Curl({"-o", gServer->Path("down-curl.bin"), gServer->Url("big.bin")});
                // The client flushes a download to disk before it replaces
                // the old archive (the server's copy may be deleted right
                // after); curl does not. This run adds the same flush to curl.
                curlSynced = Curl({"-o", gServer->Path("down-curl.bin"), gServer->Url("big.bin")},
                                  QStringLiteral(" && sync '%1'").arg(gServer->Path("down-curl.bin")));
            });
        if (!curl.ok || !curlSynced.ok)
            state.SkipWithError(qPrintable(QStringLiteral("curl failed: ") + curl.output + curlSynced.output));
        if (QFileInfo(gServer->Path("down.bin")).size() != gServer->size)
            state.SkipWithError("download incomplete");
        state.SetIterationTime(ours.seconds);
        RecordComparison(Label("download"), QStringLiteral("curl"), ours, curl);
        RecordComparison(Label("download"), QStringLiteral("curl+sync"), ours, curlSynced);
    }
    state.SetBytesProcessed(state.iterations() * gServer->size);
}

void BM_Upload(benchmark::State& state)
{
    int run = 0;
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun curl;
        TakeTurns(
            run++,
            [&] {
                ours = Ours([](TFtpClient& client) {
                    client.Upload(gServer->Path("root/big.bin"), QStringLiteral("root/up.bin"));
                });
            },
            [&] { curl = Curl({"-T", gServer->Path("root/big.bin"), gServer->Url("up-curl.bin")}); });
        if (!curl.ok)
            state.SkipWithError(qPrintable(QStringLiteral("curl failed: ") + curl.output));
        if (QFileInfo(gServer->Path("root/up.bin")).size() != gServer->size)
            state.SkipWithError("upload incomplete");
        state.SetIterationTime(ours.seconds);
        RecordComparison(Label("upload"), QStringLiteral("curl"), ours, curl);
    }
    state.SetBytesProcessed(state.iterations() * gServer->size);
}

BENCHMARK(BM_Download)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = qEnvironmentVariableIsSet("QUORVANDEL_FTP_BENCH_MIB")
        ? qEnvironmentVariableIntValue("QUORVANDEL_FTP_BENCH_MIB") : 1024;
    if (!StartServer(mib << 20)) {
        std::fprintf(stderr, "vsftpd could not be started\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gServer->vsftpd.kill();
    gServer->vsftpd.waitForFinished();

    PrintComparisons();
    return 0;
}
