// Download and upload of a large file over loopback against vsftpd: the
// program's FTP client against curl on the same server, file and run.
// QUORVANDEL_FTP_BENCH_MIB sets the file size (default 1024 MiB);
// QUORVANDEL_FTP_BENCH_TLS=1 runs every transfer over explicit TLS;
// QUORVANDEL_FTP_BENCH_RUNS sets the runs of each side (default 7);
// QUORVANDEL_FTP_BENCH_SIDE=ours or curl runs that side alone, to profile it.
//
// Each run of ours is paired with curl's beside it, the order changing from
// pair to pair. Before every transfer the earlier copies are deleted (a server
// that truncates an old 1 GiB copy pays for freeing it), the file to send is
// read through once (both sides start from the page cache) and the disk is
// synced (neither pays for the other's write-back). Each run prints its
// ratio, the processor time of each side and of the server, the load and how
// busy other programs kept the cores the benchmark is pinned to.
#include "core/engine/ftp/FtpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "Comparison.h"
#include "RandomFile.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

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
int gRuns = 7;
// "ours" or "curl" to run one side alone; empty for the comparison.
QString gSide;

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

// The processor time, in seconds, of this process, of the children it has
// waited for (curl, with the shell and /usr/bin/time around it), of the
// server's ended sessions (each transfer is a session process that the
// listener reaps) and the busy time of the cores the benchmark is pinned to.
struct TCpuClock {
    double own = 0;
    double children = 0;
    double server = 0;
    double pinnedBusy = 0;
    int pinnedCores = 0;

    static TCpuClock Now()
    {
        TCpuClock c;
        rusage use{};
        ::getrusage(RUSAGE_SELF, &use);
        c.own = Seconds(use);
        ::getrusage(RUSAGE_CHILDREN, &use);
        c.children = Seconds(use);
        const double tick = double(::sysconf(_SC_CLK_TCK));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(gServer->vsftpd.processId()));
        if (stat.open(QIODevice::ReadOnly)) {
            // cutime and cstime, the 16th and 17th fields, after the name in brackets.
            const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
            if (fields.size() > 14)
                c.server = (fields[13].toDouble() + fields[14].toDouble()) / tick;
        }
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        ::sched_getaffinity(0, sizeof pinned, &pinned);
        QFile cores(QStringLiteral("/proc/stat"));
        if (cores.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : cores.readAll().split('\n')) {
                const QList<QByteArray> f = line.simplified().split(' ');
                if (f.size() < 9 || !f[0].startsWith("cpu") || f[0] == "cpu")
                    continue;
                const int core = f[0].mid(3).toInt();
                if (!CPU_ISSET(core, &pinned))
                    continue;
                // user nice system idle iowait irq softirq steal: all but idle and iowait.
                double busy = 0;
                for (int i : {1, 2, 3, 6, 7, 8})
                    busy += f[i].toDouble();
                c.pinnedBusy += busy / tick;
                ++c.pinnedCores;
            }
        }
        return c;
    }

private:
    static double Seconds(const rusage& use)
    {
        return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    }
};

// One transfer of one side: its time, the processor time of that side and of
// the server's session, and the share of the pinned cores that other
// programs took meanwhile.
struct TSideRun {
    double seconds = 0;
    double cpu = 0;
    double serverCpu = 0;
    double othersShare = 0;
    double load = 0;
};

double LoadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').first().toDouble() : 0;
}

// Until the server has reaped the session of the last transfer, at most 2 s,
// so that its processor time is counted with that transfer.
void AwaitSessionsReaped()
{
    const QByteArray listener = QByteArray::number(gServer->vsftpd.processId());
    for (int i = 0; i < 200; ++i) {
        bool session = false;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
            if (pid.front().isDigit() && stat.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
                session = session || (fields.size() > 1 && fields[1] == listener);
            }
        }
        if (!session)
            return;
        QThread::msleep(10);
    }
}

