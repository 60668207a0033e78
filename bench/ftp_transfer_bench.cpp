// Download and upload of a large file over loopback against vsftpd: the
// program's FTP client against curl on the same server, file and run.
// QUORVANDEL_FTP_BENCH_MIB sets the file size (default 1024 MiB);
// QUORVANDEL_FTP_BENCH_TLS=1 runs every transfer over explicit TLS.
#include "engine/ftp/FtpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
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
// Seconds and bytes per benchmark, for the ratios printed at the end.
QMap<QString, std::pair<double, double>> gTotals;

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
    QFile big(s.Path("root/big.bin"));
    if (!big.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : chunk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    for (qint64 written = 0; written < size; written += chunk.size())
        big.write(chunk.constData(), qMin<qint64>(chunk.size(), size - written));
    big.close();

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
                                  "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nrsa_cert_file=%1\n"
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

void Record(benchmark::State& state, const QString& name, double seconds)
{
    gTotals[name].first += seconds;
    gTotals[name].second += double(gServer->size);
    state.SetIterationTime(seconds);
}

// Our peak is the whole benchmark process's; curl's is measured by
// /usr/bin/time, since a child's own figure would include the pages it
// inherited from this process before exec.
double gCurlPeakMiB = 0;

void Finish(benchmark::State& state, bool curl)
{
    state.SetBytesProcessed(state.iterations() * gServer->size);
    if (curl) {
        state.counters["peak_rss_MiB"] = gCurlPeakMiB;
        return;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

bool RunCurl(const QStringList& args)
{
    QProcess curl;
    QStringList tls;
    if (gServer->tls)
        tls << "--ssl-reqd" << "--cacert" << gServer->Path("cert.pem");
    curl.start(QStringLiteral("/usr/bin/time"),
               QStringList{"-f", "peak-kib %M", "curl", "-s", "-S", "--fail"} + tls + args);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return false;
    const QList<QByteArray> lines = curl.readAllStandardError().trimmed().split('\n');
    if (!lines.isEmpty() && lines.last().startsWith("peak-kib "))
        gCurlPeakMiB = qMax(gCurlPeakMiB, lines.last().mid(9).toDouble() / 1024.0);
    return true;
}

void BM_DownloadOurs(benchmark::State& state)
{
    for (auto _ : state) {
        SettleDisk();
        QElapsedTimer timer;
        timer.start();
        TFtpClient client(Settings());
        client.Connect();
        client.Download(QStringLiteral("root/big.bin"), gServer->Path("down.bin"));
        client.Disconnect();
        Record(state, "download ours", timer.nsecsElapsed() / 1e9);
        if (QFileInfo(gServer->Path("down.bin")).size() != gServer->size)
            state.SkipWithError("download incomplete");
    }
    Finish(state, false);
}

void BM_DownloadCurl(benchmark::State& state)
{
    for (auto _ : state) {
        SettleDisk();
        QElapsedTimer timer;
        timer.start();
        if (!RunCurl({"-o", gServer->Path("down-curl.bin"), gServer->Url("big.bin")}))
            state.SkipWithError("curl failed");
        Record(state, "download curl", timer.nsecsElapsed() / 1e9);
    }
    Finish(state, true);
}

// The client flushes a download to disk before it replaces the old archive
// (the server's copy may be deleted right after); curl does not. This variant
// adds the same flush to curl, for a like-for-like figure.
void BM_DownloadCurlSynced(benchmark::State& state)
{
    for (auto _ : state) {
        SettleDisk();
        QElapsedTimer timer;
        timer.start();
        if (!RunCurl({"-o", gServer->Path("down-curl.bin"), gServer->Url("big.bin")})
            || QProcess::execute(QStringLiteral("sync"), {gServer->Path("down-curl.bin")}) != 0)
            state.SkipWithError("curl or sync failed");
        Record(state, "download curl+sync", timer.nsecsElapsed() / 1e9);
    }
    Finish(state, true);
}

void BM_UploadOurs(benchmark::State& state)
{
    for (auto _ : state) {
        SettleDisk();
        QElapsedTimer timer;
        timer.start();
        TFtpClient client(Settings());
        client.Connect();
        client.Upload(gServer->Path("root/big.bin"), QStringLiteral("root/up.bin"));
        client.Disconnect();
        Record(state, "upload ours", timer.nsecsElapsed() / 1e9);
        if (QFileInfo(gServer->Path("root/up.bin")).size() != gServer->size)
            state.SkipWithError("upload incomplete");
    }
    Finish(state, false);
}

void BM_UploadCurl(benchmark::State& state)
{
    for (auto _ : state) {
        SettleDisk();
        QElapsedTimer timer;
        timer.start();
        if (!RunCurl({"-T", gServer->Path("root/big.bin"), gServer->Url("up-curl.bin")}))
            state.SkipWithError("curl failed");
        Record(state, "upload curl", timer.nsecsElapsed() / 1e9);
    }
    Finish(state, true);
}

// Ours and curl alternate so that neither profits from a warmer page cache.
BENCHMARK(BM_DownloadCurl)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadOurs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadCurlSynced)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadCurl)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadOurs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

double Throughput(const QString& name)
{
    const auto totals = gTotals.value(name);
    return totals.first > 0 ? totals.second / totals.first : 0;
}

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

    const std::pair<const char*, const char*> pairs[] = {
        {"download ours", "download curl"}, {"download ours", "download curl+sync"}, {"upload ours", "upload curl"}};
    for (const auto& [oursName, curlName] : pairs) {
        const double ours = Throughput(QString::fromLatin1(oursName));
        const double curl = Throughput(QString::fromLatin1(curlName));
        if (ours > 0 && curl > 0)
            std::printf("%s %.0f MiB/s, %s %.0f MiB/s, ratio %.3f\n", oursName, ours / (1 << 20), curlName,
                        curl / (1 << 20), ours / curl);
    }
    return 0;
}