// The start of every transfer: old copies gone, the file to send in the page
// cache, nothing dirty left on disk.
void Prepare(const QStringList& staleCopies)
{
    for (const QString& copy : staleCopies)
        QFile::remove(copy);
    const int fd = ::open(QFile::encodeName(gServer->Path("root/big.bin")).constData(), O_RDONLY);
    if (fd >= 0) {
        std::vector<char> buffer(1 << 20);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    ::sync();
}

template <typename Transfer>
TSideRun Measure(Transfer&& transfer, bool peer)
{
    const double load = LoadAverage();
    const TCpuClock before = TCpuClock::Now();
    const double seconds = transfer();
    AwaitSessionsReaped();
    const TCpuClock after = TCpuClock::Now();
    TSideRun run;
    run.seconds = seconds;
    run.cpu = peer ? after.children - before.children : after.own - before.own;
    run.serverCpu = after.server - before.server;
    const double others = (after.pinnedBusy - before.pinnedBusy) - (after.own - before.own)
        - (after.children - before.children) - run.serverCpu;
    run.othersShare = seconds > 0 && after.pinnedCores > 0 ? qMax(0.0, others) / (seconds * after.pinnedCores) : 0;
    run.load = load;
    return run;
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
    return RunPeerShell(quoted.join(u' ') + then);
}

// Our client's transfer, timed from the connection to the disconnection as
// curl's run is.
template <typename Transfer>
TOwnRun Ours(Transfer&& transfer)
{
    return MeasureOwn([&] {
        TFtpClient client(Settings());
        client.Connect();
        transfer(client);
        client.Disconnect();
        return true;
    });
}

// Our side of a pair from a clean start, with `copy` checked whole.
template <typename Transfer>
TSideRun OursSide(const QStringList& staleCopies, const QString& copy, TOwnRun& ours, Transfer&& transfer)
{
    Prepare(staleCopies);
    return Measure(
        [&] {
            ours = Ours(transfer);
            ours.ok = QFileInfo(copy).size() == gServer->size;
            return ours.seconds;
        },
        false);
}

// curl's side of a pair from a clean start.
TSideRun CurlSide(const QStringList& staleCopies, TPeerRun& curl, const QStringList& args)
{
    Prepare(staleCopies);
    return Measure(
        [&] {
            curl = Curl(args);
            return curl.seconds;
        },
        true);
}

void PrintRun(const QString& what, int run, bool peerFirst, const TSideRun& ours, const TSideRun& peer)
{
    const auto side = [](const char* name, const TSideRun& r) {
        return QStringLiteral("%1 %2 ms (cpu %3 ms, server %4 ms, others %5% of the cores, load %6)")
            .arg(QLatin1String(name))
            .arg(r.seconds * 1e3, 0, 'f', 0)
            .arg(r.cpu * 1e3, 0, 'f', 0)
            .arg(r.serverCpu * 1e3, 0, 'f', 0)
            .arg(r.othersShare * 100, 0, 'f', 0)
            .arg(r.load, 0, 'f', 2);
    };
    QString line = QStringLiteral("%1, run %2/%3: ").arg(what).arg(run + 1).arg(gRuns);
    if (gSide.isEmpty())
        line += QStringLiteral("ratio %1%2; ")
                    .arg(ours.seconds / peer.seconds, 0, 'f', 2)
                    .arg(peerFirst ? QStringLiteral(" (curl first)") : QString());
    if (gSide != u"curl")
        line += side("ours", ours);
    if (gSide.isEmpty())
        line += QStringLiteral("; ");
    if (gSide != u"ours")
        line += side("curl", peer);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Runs our side and curl's (as gSide allows) in the order of `run`.
template <typename OursSide, typename PeerSide>
void RunPair(int run, OursSide&& ours, PeerSide&& peer)
{
    TakeTurns(
        run,
        [&] {
            if (gSide != u"curl")
                ours();
        },
        [&] {
            if (gSide != u"ours")
                peer();
        });
}

void BM_Download(benchmark::State& state)
{
    int run = 0;
    const QStringList copies{gServer->Path("down.bin"), gServer->Path("down-curl.bin")};
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun curl, curlSynced;
        TSideRun oursSide, curlSide;
        RunPair(
            run,
            [&] {
                oursSide = OursSide(copies, gServer->Path("down.bin"), ours, [](TFtpClient& client) {
                    client.Download(QStringLiteral("root/big.bin"), gServer->Path("down.bin"));
                });
            },
            [&] {
                curlSide = CurlSide(copies, curl, {"-o", gServer->Path("down-curl.bin"), gServer->Url("big.bin")});
                // The client flushes a download to disk before it replaces
                // the old archive (the server's copy may be deleted right
                // after); curl does not. This run adds the same flush to curl.
                Prepare(copies);
                curlSynced = Curl({"-o", gServer->Path("down-curl.bin"), gServer->Url("big.bin")},
                                  QStringLiteral(" && sync '%1'").arg(gServer->Path("down-curl.bin")));
            });
        if (gSide != u"ours" && (!curl.ok || !curlSynced.ok))
            state.SkipWithError(qPrintable(QStringLiteral("curl failed: ") + curl.output + curlSynced.output));
        if (gSide != u"curl" && !ours.ok)
            state.SkipWithError("download incomplete");
        state.SetIterationTime(gSide == u"curl" ? curl.seconds : ours.seconds);
        PrintRun(Label("download"), run, run % 2 == 1, oursSide, curlSide);
        if (gSide.isEmpty()) {
            RecordComparison(Label("download"), QStringLiteral("curl"), ours, curl);
            RecordComparison(Label("download"), QStringLiteral("curl+sync"), ours, curlSynced);
        }
        ++run;
    }
    state.SetBytesProcessed(state.iterations() * gServer->size);
}

void BM_Upload(benchmark::State& state)
{
    int run = 0;
    const QStringList copies{gServer->Path("root/up.bin"), gServer->Path("root/up-curl.bin")};
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun curl;
        TSideRun oursSide, curlSide;
        RunPair(
            run,
            [&] {
                oursSide = OursSide(copies, gServer->Path("root/up.bin"), ours, [](TFtpClient& client) {
                    client.Upload(gServer->Path("root/big.bin"), QStringLiteral("root/up.bin"));
                });
            },
            [&] {
                curlSide = CurlSide(copies, curl, {"-T", gServer->Path("root/big.bin"), gServer->Url("up-curl.bin")});
            });
        if (gSide != u"ours" && !curl.ok)
            state.SkipWithError(qPrintable(QStringLiteral("curl failed: ") + curl.output));
        if (gSide != u"curl" && !ours.ok)
            state.SkipWithError("upload incomplete");
        state.SetIterationTime(gSide == u"curl" ? curl.seconds : ours.seconds);
        PrintRun(Label("upload"), run, run % 2 == 1, oursSide, curlSide);
        if (gSide.isEmpty())
            RecordComparison(Label("upload"), QStringLiteral("curl"), ours, curl);
        ++run;
    }
    state.SetBytesProcessed(state.iterations() * gServer->size);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = qEnvironmentVariableIsSet("QUORVANDEL_FTP_BENCH_MIB")
        ? qEnvironmentVariableIntValue("QUORVANDEL_FTP_BENCH_MIB") : 1024;
    if (qEnvironmentVariableIsSet("QUORVANDEL_FTP_BENCH_RUNS"))
        gRuns = qMax(1, qEnvironmentVariableIntValue("QUORVANDEL_FTP_BENCH_RUNS"));
    gSide = qEnvironmentVariable("QUORVANDEL_FTP_BENCH_SIDE");
    if (!gSide.isEmpty() && gSide != u"ours" && gSide != u"curl") {
        std::fprintf(stderr, "QUORVANDEL_FTP_BENCH_SIDE is ours or curl\n");
        return 2;
    }
    if (!StartServer(mib << 20)) {
        std::fprintf(stderr, "vsftpd could not be started\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_Download", BM_Download)
        ->Iterations(gRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Upload", BM_Upload)
        ->Iterations(gRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gServer->vsftpd.kill();
    gServer->vsftpd.waitForFinished();

    PrintComparisons();
    return 0;
}
